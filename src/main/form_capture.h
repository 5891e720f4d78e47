#pragma once

namespace picwell {

class TForm1;

// The window's side of the tick and the capture runs: reads the page controls and
// drives the runs of src/capture and src/schedule.
class CaptureRunner {
public:
    explicit CaptureRunner(TForm1& form) : form_(form) {}

private:
    TForm1& form_;
};

}  // namespace picwell
