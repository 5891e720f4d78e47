#pragma once

// What an alert says: the webhook's JSON and the e-mail, made from one Alert. Text only;
// nothing here sends anything.

#include "platform/report.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

namespace picwell {

// A camera page or FTP target turned failing, or recovered after a failing alert.
struct Alert {
    bool failing = false; // false: recovered
    ReportSource source;  // camera page or FTP target
    QDateTime since;      // when its failures began
    QString reason;       // the last reason line of its failures
    QString host;         // the machine's host name
    QDateTime at;         // when the change was seen
    QString instance = {};  // which Picwell (the host name when none is given)
};

// "カメラ1", "FTP2": as the window's tabs and the log name them.
QString alert_subject_name(const Alert& alert);
// "カメラ1 異常", "FTP2 復旧".
QString alert_title(const Alert& alert);

// {"event": "failing"|"recovered", "kind": "camera"|"target", "number": N, "since": ISO 8601
// with offset (null when unknown), "reason": "...", "host": "...", "instance": "..."}, keys in
// that order.
QByteArray webhook_body(const Alert& alert);

// "Picwell: カメラ1 異常 (instance)".
QString mail_subject(const Alert& alert);
// The text: what happened, then the reason, since when and the host, one a line.
QString mail_text(const Alert& alert);
// `text` as RFC 2047 encoded words (UTF-8, base64), each at most 75 characters, folded
// onto continuation lines of at most 76; `taken`: the characters of the first line before
// it (the header's name and its blank). Printable ASCII that fits on the first line stays
// as it is.
QByteArray header_words(const QString& text, qsizetype taken = 0);
// The addresses of a list separated by ",": each trimmed, "Name <a@b>" taken as "a@b",
// empty entries left out.
QStringList mail_addresses(const QString& list);
// Whether an address can go into an envelope and a header as it is: not empty, printable
// ASCII without spaces, "<", ">", "," or quotes.
bool plain_address(const QString& address);
// The whole message (CR LF lines): Date, From, To, Subject, Message-ID, MIME headers and
// the text in UTF-8, base64.
QByteArray mail_message(const Alert& alert, const QString& from, const QStringList& to);

} // namespace picwell
