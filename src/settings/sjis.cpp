#include "settings/sjis.h"

#include <algorithm>
#include <cerrno>
#include <iconv.h>
#include <stdexcept>

namespace picwell {

namespace {

constexpr const char* kCodePage = "CP932";

// One conversion descriptor per direction and thread, opened on first use.
class Converter {
public:
    Converter(const char* to, const char* from) : cd_(::iconv_open(to, from))
    {
        if (cd_ == reinterpret_cast<iconv_t>(-1)) {
            throw std::runtime_error("iconv cannot convert between CP932 and UTF-8");
        }
    }
    ~Converter() { ::iconv_close(cd_); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    // Converts `in`; on a sequence it cannot convert it appends `replacement` and skips
    // `skip(in, left)` bytes of input.
    template <class Skip>
    QByteArray convert(QByteArrayView in, QByteArrayView replacement, std::size_t room_per_byte, Skip skip) const
    {
        QByteArray out(in.size() * static_cast<qsizetype>(room_per_byte) + 8, Qt::Uninitialized);
        ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        // iconv's interface takes non-const input although it never writes to it.
        char* src = const_cast<char*>(in.data());
        std::size_t src_left = static_cast<std::size_t>(in.size());
        char* dst = out.data();
        std::size_t dst_left = static_cast<std::size_t>(out.size());
        while (src_left > 0) {
            if (::iconv(cd_, &src, &src_left, &dst, &dst_left) != static_cast<std::size_t>(-1)) {
                break;
            }
            if (errno == E2BIG) {
                const auto used = dst - out.data();
                out.resize(out.size() * 2);
                dst = out.data() + used;
                dst_left = static_cast<std::size_t>(out.size() - used);
                continue;
            }
            // EILSEQ (bad sequence) or EINVAL (cut off at the end): replace and go on.
            if (dst_left < static_cast<std::size_t>(replacement.size())) {
                const auto used = dst - out.data();
                out.resize(out.size() * 2 + replacement.size());
                dst = out.data() + used;
                dst_left = static_cast<std::size_t>(out.size() - used);
            }
            std::copy(replacement.begin(), replacement.end(), dst);
            dst += replacement.size();
            dst_left -= static_cast<std::size_t>(replacement.size());
            const std::size_t n = std::min(skip(src, src_left), src_left);
            src += n;
            src_left -= n;
            ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
        }
        out.truncate(dst - out.data());
        return out;
    }

private:
    iconv_t cd_;
};

// Length of the UTF-8 sequence starting with `c` (1 for a stray byte).
std::size_t utf8_length(unsigned char c)
{
    if (c >= 0xf0 && c <= 0xf4) {
        return 4;
    }
    if (c >= 0xe0) {
        return c <= 0xef ? 3 : 1;
    }
    if (c >= 0xc2) {
        return 2;
    }
    return 1;
}

}  // namespace

QString from_sjis(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return {};
    }
    thread_local const Converter decoder("UTF-8", kCodePage);
    // Every Shift-JIS byte becomes at most three UTF-8 bytes, U+FFFD included.
    const QByteArray utf8 =
        decoder.convert(bytes, "\xEF\xBF\xBD", 3, [](const char*, std::size_t) { return std::size_t{1}; });
    return QString::fromUtf8(utf8);
}

QByteArray to_sjis(const QString& text)
{
    if (text.isEmpty()) {
        return {};
    }
    thread_local const Converter encoder(kCodePage, "UTF-8");
    const QByteArray utf8 = text.toUtf8();
    return encoder.convert(utf8, "?", 1,
                           [](const char* at, std::size_t) { return utf8_length(static_cast<unsigned char>(*at)); });
}

bool fits_sjis(const QString& text)
{
    if (text.isEmpty()) {
        return true;
    }
    thread_local const Converter encoder(kCodePage, "UTF-8");
    bool lost = false;
    encoder.convert(text.toUtf8(), "?", 1, [&lost](const char* at, std::size_t) {
        lost = true;
        return utf8_length(static_cast<unsigned char>(*at));
    });
    return !lost;
}

bool sjis_round_trips(const QString& text)
{
    return fits_sjis(text) && from_sjis(to_sjis(text)) == text;
}

bool is_sjis_text(QByteArrayView bytes)
{
    if (bytes.isEmpty()) {
        return true;
    }
    thread_local const Converter decoder("UTF-8", kCodePage);
    bool bad = false;
    decoder.convert(bytes, "\xEF\xBF\xBD", 3, [&bad](const char*, std::size_t) {
        bad = true;
        return std::size_t{1};
    });
    return !bad;
}

}  // namespace picwell
