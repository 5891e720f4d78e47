#include "platform/log_text.h"

#include <QUrl>

#include <algorithm>

namespace picwell {

namespace {

bool shown_escaped(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x2028 || c == 0x2029 || (c >= 0x202a && c <= 0x202e) ||
           (c >= 0x2066 && c <= 0x2069);
}

const QChar cut_mark(u'\u2026');

// `text` with the beginning of `secret` masked wherever it stands right before a cut mark.
QString mask_cut_secret(QString text, const QString& secret, const QString& mask)
{
    for (qsizetype at = text.indexOf(cut_mark); at >= 0; at = text.indexOf(cut_mark, at + 1)) {
        for (qsizetype n = std::min(secret.size() - 1, at); n > 0; --n) {
            if (QStringView(text).sliced(at - n, n) == QStringView(secret).first(n)) {
                text.replace(at - n, n, mask);
                at += mask.size() - n;
                break;
            }
        }
    }
    return text;
}

QString escaped(char16_t c)
{
    if (c <= 0xff) {
        return QStringLiteral("\\x%1").arg(static_cast<uint>(c), 2, 16, QLatin1Char('0'));
    }
    return QStringLiteral("\\u%1").arg(static_cast<uint>(c), 4, 16, QLatin1Char('0'));
}

}  // namespace

QString log_text(const QString& text)
{
    qsizetype first = 0;
    while (first < text.size() && !shown_escaped(text.at(first).unicode())) {
        ++first;
    }
    if (first == text.size()) {
        return text;
    }
    QString out = text.left(first);
    for (qsizetype i = first; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (shown_escaped(c)) {
            out += escaped(c);
        } else {
            out += text.at(i);
        }
    }
    return out;
}

QString mask_secret(const QString& text, const QString& secret)
{
    if (secret.isEmpty()) {
        return text;
    }
    static const QString mask = QStringLiteral("****");
    QString out = text;
    out.replace(secret, mask);
    const QString shown = log_text(secret);
    if (shown != secret) {
        out.replace(shown, mask);
    }
    const QString encoded = QString::fromLatin1(QUrl::toPercentEncoding(secret));
    if (encoded != secret) {
        out.replace(encoded, mask, Qt::CaseInsensitive);
    }
    if (out.contains(cut_mark)) {
        for (const QString& form : {secret, shown, encoded}) {
            out = mask_cut_secret(out, form, mask);
        }
    }
    return out;
}

QString cut_outside_text(const QString& text, qsizetype limit)
{
    if (text.size() <= limit) {
        return text;
    }
    qsizetype keep = std::max<qsizetype>(limit - 1, 0);
    if (keep > 0 && text.at(keep - 1).isHighSurrogate()) {
        --keep;
    }
    return text.left(keep) + cut_mark;
}

}  // namespace picwell
