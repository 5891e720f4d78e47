#pragma once

#include <QString>

namespace picwell {

// How a capture or upload run ended. The run says so itself when it ends: health, alerts,
// the status page and the offline mark take it from there; log lines are for people.
struct Failure {
    enum class Kind {
        setting,     // a setting names no place the files may go; nothing was fetched or written
        camera,      // the camera's still could not be fetched
        image,       // the still could not be decoded, made or written
        listing,     // the local folder could not be listed
        connection,  // the server could not be reached, or refused the login
        folder,      // the remote folder could not be set
        transfer,    // a file could not be sent
    };
    Kind kind = Kind::camera;
    // The message of the run's last error line (shown escaped, as every line): what the
    // health and its alerts name as the reason.
    QString reason;
};

struct RunOutcome {
    bool ok = true;
    Failure failure;  // when !ok

    static RunOutcome succeeded() { return {}; }
    static RunOutcome failed(Failure::Kind kind, const QString& reason) { return {false, {kind, reason}}; }
};

}  // namespace picwell
