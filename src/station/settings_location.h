#pragma once

#include <QString>

#include <functional>

namespace picwell {

// Where the settings file is: the path given on the command line wins; otherwise
// "imgrelay.ini" beside the executable when that file exists or its folder may be
// written (portable use); otherwise $XDG_CONFIG_HOME/picwell/imgrelay.ini (~/.config
// when unset), whose folder is made 0700 if missing. `writable` is the check of the
// executable's folder (tests replace it: a root process may write anywhere).
QString settings_path(const QString& given, const QString& exe_dir,
                      const std::function<bool(const QString& dir)>& writable = {});

// The lock file of a settings file: beside it, its name followed by the suffix that
// upload lists never select.
QString settings_lock_path(const QString& settings_path);

// One Picwell per settings file: an flock on the settings file's lock file, held as long
// as this object lives (the process, in practice; the system drops it when the process
// ends, however it ends). The settings file itself cannot carry the lock: every save
// replaces it with a new file.
class SettingsLock {
public:
    explicit SettingsLock(const QString& settings_path);
    ~SettingsLock();
    SettingsLock(const SettingsLock&) = delete;
    SettingsLock& operator=(const SettingsLock&) = delete;

    // Another process (or another lock in this one) holds the settings file.
    bool taken() const { return taken_; }
    // Why there is no lock although nobody else holds it (the lock file cannot be made);
    // empty when the lock is held or taken.
    QString problem() const { return problem_; }

private:
    int fd_ = -1;
    bool taken_ = false;
    QString problem_;
};

// What a second Picwell on the same settings file says before it ends.
QString settings_in_use_message(const QString& settings_path);

}  // namespace picwell
