#include "monitor/status_certificate.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"

#include <QFile>
#include <QSysInfo>

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>

namespace picwell {

namespace {

template <auto Free> struct Freer {
    template <typename T> void operator()(T* p) const { Free(p); }
};
using Key = std::unique_ptr<EVP_PKEY, Freer<EVP_PKEY_free>>;
using Cert = std::unique_ptr<X509, Freer<X509_free>>;
using Bio = std::unique_ptr<BIO, Freer<BIO_free>>;

QString failure(const QString& what)
{
    return QStringLiteral("監視ページ: 証明書を%1").arg(what);
}

QByteArray bio_bytes(BIO* bio)
{
    char* data = nullptr;
    const long size = BIO_get_mem_data(bio, &data);
    return QByteArray(data, static_cast<qsizetype>(size));
}

bool add_extension(X509* cert, int nid, const char* value)
{
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
    X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (!ext) {
        return false;
    }
    const bool added = X509_add_ext(cert, ext, -1) == 1;
    X509_EXTENSION_free(ext);
    return added;
}

// A P-256 key and a certificate for this box's name, valid ten years: the user compares
// its fingerprint once, and a certificate that ran out would only teach clicking past
// the browser's warning.
StatusCertificate make_certificate()
{
    Key key(EVP_EC_gen("P-256"));
    Cert cert(X509_new());
    if (!key || !cert) {
        throw Error(failure(QStringLiteral("作れません")));
    }
    unsigned char serial[16];
    RAND_bytes(serial, sizeof(serial));
    serial[0] &= 0x7f;
    BIGNUM* number = BN_bin2bn(serial, sizeof(serial), nullptr);
    const QByteArray host = QSysInfo::machineHostName().toUtf8().left(48);
    const QByteArray common_name = "Picwell " + host;
    const QByteArray names = "DNS:localhost,IP:127.0.0.1,IP:::1" + (host.isEmpty() ? QByteArray() : ",DNS:" + host);
    X509_NAME* name = X509_get_subject_name(cert.get());
    const bool made = X509_set_version(cert.get(), 2) == 1 && number &&
                      BN_to_ASN1_INTEGER(number, X509_get_serialNumber(cert.get())) &&
                      X509_gmtime_adj(X509_getm_notBefore(cert.get()), -86400) &&
                      X509_time_adj_ex(X509_getm_notAfter(cert.get()), 3650, 0, nullptr) &&
                      X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_UTF8,
                                                 reinterpret_cast<const unsigned char*>(common_name.constData()),
                                                 static_cast<int>(common_name.size()), -1, 0) == 1 &&
                      X509_set_issuer_name(cert.get(), name) == 1 && X509_set_pubkey(cert.get(), key.get()) == 1 &&
                      add_extension(cert.get(), NID_basic_constraints, "critical,CA:FALSE") &&
                      add_extension(cert.get(), NID_subject_alt_name, names.constData()) &&
                      X509_sign(cert.get(), key.get(), EVP_sha256()) > 0;
    BN_free(number);
    Bio cert_out(BIO_new(BIO_s_mem()));
    Bio key_out(BIO_new(BIO_s_mem()));
    if (!made || !cert_out || !key_out || PEM_write_bio_X509(cert_out.get(), cert.get()) != 1 ||
        PEM_write_bio_PrivateKey(key_out.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        throw Error(failure(QStringLiteral("作れません")));
    }
    return {bio_bytes(cert_out.get()), bio_bytes(key_out.get()), {}};
}

QByteArray read_file(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw Error(failure(QStringLiteral("読めません: %1 (%2)").arg(path, file.errorString())));
    }
    return file.readAll();
}

// The fingerprint of the certificate; throws when the two do not make a usable pair.
QString checked_fingerprint(const StatusCertificate& pair, const QString& where)
{
    Bio cert_in(BIO_new_mem_buf(pair.certificate_pem.constData(), static_cast<int>(pair.certificate_pem.size())));
    Bio key_in(BIO_new_mem_buf(pair.key_pem.constData(), static_cast<int>(pair.key_pem.size())));
    Cert cert(cert_in ? PEM_read_bio_X509(cert_in.get(), nullptr, nullptr, nullptr) : nullptr);
    Key key(key_in ? PEM_read_bio_PrivateKey(key_in.get(), nullptr, nullptr, nullptr) : nullptr);
    if (!cert || !key || X509_check_private_key(cert.get(), key.get()) != 1) {
        throw Error(failure(QStringLiteral("使えません: %1").arg(where)));
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(cert.get(), EVP_sha256(), digest, &length) != 1) {
        throw Error(failure(QStringLiteral("使えません: %1").arg(where)));
    }
    return QString::fromLatin1(
        QByteArray(reinterpret_cast<const char*>(digest), static_cast<qsizetype>(length)).toHex(':').toUpper());
}

} // namespace

QString status_certificate_path(const QString& base)
{
    return base + QStringLiteral(".status-cert.pem");
}

QString status_key_path(const QString& base)
{
    return base + QStringLiteral(".status-key.pem");
}

StatusCertificate status_certificate(const QString& base)
{
    const QString cert_path = status_certificate_path(base);
    const QString key_path = status_key_path(base);
    StatusCertificate pair;
    if (!QFile::exists(cert_path) && !QFile::exists(key_path)) {
        pair = make_certificate();
        // Owner-only from the first byte: the key must never be readable by others.
        AtomicWriteOptions options;
        options.new_file_mode = 0600;
        options.sync = true;
        try {
            write_file_atomically(key_path, pair.key_pem, options);
            write_file_atomically(cert_path, pair.certificate_pem, options);
        } catch (const Error& e) {
            QFile::remove(key_path);
            throw Error(failure(QStringLiteral("保存できません: %1").arg(e.text())));
        }
    } else {
        pair.certificate_pem = read_file(cert_path);
        pair.key_pem = read_file(key_path);
    }
    pair.fingerprint = checked_fingerprint(pair, cert_path);
    return pair;
}

} // namespace picwell
