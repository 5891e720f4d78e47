#pragma once

#include <QString>

namespace picwell {

// Text from outside (server replies, camera headers, file names, libcurl's and the
// system's words) as an activity-log line may show it: every control character is
// written as "\xHH" (C0, DEL and C1: NUL "\x00", CR "\x0d", ESC "\x1b"), and the line and
// paragraph separators and the bidirectional overrides as "\uHHHH", so a log line stays
// one line, a terminal never receives an escape sequence and the journal never sees a
// NUL or a "<N>" priority of someone else's. Everything else, Japanese included, stays as
// it is. Applying it twice changes nothing more.
QString log_text(const QString& text);

// `text` with every copy of `secret` replaced by "****": as it came, and in the forms it
// takes on the way to a log line (escaped by log_text, percent-encoded in a URL). A copy
// that cut_outside_text cut short (its beginning right before the "…") is masked too. An
// empty secret masks nothing. Mask before anything else changes the text.
QString mask_secret(const QString& text, const QString& secret);

// The most a reason keeps of one text from outside.
constexpr qsizetype outside_text_limit = 200;

// A text from a peer (a server's reply line or banner, a camera's header, a library's words
// about what the peer did) as a reason may hold it: at most `limit` characters, the last of
// them "…" when it was cut. A peer decides how long its text is; the log, the status page,
// status.json and the alerts carry every reason, once a minute. The cut falls between
// characters, never inside a surrogate pair.
QString cut_outside_text(const QString& text, qsizetype limit = outside_text_limit);

}  // namespace picwell
