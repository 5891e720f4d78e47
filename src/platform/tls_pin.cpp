#include "platform/tls_pin.h"

#include <openssl/bio.h>
#include <openssl/pem.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <memory>

namespace picwell {

namespace {

struct BioFree {
    void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Free {
    void operator()(X509* x) const { X509_free(x); }
};

QByteArray public_key_der(X509* cert)
{
    unsigned char* der = nullptr;
    const int length = i2d_X509_PUBKEY(X509_get_X509_PUBKEY(cert), &der);
    if (length <= 0) {
        return {};
    }
    QByteArray out(reinterpret_cast<const char*>(der), length);
    OPENSSL_free(der);
    return out;
}

}  // namespace

QString public_key_pin_of_pem(const QByteArray& pem)
{
    std::unique_ptr<BIO, BioFree> bio(BIO_new_mem_buf(pem.constData(), static_cast<int>(pem.size())));
    if (!bio) {
        return {};
    }
    std::unique_ptr<X509, X509Free> cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
    if (!cert) {
        return {};
    }
    const QByteArray der = public_key_der(cert.get());
    if (der.isEmpty()) {
        return {};
    }
    unsigned char digest[SHA256_DIGEST_LENGTH];
    SHA256(reinterpret_cast<const unsigned char*>(der.constData()), static_cast<size_t>(der.size()), digest);
    const QByteArray hash(reinterpret_cast<const char*>(digest), SHA256_DIGEST_LENGTH);
    return QStringLiteral("sha256//") + QString::fromLatin1(hash.toBase64());
}

QByteArray pinned_key_option(const QString& pin)
{
    static const QString prefix = QStringLiteral("sha256//");
    return pin.startsWith(prefix) ? pin.toLatin1() : prefix.toLatin1();
}

QString leaf_public_key_pin(CURL* easy)
{
    curl_certinfo* info = nullptr;
    if (curl_easy_getinfo(easy, CURLINFO_CERTINFO, &info) != CURLE_OK || info == nullptr || info->num_of_certs < 1) {
        return {};
    }
    // The chain starts with the server's own certificate; its fields are "Name:value" texts.
    static constexpr char cert_field[] = "Cert:";
    for (curl_slist* field = info->certinfo[0]; field != nullptr; field = field->next) {
        const QByteArray text(field->data);
        if (text.startsWith(cert_field)) {
            return public_key_pin_of_pem(text.mid(sizeof(cert_field) - 1));
        }
    }
    return {};
}

}  // namespace picwell
