#include "camera/mjpeg_stream.h"

#include "camera/failure_reasons.h"

#include <algorithm>

namespace picwell {

namespace {

// A line of part headers longer than this, or more of them, is no part header.
constexpr qint64 max_header_bytes = 16 * 1024;

// What may follow the boundary on a delimiter line before its line end.
bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

QByteArray without_line_end(QByteArray line)
{
    while (line.endsWith('\n') || line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

QByteArray without_dashes(const QByteArray& text)
{
    qsizetype i = 0;
    while (i < text.size() && text[i] == '-') {
        ++i;
    }
    return text.mid(i);
}

}  // namespace

bool MultipartStill::is_stream_type(const QByteArray& content_type)
{
    return content_type.trimmed().toLower().startsWith("multipart/x-mixed-replace");
}

QByteArray MultipartStill::boundary_of(const QByteArray& content_type)
{
    for (const QByteArray& param : content_type.split(';')) {
        const QByteArray p = param.trimmed();
        if (!p.toLower().startsWith("boundary=")) {
            continue;
        }
        QByteArray value = p.mid(9).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
        }
        return value;
    }
    return {};
}

MultipartStill::MultipartStill(const QByteArray& boundary, qint64 max_part, qint64 max_skipped)
    : core_(without_dashes(boundary.trimmed())), max_part_(max_part), max_skipped_(max_skipped)
{}

MultipartStill::State MultipartStill::feed(const char* data, qsizetype size, const Sink& sink)
{
    if (state_ != State::Searching) {
        return state_;
    }
    buf_.append(data, size);
    sink_ = &sink;
    while (state_ == State::Searching && step()) {
    }
    sink_ = nullptr;
    return state_;
}

MultipartStill::State MultipartStill::finish()
{
    if (state_ != State::Searching) {
        return state_;
    }
    if (step_ == Step::Body && jpeg_ != 0) {
        fail(stream_cut_reason());
    } else {
        fail(stream_no_jpeg_reason());
    }
    return state_;
}

void MultipartStill::fail(const QString& error)
{
    state_ = State::Failed;
    error_ = error;
    buf_.clear();
}

void MultipartStill::skipped(qint64 size)
{
    skipped_ += size;
    if (skipped_ > max_skipped_) {
        fail(stream_no_jpeg_reason());
    }
}

// One step of the parse; false when more bytes are needed.
bool MultipartStill::step()
{
    switch (step_) {
    case Step::Preamble:
        return preamble();
    case Step::Headers:
        return headers();
    case Step::Body:
        return body();
    }
    return false;
}

bool MultipartStill::is_delimiter(const QByteArray& raw)
{
    const QByteArray line = without_line_end(raw).trimmed();
    if (core_.isEmpty()) {
        // No boundary parameter: the first line that starts with "--" names it.
        if (!line.startsWith("--") || without_dashes(line).isEmpty()) {
            return false;
        }
        core_ = without_dashes(line);
        if (core_.endsWith("--")) {
            core_.chop(2);
        }
        return !core_.isEmpty();
    }
    const QByteArray rest = without_dashes(line);
    return rest == core_ || rest == core_ + "--";
}

bool MultipartStill::preamble()
{
    qsizetype end = buf_.indexOf('\n');
    if (end < 0 || end >= max_line) {
        if (buf_.size() < max_line) {
            return false;
        }
        end = max_line - 1;  // judged at this length, however the reads cut it
    }
    const QByteArray line = buf_.left(end + 1);
    buf_.remove(0, end + 1);
    if (is_delimiter(line)) {
        step_ = Step::Headers;
        length_ = -1;
        type_.clear();
        header_bytes_ = 0;
        return true;
    }
    skipped(line.size());
    return state_ == State::Searching;
}

bool MultipartStill::headers()
{
    const qsizetype end = buf_.indexOf('\n');
    if (end < 0) {
        if (header_bytes_ + buf_.size() > max_header_bytes) {
            fail(stream_no_jpeg_reason());
        }
        return false;
    }
    const QByteArray line = without_line_end(buf_.left(end + 1));
    header_bytes_ += end + 1;
    buf_.remove(0, end + 1);
    if (header_bytes_ > max_header_bytes) {
        fail(stream_no_jpeg_reason());
        return false;
    }
    if (line.trimmed().isEmpty()) {
        step_ = Step::Body;
        got_ = 0;
        in_line_ = false;
        jpeg_ = type_.isEmpty() ? -1 : (type_.contains("jpeg") || type_.contains("jpg") ? 1 : 0);
        if (jpeg_ == 1 && length_ > max_part_) {
            fail(stream_part_too_large_reason(max_part_));
            return false;
        }
        return true;
    }
    const qsizetype colon = line.indexOf(':');
    if (colon > 0) {
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-type") {
            type_ = value.toLower();
        } else if (name == "content-length") {
            bool ok = false;
            const qint64 n = value.toLongLong(&ok);
            length_ = ok && n >= 0 ? n : -1;
        }
    }
    return true;
}

// Hands `size` bytes of the buffer's front to the still (or drops them for a skipped part).
bool MultipartStill::take(qsizetype size, const Sink& sink)
{
    if (!hand_over(buf_.constData(), size, sink)) {
        return false;
    }
    buf_.remove(0, size);
    return true;
}

// The part's next `size` bytes: the still's, or counted as skipped. False once the parse has failed.
bool MultipartStill::hand_over(const char* data, qsizetype size, const Sink& sink)
{
    if (size <= 0) {
        return true;
    }
    if (jpeg_ == 1) {
        if (part_bytes_ + size > max_part_) {
            fail(stream_part_too_large_reason(max_part_));
            return false;
        }
        if (!sink(data, size)) {
            fail(QString());
            return false;
        }
        part_bytes_ += size;
    } else {
        skipped(size);
    }
    got_ += size;
    return state_ == State::Searching;
}

void MultipartStill::end_part()
{
    if (jpeg_ == 1 && part_bytes_ > 0) {
        state_ = State::Done;
        buf_.clear();
        return;
    }
    // A part that was no JPEG: on to the next delimiter.
    step_ = Step::Preamble;
    part_bytes_ = 0;
}

bool MultipartStill::body()
{
    if (jpeg_ < 0) {
        // No Content-Type: the first bytes tell.
        if (buf_.size() < 2) {
            return false;
        }
        jpeg_ = static_cast<unsigned char>(buf_[0]) == 0xff && static_cast<unsigned char>(buf_[1]) == 0xd8 ? 1 : 0;
        if (jpeg_ == 1 && length_ > max_part_) {
            fail(stream_part_too_large_reason(max_part_));
            return false;
        }
    }
    if (length_ < 0) {
        return body_to_delimiter();
    }
    const qsizetype n = static_cast<qsizetype>(std::min<qint64>(length_ - got_, buf_.size()));
    if (!take(n, *sink_)) {
        return false;
    }
    if (got_ == length_) {
        end_part();
        return state_ == State::Searching;
    }
    return false;
}

// A part without Content-Length ends at the line break before the next delimiter line.
// Everything else is handed over as it comes; only a line break and the line after it are
// held, and only until that line is known to be a delimiter or not. The line is read on
// from where the last read stopped, so every byte is looked at about once.
bool MultipartStill::body_to_delimiter()
{
    qsizetype pos = 0;  // what lies before is handed over
    for (;;) {
        if (!in_line_) {
            const qsizetype nl = buf_.indexOf('\n', pos);
            if (nl < 0) {
                // A last "\r" may be the start of the line break before a delimiter.
                const qsizetype end = buf_.size() > pos && buf_.endsWith('\r') ? buf_.size() - 1 : buf_.size();
                if (!hand_over(buf_.constData() + pos, end - pos, *sink_)) {
                    return false;
                }
                pos = end;
                break;
            }
            const qsizetype line_break = nl > pos && buf_[nl - 1] == '\r' ? nl - 1 : nl;
            if (!hand_over(buf_.constData() + pos, line_break - pos, *sink_)) {
                return false;
            }
            pos = line_break;
            in_line_ = true;
            line_ = LineMatch{};
        }
        // buf_ from pos: the held line break, then the line after it as far as it came.
        const qsizetype line_begin = pos + (buf_[pos] == '\r' ? 2 : 1);
        const Verdict verdict = read_line(line_begin + line_.length);
        if (verdict == Verdict::Undecided) {
            break;
        }
        in_line_ = false;
        if (verdict == Verdict::No) {
            // The line break is the part's; the line is searched on for the next one.
            if (!hand_over(buf_.constData() + pos, line_begin - pos, *sink_)) {
                return false;
            }
            pos = line_begin;
            continue;
        }
        // The line break before the delimiter is no part of the still; the delimiter line
        // starts the next part, which the preamble step reads.
        buf_.remove(0, line_begin);
        end_part();
        return state_ == State::Searching;
    }
    buf_.remove(0, pos);
    return false;
}

// Reads the line after a held line break from buf_[from] on: a delimiter line is dashes or
// none, the boundary, "--" or not, blanks, the line end, all within max_line bytes.
MultipartStill::Verdict MultipartStill::read_line(qsizetype from)
{
    using At = LineMatch::At;
    for (qsizetype i = from; i < buf_.size(); ++i) {
        const char c = buf_[i];
        if (++line_.length > max_line) {
            return Verdict::No;
        }
        switch (line_.at) {
        case At::Dashes:
            if (c == '-') {
                continue;
            }
            line_.at = At::Core;
            [[fallthrough]];
        case At::Core:
            if (line_.core >= core_.size() || c != core_[line_.core]) {
                return Verdict::No;
            }
            if (++line_.core == core_.size()) {
                line_.at = At::AfterCore;
            }
            continue;
        case At::AfterCore:
            if (c == '-') {
                line_.at = At::Closing;
                continue;
            }
            line_.at = At::Blanks;
            [[fallthrough]];
        case At::Blanks:
            if (c == '\n') {
                return Verdict::Yes;
            }
            if (!is_blank(c)) {
                return Verdict::No;
            }
            continue;
        case At::Closing:
            if (c != '-') {
                return Verdict::No;
            }
            line_.at = At::Blanks;
            continue;
        }
    }
    return Verdict::Undecided;
}

}  // namespace picwell
