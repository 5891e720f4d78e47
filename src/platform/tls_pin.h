#pragma once

// Public-key pins of TLS servers, in libcurl's form for CURLOPT_PINNEDPUBLICKEY:
// "sha256//" + base64 of the SHA-256 of the DER SubjectPublicKeyInfo.

#include <QByteArray>
#include <QString>

#include <curl/curl.h>

namespace picwell {

// The pin of the leaf certificate of `easy`'s last transfer (made with CURLOPT_CERTINFO);
// empty when libcurl gathered no certificate.
QString leaf_public_key_pin(CURL* easy);

// The pin of the first certificate in `pem`; empty when it holds none.
QString public_key_pin_of_pem(const QByteArray& pem);

// A recorded pin as CURLOPT_PINNEDPUBLICKEY is to get it. libcurl takes a text that is no
// "sha256//" pin for the name of a key file; a recorded pin is never that, so such a text
// becomes one that matches no key at all.
QByteArray pinned_key_option(const QString& pin);

}  // namespace picwell
