#include "monitor/alerts.h"

#include "monitor/alert_delivery.h"
#include "platform/network_thread.h"
#include "platform/return_path.h"

#include <QFile>
#include <QSysInfo>
#include <QUrl>

#include <algorithm>

namespace picwell {

namespace {

constexpr std::array<Alerts::Channel, 2> all_channels{Alerts::Channel::webhook, Alerts::Channel::mail};

QString channel_name(Alerts::Channel channel)
{
    return channel == Alerts::Channel::webhook ? QStringLiteral("Webhook") : QStringLiteral("メール");
}

QString channel_url(Alerts::Channel channel, const AlertChannels& settings)
{
    return (channel == Alerts::Channel::webhook ? settings.webhook : settings.mail_url).trimmed();
}

std::size_t slot_of(ReportSource source)
{
    const auto n = static_cast<std::size_t>(source.number - 1);
    return source.of == ReportSource::Of::ftp_target ? 5 + n : n;
}

bool valid_source(ReportSource source)
{
    return (source.of == ReportSource::Of::camera_page && source.number >= 1 && source.number <= 5) ||
           (source.of == ReportSource::Of::ftp_target && source.number >= 1 && source.number <= 3);
}

} // namespace

Alerts::Alerts(ChannelsSource channels, Log log, QObject* parent)
    : QObject(parent), channels_(std::move(channels)), log_(std::move(log)), host_(QSysInfo::machineHostName()),
      path_(ReturnPath::to(this))
{}

Alerts::~Alerts()
{
    // Nothing comes back once we are going; a delivery in flight is dropped with its thread.
    path_->close();
    thread_.reset();
}

std::size_t Alerts::waiting(Channel channel) const
{
    return queues_[static_cast<std::size_t>(channel)].alerts.size();
}

void Alerts::health_changed(const HealthChange& change, const QDateTime& at)
{
    if (!valid_source(change.source)) {
        return;
    }
    const AlertChannels settings = channels_();
    const Alert alert{change.failing, change.source, change.since, change.reason, host_, at, settings.instance};
    auto& raised = raised_[slot_of(change.source)];
    for (const Channel channel : all_channels) {
        bool& was_raised = raised[static_cast<std::size_t>(channel)];
        const bool on = !channel_url(channel, settings).isEmpty();
        if (change.failing) {
            // Something that never worked since the start has nothing to recover from: a
            // start with a camera unplugged stays silent.
            was_raised = on && change.ever_ok;
            if (was_raised) {
                enqueue(channel, alert);
            }
        } else if (was_raised) {
            was_raised = false;
            if (on) {
                enqueue(channel, alert);
            }
        }
    }
}

void Alerts::enqueue(Channel channel, const Alert& alert)
{
    Queue& q = queue(channel);
    q.alerts.push_back(alert);
    bool dropped = false;
    while (q.alerts.size() > kept_alerts) {
        // The oldest goes, unless it is the one in flight.
        q.alerts.erase(q.alerts.begin() + (q.in_flight ? 1 : 0));
        dropped = true;
    }
    if (dropped && !q.told_dropped) {
        q.told_dropped = true;
        log_(ReportKind::error, QStringLiteral("通知エラー (%1)").arg(channel_name(channel)));
        log_(ReportKind::error,
             QStringLiteral("通知 理由: 送れない通知が%1件を超えたため、古いものから破棄します").arg(kept_alerts));
    }
    pump(channel);
}

void Alerts::new_minute()
{
    for (const Channel channel : all_channels) {
        Queue& q = queue(channel);
        if (q.held) {
            q.held = false;
            pump(channel);
        }
    }
}

void Alerts::pump(Channel channel)
{
    Queue& q = queue(channel);
    if (q.in_flight || q.held || q.alerts.empty()) {
        return;
    }
    const AlertChannels settings = channels_();
    if (channel_url(channel, settings).isEmpty()) {
        // Turned off meanwhile: what waited is not sent later, when it may be turned on again,
        // and a failure never told there has no recovery to tell either.
        for (const Alert& dropped : q.alerts) {
            if (dropped.failing) {
                raised_[slot_of(dropped.source)][static_cast<std::size_t>(channel)] = false;
            }
        }
        q.alerts.clear();
        q.told_reason.clear();
        q.told_dropped = false;
        return;
    }
    QString refusal;
    const Delivery delivery = delivery_of(channel, q.alerts.front(), settings, &refusal);
    if (!refusal.isEmpty()) {
        failed(channel, refusal);
        return;
    }
    q.in_flight = true;
    if (!thread_) {
        thread_ = std::make_unique<NetworkThread>(QStringLiteral("picwell-alerts"));
        thread_->call([this] { courier_ = new AlertCourier(thread_->multi(), thread_->context()); });
    }
    thread_->post([courier = courier_, delivery, path = path_, this, channel] {
        courier->send(delivery, [path, this, channel](const DeliveryResult& result) {
            path->post([this, channel, result] { delivered(channel, result); });
        });
    });
}

void Alerts::delivered(Channel channel, const DeliveryResult& result)
{
    Queue& q = queue(channel);
    q.in_flight = false;
    if (!result.delivered) {
        failed(channel, result.reason);
        return;
    }
    if (!q.alerts.empty()) {
        log_(ReportKind::information,
             QStringLiteral("通知送信 (%1): %2").arg(channel_name(channel), alert_title(q.alerts.front())));
        q.alerts.pop_front();
    }
    q.told_reason.clear();
    q.told_dropped = false;
    pump(channel);
}

void Alerts::failed(Channel channel, const QString& reason)
{
    Queue& q = queue(channel);
    q.held = true;
    // A receiver that stays away is said once, not every minute; another reason is said again.
    if (reason == q.told_reason) {
        return;
    }
    q.told_reason = reason;
    log_(ReportKind::error, QStringLiteral("通知エラー (%1)").arg(channel_name(channel)));
    log_(ReportKind::error, QStringLiteral("通知 理由: ") + reason);
}

Delivery Alerts::delivery_of(Channel channel, const Alert& alert, const AlertChannels& settings, QString* refusal) const
{
    Delivery d;
    d.limit_ms = limit_ms_;
    d.ca_file = QFile::encodeName(ca_file_);
    const QString url = channel_url(channel, settings);
    d.url = url.toUtf8();
    const QString scheme = QUrl(url).scheme().toLower();
    if (channel == Channel::webhook) {
        d.kind = Delivery::Kind::webhook;
        if (scheme != u"http" && scheme != u"https") {
            *refusal = QStringLiteral("WebhookのURLは http:// か https:// で始めてください");
        }
        d.body = webhook_body(alert);
        return d;
    }
    d.kind = Delivery::Kind::mail;
    if (scheme != u"smtp" && scheme != u"smtps") {
        *refusal = QStringLiteral("メールのURLは smtp:// か smtps:// で始めてください");
        return d;
    }
    const QStringList from = mail_addresses(settings.mail_from);
    const QStringList to = mail_addresses(settings.mail_to);
    if (from.size() != 1 || !plain_address(from.front())) {
        *refusal = QStringLiteral("メールの送信元 (MAIL_FROM) が正しくありません");
        return d;
    }
    if (to.isEmpty() || !std::all_of(to.begin(), to.end(), plain_address)) {
        *refusal = QStringLiteral("メールの宛先 (MAIL_TO) が正しくありません");
        return d;
    }
    d.from = from.front().toLatin1();
    for (const QString& address : to) {
        d.recipients << address.toLatin1();
    }
    d.user = settings.mail_user.toUtf8();
    d.password = settings.mail_password.toUtf8();
    d.body = mail_message(alert, from.front(), to);
    return d;
}

} // namespace picwell
