#include "settings/profile_file.h"

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "settings/sjis.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <algorithm>

namespace picwell {

namespace {

const QByteArray kCrLf = QByteArrayLiteral("\r\n");
const QByteArray kBom = QByteArrayLiteral("\xEF\xBB\xBF");

bool is_blank(char c)
{
    return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

qsizetype skip_blanks(const QByteArray& s, qsizetype from, qsizetype to)
{
    while (from < to && is_blank(s.at(from))) {
        ++from;
    }
    return from;
}

qsizetype trim_blanks_back(const QByteArray& s, qsizetype from, qsizetype to)
{
    while (to > from && is_blank(s.at(to - 1))) {
        --to;
    }
    return to;
}

// First "]" at or after `from` that is not the second half of a double-byte character.
// In UTF-8 no byte of a longer character looks like "]".
qsizetype find_closing_bracket(const QByteArray& s, qsizetype from, qsizetype to, bool utf8)
{
    if (utf8) {
        const qsizetype at = s.indexOf(']', from);
        return at < to ? at : -1;
    }
    for (qsizetype i = from; i < to; ++i) {
        const auto c = static_cast<unsigned char>(s.at(i));
        if (c == ']') {
            return i;
        }
        if (is_sjis_lead_byte(c)) {
            ++i;
        }
    }
    return -1;
}

// The first `limit` bytes of `s`, or fewer so as not to cut a character in two.
QByteArray cut_at_character(const QByteArray& s, qsizetype limit, bool utf8)
{
    if (s.size() <= limit) {
        return s;
    }
    if (utf8) {
        qsizetype end = limit;
        while (end > 0 && (static_cast<unsigned char>(s.at(end)) & 0xC0) == 0x80) {
            --end;
        }
        return s.left(end);
    }
    qsizetype i = 0;
    while (i < limit) {
        const qsizetype step = is_sjis_lead_byte(static_cast<unsigned char>(s.at(i))) ? 2 : 1;
        if (i + step > limit) {
            break;
        }
        i += step;
    }
    return s.left(i);
}

[[noreturn]] void throw_unwritable(const QString& path)
{
    throw Error(QStringLiteral("%1 に書き込めません").arg(QFileInfo(path).absoluteFilePath()));
}

[[noreturn]] void throw_unreadable(const QString& path)
{
    throw Error(QStringLiteral("%1 を読み込めません").arg(QFileInfo(path).absoluteFilePath()));
}

bool same_name(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// Valid UTF-8 with at least one character of more than one byte. Shift-JIS text is so only
// by rare chance: its double-byte characters seldom form UTF-8's sequences.
bool is_multibyte_utf8(QByteArrayView bytes)
{
    if (std::all_of(bytes.begin(), bytes.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
        return false;
    }
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

}  // namespace

ProfileFile::ProfileFile(const QByteArray& bytes)
{
    qsizetype pos = 0;
    if (bytes.startsWith(kBom)) {
        utf8_ = true;
        bom_ = true;
        pos = kBom.size();
    } else {
        utf8_ = is_multibyte_utf8(bytes);
    }
    while (pos < bytes.size()) {
        qsizetype lf = bytes.indexOf('\n', pos);
        QByteArray eol;
        qsizetype end = 0;
        qsizetype next = 0;
        if (lf < 0) {
            end = bytes.size();
            next = end;
        } else {
            next = lf + 1;
            end = lf;
            if (end > pos && bytes.at(end - 1) == '\r') {
                --end;
            }
            eol = bytes.mid(end, next - end);
        }
        lines_.push_back(parse(bytes.mid(pos, end - pos), std::move(eol)));
        pos = next;
    }
}

ProfileFile ProfileFile::load(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return {};
    }
    return ProfileFile(file.readAll());
}

ProfileFile ProfileFile::load_for_update(const QString& path)
{
    // A link to a file not there yet is an absent file.
    if (!QFileInfo::exists(path)) {
        return {};
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        throw_unreadable(path);
    }
    return ProfileFile(file.readAll());
}

QString ProfileFile::decode(QByteArrayView bytes) const
{
    return utf8_ ? QString::fromUtf8(bytes) : from_sjis(bytes);
}

QByteArray ProfileFile::encode(const QString& text) const
{
    return utf8_ ? text.toUtf8() : to_sjis(text);
}

void ProfileFile::reencode(bool to_utf8)
{
    std::vector<QString> texts;
    texts.reserve(lines_.size());
    for (const Line& line : lines_) {
        texts.push_back(decode(line.raw));
    }
    utf8_ = to_utf8;
    bom_ = to_utf8;
    for (std::size_t i = 0; i < lines_.size(); ++i) {
        lines_[i] = parse(encode(texts[i]), std::move(lines_[i].eol));
    }
}

void ProfileFile::prefer_sjis()
{
    if (!bom_) {
        return;
    }
    for (const Line& line : lines_) {
        if (!sjis_round_trips(decode(line.raw))) {
            return;
        }
    }
    reencode(false);
}

ProfileFile::Line ProfileFile::parse(QByteArray raw, QByteArray eol) const
{
    Line line;
    line.raw = std::move(raw);
    line.eol = std::move(eol);
    const QByteArray& s = line.raw;
    const qsizetype begin = skip_blanks(s, 0, s.size());
    const qsizetype end = trim_blanks_back(s, begin, s.size());
    if (begin == end || s.at(begin) == ';') {
        return line; // blank line or comment
    }
    if (s.at(begin) == '[') {
        const qsizetype close = find_closing_bracket(s, begin + 1, end, utf8_);
        if (close >= 0) {
            const qsizetype name_begin = skip_blanks(s, begin + 1, close);
            const qsizetype name_end = trim_blanks_back(s, name_begin, close);
            line.kind = Kind::Section;
            line.name = decode(QByteArrayView(s).sliced(name_begin, name_end - name_begin));
        }
        return line;
    }
    // "=" is below the range of second bytes, so the first one is the separator.
    const qsizetype eq = s.indexOf('=', begin);
    if (eq < 0 || eq >= end) {
        return line;
    }
    line.kind = Kind::Key;
    line.name_end = trim_blanks_back(s, begin, eq);
    line.name = decode(QByteArrayView(s).sliced(begin, line.name_end - begin));
    line.value_begin = skip_blanks(s, eq + 1, end);
    line.value_end = end;
    return line;
}

qsizetype ProfileFile::find_section(const QString& section) const
{
    for (qsizetype i = 0; i < static_cast<qsizetype>(lines_.size()); ++i) {
        const Line& line = lines_[static_cast<std::size_t>(i)];
        if (line.kind == Kind::Section && same_name(line.name, section)) {
            return i;
        }
    }
    return -1;
}

bool ProfileFile::has_section(const QString& section) const
{
    return find_section(section) >= 0;
}

bool ProfileFile::has_key(const QString& section, const QString& key) const
{
    const qsizetype header = find_section(section);
    return header >= 0 && find_key(header, key) >= 0;
}

qsizetype ProfileFile::section_end(qsizetype header) const
{
    qsizetype i = header + 1;
    while (i < static_cast<qsizetype>(lines_.size()) && lines_[static_cast<std::size_t>(i)].kind != Kind::Section) {
        ++i;
    }
    return i;
}

qsizetype ProfileFile::find_key(qsizetype header, const QString& key) const
{
    const qsizetype end = section_end(header);
    for (qsizetype i = header + 1; i < end; ++i) {
        const Line& line = lines_[static_cast<std::size_t>(i)];
        if (line.kind == Kind::Key && same_name(line.name, key)) {
            return i;
        }
    }
    return -1;
}

QString ProfileFile::read(const QString& section, const QString& key, const QString& fallback) const
{
    const qsizetype header = find_section(section);
    if (header < 0) {
        return fallback;
    }
    const qsizetype at = find_key(header, key);
    if (at < 0) {
        return fallback;
    }
    const Line& line = lines_[static_cast<std::size_t>(at)];
    QByteArray value = line.raw.mid(line.value_begin, line.value_end - line.value_begin);
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
        value = value.mid(1, value.size() - 2);
    }
    return decode(cut_at_character(value, kMaxValueBytes, utf8_));
}

void ProfileFile::insert_line(qsizetype at, const QByteArray& raw)
{
    // The line before gets a line end if it was the file's last line without one.
    if (at > 0 && lines_[static_cast<std::size_t>(at - 1)].eol.isEmpty()) {
        lines_[static_cast<std::size_t>(at - 1)].eol = kCrLf;
    }
    lines_.insert(lines_.begin() + at, parse(raw, kCrLf));
}

void ProfileFile::write(const QString& section, const QString& key, const QString& value)
{
    if (!utf8_ && !(sjis_round_trips(section) && sjis_round_trips(key) && sjis_round_trips(value))) {
        reencode(true);
    }
    QByteArray bytes = encode(value);
    // A value is one line; a line break in it would start new keys or sections.
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        if (bytes.at(i) == '\r' || bytes.at(i) == '\n') {
            bytes.truncate(i);
            break;
        }
    }
    const QByteArray key_bytes = encode(key);

    const qsizetype header = find_section(section);
    if (header < 0) {
        const qsizetype n = static_cast<qsizetype>(lines_.size());
        if (n > 0 && !lines_.back().raw.trimmed().isEmpty()) {
            insert_line(n, {}); // a blank line between sections, as Windows writes them
        }
        insert_line(static_cast<qsizetype>(lines_.size()), '[' + encode(section) + ']');
        insert_line(static_cast<qsizetype>(lines_.size()), key_bytes + '=' + bytes);
        return;
    }
    const qsizetype at = find_key(header, key);
    if (at >= 0) {
        Line& line = lines_[static_cast<std::size_t>(at)];
        QByteArray eol = line.eol.isEmpty() ? kCrLf : line.eol;
        line = parse(line.raw.left(line.name_end) + '=' + bytes, std::move(eol));
        return;
    }
    // After the section's last line that is not blank, so blank lines stay between sections.
    qsizetype last = header;
    for (qsizetype i = header + 1; i < section_end(header); ++i) {
        if (!lines_[static_cast<std::size_t>(i)].raw.trimmed().isEmpty()) {
            last = i;
        }
    }
    insert_line(last + 1, key_bytes + '=' + bytes);
}

QByteArray ProfileFile::bytes() const
{
    QByteArray out = bom_ ? kBom : QByteArray();
    for (const Line& line : lines_) {
        out += line.raw;
        out += line.eol;
    }
    return out;
}

void ProfileFile::save(const QString& path) const
{
    try {
        write_file_atomically(
            path, bytes(),
            {.new_file_mode = 0600, .sync = true, .follow_links = true, .keep_owner = true, .in_place_fallback = true});
    } catch (const Error&) {
        throw_unwritable(path);
    }
}

}  // namespace picwell
