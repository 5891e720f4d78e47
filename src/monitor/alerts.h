#pragma once

// Telling people of a change in the health: each camera page or FTP target that turns
// failing, and recovers after that, is posted to the webhook and mailed, once each. The
// deliveries run on a thread of their own ("picwell-alerts"); the station's thread only
// queues and hears how they ended.

#include "monitor/alert_message.h"
#include "monitor/health.h"
#include "platform/report.h"

#include <QObject>
#include <QString>

#include <array>
#include <deque>
#include <functional>
#include <memory>

namespace picwell {

class AlertCourier;
class NetworkThread;
class ReturnPath;
struct Delivery;
struct DeliveryResult;

// Where alerts go, as the settings say at the moment of a delivery. An empty webhook or
// mail URL turns that channel off.
struct AlertChannels {
    QString webhook;  // http:// or https://
    QString mail_url; // smtp://host:port (STARTTLS when offered, required with a login) or smtps://
    QString mail_from;
    QString mail_to;   // several addresses separated by ","
    QString mail_user; // empty: no login
    QString mail_password;
    QString instance = {}; // the name the alerts carry; empty: the host name
};

class Alerts final : public QObject {
    Q_OBJECT
public:
    enum class Channel { webhook, mail };
    static constexpr int default_limit_ms = 10000;
    // Alerts waiting per channel at most: a receiver dead for months keeps only the newest.
    static constexpr std::size_t kept_alerts = 100;

    using ChannelsSource = std::function<AlertChannels()>;
    using Log = std::function<void(ReportKind kind, const QString& message)>;

    // `channels` is read at each delivery; `log` takes the error and information lines.
    Alerts(ChannelsSource channels, Log log, QObject* parent = nullptr);
    ~Alerts() override;
    Alerts(const Alerts&) = delete;
    Alerts& operator=(const Alerts&) = delete;

    // The time limit of each delivery (10 s).
    void set_limit_ms(int ms) { limit_ms_ = ms; }
    // Replaces the system's CA file for TLS peers (tests trust their own server so).
    void set_ca_file(const QString& path) { ca_file_ = path; }

    // A change of the health, seen at `at`: queued on each channel that is on. A failing one
    // that had never been ok since the start is not told, nor then its recovery.
    void health_changed(const HealthChange& change, const QDateTime& at);
    // The tick's new minute: a channel whose last delivery failed tries again.
    void new_minute();

    // Alerts of the channel not yet delivered.
    std::size_t waiting(Channel channel) const;

private:
    struct Queue {
        std::deque<Alert> alerts;
        bool in_flight = false; // the first alert is being delivered
        bool held = false;      // the last delivery failed: nothing before the next minute
        QString told_reason;    // the failure already logged in this run of failures
        bool told_dropped = false;
    };

    Queue& queue(Channel channel) { return queues_[static_cast<std::size_t>(channel)]; }
    void enqueue(Channel channel, const Alert& alert);
    void pump(Channel channel);
    void delivered(Channel channel, const DeliveryResult& result);
    void failed(Channel channel, const QString& reason);
    // The delivery of `alert` from the settings of now; empty `refusal` when it can go.
    Delivery delivery_of(Channel channel, const Alert& alert, const AlertChannels& settings, QString* refusal) const;

    ChannelsSource channels_;
    Log log_;
    QString host_;
    int limit_ms_ = default_limit_ms;
    QString ca_file_;
    std::array<Queue, 2> queues_;
    // Per page (0-4) and target (5-7) and channel: its failing alert was queued, so its
    // recovery is told there too.
    std::array<std::array<bool, 2>, 8> raised_{};
    std::shared_ptr<ReturnPath> path_;
    std::unique_ptr<NetworkThread> thread_; // made at the first delivery
    AlertCourier* courier_ = nullptr;       // lives on thread_
};

} // namespace picwell
