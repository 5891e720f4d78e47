#include "monitor/alert_message.h"

#include "monitor/status.h"

#include <QRandomGenerator>

#include <algorithm>

namespace picwell {

namespace {

bool is_camera(const Alert& alert)
{
    return alert.source.of == ReportSource::Of::camera_page;
}

bool printable_ascii(const QString& text)
{
    for (const QChar c : text) {
        if (c.unicode() < 0x20 || c.unicode() > 0x7e) {
            return false;
        }
    }
    return true;
}

QByteArray base64_lines(const QByteArray& data)
{
    const QByteArray encoded = data.toBase64();
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); i += 76) {
        out += encoded.mid(i, 76) + "\r\n";
    }
    return out;
}

// The name the alert carries: the host's when the station gives none.
QString instance_of(const Alert& alert)
{
    return alert.instance.isEmpty() ? alert.host : alert.instance;
}

} // namespace

QString alert_subject_name(const Alert& alert)
{
    return (is_camera(alert) ? QStringLiteral("カメラ") : QStringLiteral("FTP")) + QString::number(alert.source.number);
}

QString alert_title(const Alert& alert)
{
    return alert_subject_name(alert) + (alert.failing ? QStringLiteral(" 異常") : QStringLiteral(" 復旧"));
}

QByteArray webhook_body(const Alert& alert)
{
    return QByteArray("{\"event\": \"") + (alert.failing ? "failing" : "recovered") + "\", \"kind\": \"" +
           (is_camera(alert) ? "camera" : "target") + "\", \"number\": " + QByteArray::number(alert.source.number) +
           ", \"since\": " + (alert.since.isValid() ? json_string(iso_time(alert.since)) : QByteArray("null")) +
           ", \"reason\": " + json_string(alert.reason) + ", \"host\": " + json_string(alert.host) +
           ", \"instance\": " + json_string(instance_of(alert)) + "}";
}

QString mail_subject(const Alert& alert)
{
    return QStringLiteral("Picwell: ") + alert_title(alert) + QStringLiteral(" (") + instance_of(alert) +
           QLatin1Char(')');
}

QString mail_text(const Alert& alert)
{
    const QString name = alert_subject_name(alert);
    const QString work = is_camera(alert) ? QStringLiteral("取得") : QStringLiteral("転送");
    const QString what = alert.failing ? QStringLiteral("%1 の%2が失敗し続けています。").arg(name, work)
                                       : QStringLiteral("%1 の%2が正常に戻りました。").arg(name, work);
    const QString since = alert.since.isValid() ? iso_time(alert.since) : QStringLiteral("-");
    return what + QStringLiteral("\n\n") + (alert.failing ? QStringLiteral("理由: ") : QStringLiteral("最後の理由: ")) +
           alert.reason + QStringLiteral("\n失敗の開始: ") + since + QStringLiteral("\nホスト: ") + alert.host +
           QStringLiteral("\nインスタンス: ") + instance_of(alert) + QLatin1Char('\n');
}

QByteArray header_words(const QString& text, qsizetype taken)
{
    // RFC 2047: a line holding encoded words is at most 76 characters, an encoded word at
    // most 75.
    constexpr qsizetype line_max = 76;
    constexpr qsizetype word_max = 75;
    if (printable_ascii(text) && taken + text.size() <= line_max) {
        return text.toLatin1();
    }
    // The bytes a word "=?UTF-8?B?" + base64 + "?=" may carry when it starts at `column`:
    // whole groups of 4 base64 characters (3 bytes) within both limits.
    constexpr qsizetype word_frame = 12;
    const auto room = [=](qsizetype column) {
        return (std::min(word_max, line_max - column) - word_frame) / 4 * 3;
    };
    qsizetype max_bytes = room(taken);  // the first word shares its line with the header's name
    QByteArray out;
    QByteArray word;
    // A word ends between characters (never inside a UTF-8 sequence or a surrogate pair);
    // the next one goes on a continuation line, after its one blank.
    const auto flush = [&] {
        if (!word.isEmpty()) {
            if (!out.isEmpty()) {
                out += "\r\n ";
            }
            out += "=?UTF-8?B?" + word.toBase64() + "?=";
            word.clear();
        }
        max_bytes = room(1);
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const qsizetype length = text[i].isHighSurrogate() && i + 1 < text.size() ? 2 : 1;
        const QByteArray bytes = text.mid(i, length).toUtf8();
        if (!word.isEmpty() && word.size() + bytes.size() > max_bytes) {
            flush();
        }
        word += bytes;
        i += length - 1;
    }
    flush();
    return out;
}

QStringList mail_addresses(const QString& list)
{
    QStringList out;
    for (const QString& entry : list.split(QLatin1Char(','))) {
        QString address = entry.trimmed();
        const qsizetype open = address.lastIndexOf(QLatin1Char('<'));
        if (open >= 0 && address.endsWith(QLatin1Char('>'))) {
            address = address.mid(open + 1, address.size() - open - 2).trimmed();
        }
        if (!address.isEmpty()) {
            out << address;
        }
    }
    return out;
}

bool plain_address(const QString& address)
{
    if (address.isEmpty() || !printable_ascii(address)) {
        return false;
    }
    for (const QChar c : address) {
        if (c == u' ' || c == u'<' || c == u'>' || c == u',' || c == u'"' || c == u'\'') {
            return false;
        }
    }
    return true;
}

QByteArray mail_message(const Alert& alert, const QString& from, const QStringList& to)
{
    const QByteArray host =
        alert.host.isEmpty() || !plain_address(alert.host) ? QByteArray("picwell") : alert.host.toLatin1();
    const QByteArray id = QByteArray::number(alert.at.toMSecsSinceEpoch()) + '.' +
                          QByteArray::number(QRandomGenerator::global()->generate64(), 16) + "@" + host;
    QByteArray m;
    m += "Date: " + alert.at.toString(Qt::RFC2822Date).toLatin1() + "\r\n";
    m += "From: " + from.toLatin1() + "\r\n";
    // One address a line: a long list stays within the line length of a header.
    m += "To: " + to.join(QStringLiteral(",\r\n ")).toLatin1() + "\r\n";
    const QByteArray subject_name = "Subject: ";
    m += subject_name + header_words(mail_subject(alert), subject_name.size()) + "\r\n";
    m += "Message-ID: <" + id + ">\r\n";
    m += "MIME-Version: 1.0\r\n";
    m += "Content-Type: text/plain; charset=UTF-8\r\n";
    m += "Content-Transfer-Encoding: base64\r\n";
    m += "\r\n";
    m += base64_lines(mail_text(alert).replace(QLatin1Char('\n'), QStringLiteral("\r\n")).toUtf8());
    return m;
}

} // namespace picwell
