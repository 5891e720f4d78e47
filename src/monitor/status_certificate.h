#pragma once

// The status page's own TLS certificate: self-signed, made at its first use beside the
// settings file and kept there (owner-only) so that its fingerprint stays what the user
// once compared with the browser's.

#include <QByteArray>
#include <QString>

namespace picwell {

struct StatusCertificate {
    QByteArray certificate_pem;
    QByteArray key_pem;
    QString fingerprint; // SHA-256 of the certificate, "AB:CD:…"
};

// The certificate at "<base>.status-cert.pem" with its key "<base>.status-key.pem"; both
// are made (mode 0600) when neither exists. Throws picwell::Error with the line to log
// when they cannot be read, do not belong together or cannot be made.
StatusCertificate status_certificate(const QString& base);

// Where status_certificate keeps the two files of `base`.
QString status_certificate_path(const QString& base);
QString status_key_path(const QString& base);

} // namespace picwell
