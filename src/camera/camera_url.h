#pragma once

#include <QString>

namespace picwell {

// A camera URL taken apart: the URL that is requested and the credentials that go with
// it. The credentials are never logged, shown or written back into the settings.
struct CameraUrl {
    QString url;
    QString user;
    QString password;

    // Authorization is sent only when both are given.
    bool has_credentials() const { return !user.isEmpty() && !password.isEmpty(); }
    // Whether the user name or password holds a control character (below U+0020, or U+007F):
    // one would end a header line the credentials go in, so such a URL is never used.
    bool has_control_characters() const;
};

// Splits the user name and password out of a camera URL of the form
// "scheme://user:password@host/path". The credentials are the URL's userinfo, which
// ends at the last "@" before the host: a password may hold "@" and a raw "/", and a
// path may hold "@" without being taken for credentials. The scheme is kept.
// Percent-escapes "%HH" in the user name and password are decoded; any other "%" stays.
// A URL without userinfo is requested exactly as typed.
CameraUrl split_camera_url(const QString& url);

}  // namespace picwell
