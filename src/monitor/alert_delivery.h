#pragma once

// One delivery of an alert through libcurl: a webhook POST or an e-mail over SMTP. The
// station's thread makes the Delivery from the settings of that moment; the courier on
// the alerts thread carries it out on that thread's CurlMulti and says how it ended.

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <curl/curl.h>

#include <functional>
#include <map>
#include <memory>

namespace picwell {

class CurlMulti;

struct Delivery {
    enum class Kind { webhook, mail };
    Kind kind = Kind::webhook;
    QByteArray url;
    QByteArray body; // the JSON, or the whole message
    QByteArray from; // mail: the envelope's sender
    QList<QByteArray> recipients;
    QByteArray user; // mail: the login, none when empty
    QByteArray password;
    QByteArray ca_file; // empty: the system's CAs
    int limit_ms = 10000;
};

struct DeliveryResult {
    bool delivered = false;
    QString reason; // why not, in Japanese; never a password or a URL's user information or query
};

// Why a delivery failed: `code` libcurl's result, `response` the last HTTP status or SMTP
// reply code (0: none), `detail` libcurl's own words. Every secret of the delivery (the
// password, the URL's user information and query) is masked in the detail.
QString delivery_failure_reason(const Delivery& delivery, CURLcode code, long response, const QByteArray& detail);

// Lives on the alerts thread; each send() is one transfer with its own time limit.
class AlertCourier final : public QObject {
public:
    using Done = std::function<void(const DeliveryResult&)>;

    AlertCourier(CurlMulti& multi, QObject* parent);
    ~AlertCourier() override;
    AlertCourier(const AlertCourier&) = delete;
    AlertCourier& operator=(const AlertCourier&) = delete;

    // `done` runs once on this thread when the transfer has ended; not when the courier
    // goes first.
    void send(const Delivery& delivery, Done done);

private:
    struct Transfer;
    void finished(CURL* easy, CURLcode code);

    CurlMulti& multi_;
    std::map<CURL*, std::unique_ptr<Transfer>> transfers_;
};

} // namespace picwell
