#pragma once

#include <QSet>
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

// The file a settings path leads to: symbolic links followed to the last target (which
// need not exist yet: a save creates it there), in its folder's canonical path.
QString canonical_settings_path(const QString& settings_path);

// status.json of the settings file at `settings_path`: in its folder.
QString status_file_path(const QString& settings_path);

// The files Picwell keeps for the settings file at `settings_path`, as canonical paths: the
// file itself, its lock file, the record of what was sent, status.json and the status page's
// certificate and key, beside the path as given and beside the file it leads to. A camera's
// folder may be the settings file's own (a program folder holding everything), and these
// hold passwords and a private key: an upload never sends (nor deletes) them. Empty for
// an empty path.
QSet<QString> settings_owned_files(const QString& settings_path);

// One Picwell per settings file, whatever path leads to it: an flock on the lock file of
// its canonical path and one on the settings file itself, held as long as this object
// lives (the process, in practice; the system drops them when the process ends, however it
// ends).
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
    int fd_ = -1;       // the lock file
    int file_fd_ = -1;  // the settings file itself
    bool taken_ = false;
    QString problem_;
};

// What a second Picwell on the same settings file says before it ends.
QString settings_in_use_message(const QString& settings_path);

}  // namespace picwell
