#include "monitor/alert_delivery.h"

#include "picwell_version.h"
#include "platform/curl_multi.h"
#include "platform/library_words.h"
#include "platform/log_text.h"

#include <QUrl>

#include <algorithm>
#include <cstring>

namespace picwell {

namespace {

QString with_detail(const QString& text, const QString& detail)
{
    return detail.isEmpty() ? text : text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

size_t discard(char* /*data*/, size_t size, size_t count, void* /*user*/)
{
    return size * count;
}

} // namespace

QString delivery_failure_reason(const Delivery& delivery, CURLcode code, long response, const QByteArray& detail)
{
    // libcurl's words may name the server or quote its answer; whatever of the URL or the
    // login they might carry is masked before the text goes anywhere, and they are cut to size.
    QString words = detail.isEmpty() ? curl_words(code) : QString::fromUtf8(detail);
    const QUrl url(QString::fromUtf8(delivery.url));
    for (const QString& secret :
         {QString::fromUtf8(delivery.password), url.password(QUrl::FullyDecoded), url.password(QUrl::FullyEncoded),
          url.userInfo(QUrl::FullyEncoded), url.query(QUrl::FullyEncoded), url.query(QUrl::FullyDecoded)}) {
        words = mask_secret(words, secret);
    }
    words = cut_outside_text(words);
    const bool mail = delivery.kind == Delivery::Kind::mail;
    if (!mail && (code == CURLE_UNSUPPORTED_PROTOCOL || code == CURLE_WEIRD_SERVER_REPLY)) {
        // The webhook's scheme was checked before the delivery: libcurl says this of an answer
        // without an HTTP status line (its words, "HTTP/0.9", would only mislead).
        return QStringLiteral("受信側の応答がHTTPではありません");
    }
    switch (code) {
    case CURLE_OK:
        return QStringLiteral("受信側がエラーを返しました (HTTP %1)").arg(response);
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("通知が時間内に終わりません (%1秒)").arg(QString::number(delivery.limit_ms / 1000.0));
    case CURLE_COULDNT_CONNECT:
        return with_detail(QStringLiteral("接続できません"), words);
    case CURLE_COULDNT_RESOLVE_HOST:
        return with_detail(QStringLiteral("サーバー名を解決できません"), words);
    case CURLE_PEER_FAILED_VERIFICATION:
        return with_detail(QStringLiteral("サーバーの証明書を確認できません"), words);
    case CURLE_SSL_CONNECT_ERROR:
        return with_detail(QStringLiteral("TLSで接続できません"), words);
    case CURLE_USE_SSL_FAILED:
        return with_detail(QStringLiteral("サーバーがSTARTTLSに対応していません"), words);
    case CURLE_LOGIN_DENIED:
        return with_detail(QStringLiteral("ログインできません"), words);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return with_detail(QStringLiteral("URLが正しくありません"), words);
    default:
        break;
    }
    if (mail && response >= 400) {
        return with_detail(QStringLiteral("メールサーバーが拒否しました (SMTP %1)").arg(response), words);
    }
    return with_detail(QStringLiteral("送信できません"), words);
}

struct AlertCourier::Transfer {
    Delivery delivery;
    Done done;
    CURL* easy = nullptr;
    curl_slist* headers = nullptr;
    curl_slist* recipients = nullptr;
    qsizetype sent = 0;
    char error[CURL_ERROR_SIZE] = {};

    ~Transfer()
    {
        curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        curl_slist_free_all(recipients);
    }

    static size_t read(char* buffer, size_t size, size_t count, void* user)
    {
        auto* t = static_cast<Transfer*>(user);
        const QByteArray& data = t->delivery.body;
        const auto n = std::min(static_cast<qsizetype>(size * count), data.size() - t->sent);
        std::memcpy(buffer, data.constData() + t->sent, static_cast<size_t>(n));
        t->sent += n;
        return static_cast<size_t>(n);
    }
};

AlertCourier::AlertCourier(CurlMulti& multi, QObject* parent) : QObject(parent), multi_(multi) {}

AlertCourier::~AlertCourier()
{
    for (auto& [easy, transfer] : transfers_) {
        multi_.remove(easy);
    }
}

void AlertCourier::send(const Delivery& delivery, Done done)
{
    auto t = std::make_unique<Transfer>();
    t->delivery = delivery;
    t->done = std::move(done);
    t->easy = curl_easy_init();
    CURL* e = t->easy;
    const Delivery& d = t->delivery;
    curl_easy_setopt(e, CURLOPT_URL, d.url.constData());
    curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t->error);
    curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, &discard);
    // The whole delivery, connection and TLS included, has its own limit.
    curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(d.limit_ms));
    curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(d.limit_ms));
    if (!d.ca_file.isEmpty()) {
        curl_easy_setopt(e, CURLOPT_CAINFO, d.ca_file.constData());
    }
    if (d.kind == Delivery::Kind::webhook) {
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(e, CURLOPT_USERAGENT, "Picwell/" PICWELL_VERSION);
        t->headers = curl_slist_append(t->headers, "Content-Type: application/json");
        t->headers = curl_slist_append(t->headers, "Expect:");
        curl_easy_setopt(e, CURLOPT_HTTPHEADER, t->headers);
        curl_easy_setopt(e, CURLOPT_POST, 1L);
        curl_easy_setopt(e, CURLOPT_POSTFIELDS, d.body.constData());
        curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(d.body.size()));
    } else {
        curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "smtp,smtps");
        // With a login the password never goes out unprotected: STARTTLS is then required.
        curl_easy_setopt(e, CURLOPT_USE_SSL, static_cast<long>(d.user.isEmpty() ? CURLUSESSL_TRY : CURLUSESSL_ALL));
        if (!d.user.isEmpty()) {
            curl_easy_setopt(e, CURLOPT_USERNAME, d.user.constData());
            curl_easy_setopt(e, CURLOPT_PASSWORD, d.password.constData());
        }
        curl_easy_setopt(e, CURLOPT_MAIL_FROM, d.from.constData());
        for (const QByteArray& to : d.recipients) {
            t->recipients = curl_slist_append(t->recipients, to.constData());
        }
        curl_easy_setopt(e, CURLOPT_MAIL_RCPT, t->recipients);
        curl_easy_setopt(e, CURLOPT_UPLOAD, 1L);
        curl_easy_setopt(e, CURLOPT_READFUNCTION, &Transfer::read);
        curl_easy_setopt(e, CURLOPT_READDATA, t.get());
        curl_easy_setopt(e, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(d.body.size()));
    }
    transfers_[e] = std::move(t);
    multi_.add(e, [this, e](CURLcode code) { finished(e, code); });
}

void AlertCourier::finished(CURL* easy, CURLcode code)
{
    auto it = transfers_.find(easy);
    if (it == transfers_.end()) {
        return;
    }
    std::unique_ptr<Transfer> t = std::move(it->second);
    transfers_.erase(it);
    long response = 0;
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &response);
    DeliveryResult result;
    const bool webhook = t->delivery.kind == Delivery::Kind::webhook;
    result.delivered = code == CURLE_OK && (!webhook || (response >= 200 && response < 300));
    if (!result.delivered) {
        result.reason = delivery_failure_reason(t->delivery, code, response, QByteArray(t->error));
    }
    const Done done = std::move(t->done);
    t.reset();
    done(result);
}

} // namespace picwell
