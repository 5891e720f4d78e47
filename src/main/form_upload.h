#pragma once

namespace picwell {

class TForm1;

// The window's side of the upload lists and the upload runs of src/upload.
class UploadRunner {
public:
    explicit UploadRunner(TForm1& form) : form_(form) {}

private:
    TForm1& form_;
};

}  // namespace picwell
