#pragma once

#include <QString>

namespace picwell {

// What an upload run reads of its FTP target. Each value is read at the moment the
// run needs it, so a change made during a run counts from the next use on. The
// window implements it over its controls; tests over plain values.
class UploadTarget {
public:
    virtual ~UploadTarget() = default;
    virtual QString server() const = 0;         // host or address, optionally ":port"
    virtual QString user() const = 0;
    virtual QString password() const = 0;
    virtual QString remote_folder() const = 0;  // empty: stay in the login folder
    virtual bool passive() const = 0;
    virtual bool delete_sent() const = 0;
    virtual QString local_folder() const = 0;   // the folder of the camera page

    // The upload list: rebuilt from the folder and the wildcard, and read back entry
    // by entry. It may be rebuilt by others while a run is in progress.
    virtual void rebuild_list() = 0;
    virtual int list_size() const = 0;
    virtual QString list_entry(int index) const = 0;
};

}  // namespace picwell
