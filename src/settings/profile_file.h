#pragma once

#include <QByteArray>
#include <QString>

#include <vector>

namespace picwell {

// A Windows profile (INI) file held in memory as its bytes, read and written one value
// at a time with the semantics of the Windows profile functions:
//  - section and key names match without regard to letter case; the first match wins;
//  - blanks around names and values are not part of them;
//  - a value in a matching pair of single or double quotes reads without them;
//  - a read returns at most 2047 bytes of the value (never half a double-byte character);
//  - a read returns its default when the file, the section or the key is absent, and
//    the empty string for a key that is present with an empty value;
//  - a write replaces the value of a present key in place, adds an absent key after the
//    last line of its section and an absent section at the end of the file;
//  - lines the writes do not touch (comments, unknown keys and sections, blank lines,
//    their line ends) keep their bytes.
// The text is Shift-JIS; new lines end with CR LF. A file that starts with a UTF-8 byte
// order mark is UTF-8 throughout; so is one without the mark that is valid UTF-8 and holds
// a character of more than one byte (what editors on Linux write), and it stays without the
// mark. A write of text that Shift-JIS cannot hold, or would give back as other characters,
// turns the whole file into UTF-8 with the mark, so that nothing is lost or changed.
class ProfileFile {
public:
    static constexpr qsizetype kMaxValueBytes = 2047;

    ProfileFile() = default;
    explicit ProfileFile(const QByteArray& bytes);

    // The file's content; an absent or unreadable file reads as an empty one.
    static ProfileFile load(const QString& path);
    // The same for a load that is to be saved again: a file that exists but cannot be read
    // throws picwell::Error "<full path> を読み込めません", as saving over it would drop its
    // other lines.
    static ProfileFile load_for_update(const QString& path);

    QString read(const QString& section, const QString& key, const QString& fallback) const;
    bool has_section(const QString& section) const;
    bool has_key(const QString& section, const QString& key) const;
    void write(const QString& section, const QString& key, const QString& value);

    QByteArray bytes() const;

    // True when the content is UTF-8.
    bool is_utf8() const { return utf8_; }
    // True when the content is UTF-8 and starts with the byte order mark.
    bool has_bom() const { return bom_; }
    // Turns UTF-8 content with the mark into Shift-JIS when all of its text reads back from
    // Shift-JIS unchanged, so that a save writes UTF-8 only while the file needs it. UTF-8
    // without the mark was chosen by whoever wrote the file and stays.
    void prefer_sjis();

    // Replaces the file with the current content: written to a temporary file in the same
    // folder, synced and renamed over it, so a failure leaves the old file whole. A new
    // file is created readable by its owner only (it holds passwords); an existing one
    // keeps its mode, and its owner and group where the process may set them. A symbolic
    // link is written through to its target. A writable file in a folder that takes no new
    // files is rewritten in place. Throws picwell::Error "<full path> に書き込めません".
    void save(const QString& path) const;

private:
    enum class Kind { Other, Section, Key };
    struct Line {
        QByteArray raw; // without its line end
        QByteArray eol; // "\r\n", "\n" or empty for a last line without one
        Kind kind = Kind::Other;
        QString name;              // section or key name, decoded
        qsizetype name_end = 0;    // Key: end of the name in `raw`
        qsizetype value_begin = 0; // Key: the value, blanks trimmed
        qsizetype value_end = 0;
    };

    Line parse(QByteArray raw, QByteArray eol) const;
    QString decode(QByteArrayView bytes) const;
    QByteArray encode(const QString& text) const;
    void reencode(bool to_utf8);
    qsizetype find_section(const QString& section) const;
    qsizetype section_end(qsizetype header) const;
    qsizetype find_key(qsizetype header, const QString& key) const;
    void insert_line(qsizetype at, const QByteArray& raw);

    bool utf8_ = false;
    bool bom_ = false;
    std::vector<Line> lines_;
};

}  // namespace picwell
