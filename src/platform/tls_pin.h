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

}  // namespace picwell
