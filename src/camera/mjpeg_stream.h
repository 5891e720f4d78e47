#pragma once

#include <QByteArray>
#include <QString>

#include <functional>

namespace picwell {

// The still of an MJPEG camera: the first complete JPEG part of a
// "multipart/x-mixed-replace" answer, taken from the bytes as they arrive.
//
// Cameras differ in how they write the stream, so the parts are found leniently: the
// delimiter line is the boundary with or without the leading "--" (some cameras declare
// "--myboundary" and write it so, some add two more dashes, some none); without a boundary
// parameter the first line that starts with "--" names it. A part's headers end at an
// empty line; its body is Content-Length bytes when the part says so, otherwise everything
// up to the next delimiter line (the line break before it is not part of the still). The
// same bytes give the same still however the reads cut them: a line break and what follows
// it are held back only until they are known to start a delimiter line or not, which a
// line longer than max_line bytes never is. Parts that are no JPEG (by their Content-Type, or
// without one by their first bytes) are skipped.
class MultipartStill {
public:
    enum class State { Searching, Done, Failed };
    // Receives the still's bytes as they become known to be the still's; false: writing failed.
    using Sink = std::function<bool(const char* data, qsizetype size)>;

    // `boundary`: the Content-Type's boundary parameter (empty: learnt from the stream).
    // A JPEG part longer than `max_part` fails, and so does a stream that has sent
    // `max_skipped` bytes without the start of a JPEG part.
    MultipartStill(const QByteArray& boundary, qint64 max_part, qint64 max_skipped);

    // Takes the next bytes of the body. Done once the first JPEG part is complete.
    State feed(const char* data, qsizetype size, const Sink& sink);
    // The stream has ended (the camera closed it): Failed unless the still was complete.
    State finish();

    State state() const { return state_; }
    // Why the stream gave no still (Failed), for the reason line.
    QString error() const { return error_; }
    // The still's bytes handed to the sink so far.
    qint64 part_bytes() const { return part_bytes_; }
    // Bytes received and not yet decided on: once feed() has returned, no more than a line
    // break and max_line bytes.
    qsizetype held() const { return buf_.size(); }

    // Longer than this, a line is no delimiter line (nor a preamble line worth more bytes).
    static constexpr qsizetype max_line = 4096;

    // Whether a Content-Type is a multipart stream of stills.
    static bool is_stream_type(const QByteArray& content_type);
    // Its boundary parameter, quotes removed; empty when it has none.
    static QByteArray boundary_of(const QByteArray& content_type);

private:
    enum class Step { Preamble, Headers, Body };
    enum class Verdict { Yes, No, Undecided };

    bool step();
    bool preamble();
    bool headers();
    bool body();
    bool body_to_delimiter();
    Verdict read_line(qsizetype from);
    bool is_delimiter(const QByteArray& line);
    bool take(qsizetype size, const Sink& sink);
    bool hand_over(const char* data, qsizetype size, const Sink& sink);
    void skipped(qint64 size);
    void fail(const QString& error);
    void end_part();

    QByteArray core_;  // the boundary without its leading dashes
    qint64 max_part_;
    qint64 max_skipped_;
    QByteArray buf_;
    const Sink* sink_ = nullptr;
    Step step_ = Step::Preamble;
    State state_ = State::Searching;
    QString error_;
    qint64 skipped_ = 0;
    // The part being read.
    qint64 length_ = -1;       // its Content-Length, -1 when none
    QByteArray type_;          // its Content-Type, lower case
    qint64 got_ = 0;           // its body bytes taken so far
    int jpeg_ = -1;            // whether it is a JPEG: -1 not known yet
    qint64 header_bytes_ = 0;  // of its headers
    qint64 part_bytes_ = 0;
    // A body without Content-Length: how far the line after the held line break is read,
    // and where it stands against the delimiter line "-…-" core ["--"] blanks.
    struct LineMatch {
        enum class At { Dashes, Core, AfterCore, Closing, Blanks } at = At::Dashes;
        qsizetype core = 0;    // bytes of core_ matched
        qsizetype length = 0;  // bytes of the line read
    };
    bool in_line_ = false;  // a line break is held: buf_ starts with it
    LineMatch line_;
};

}  // namespace picwell
