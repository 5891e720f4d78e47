#include "settings/settings_source.h"

#include "settings/settings_model.h"
#include "settings/sjis.h"

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

namespace picwell {

namespace {

// A settings file holds a few kilobytes; anything this large is something else.
constexpr qint64 kMaxBytes = 4 * 1024 * 1024;

bool is_utf8_text(QByteArrayView bytes)
{
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    [[maybe_unused]] const QString text = decoder.decode(bytes);
    return !decoder.hasError();
}

bool is_text(const QByteArray& bytes)
{
    if (bytes.contains('\0')) {
        return false;
    }
    const QByteArray bom = QByteArrayLiteral("\xEF\xBB\xBF");
    if (bytes.startsWith(bom)) {
        return is_utf8_text(QByteArrayView(bytes).sliced(bom.size()));
    }
    return is_sjis_text(bytes) || is_utf8_text(bytes);
}

bool has_known_section(const ProfileFile& file)
{
    for (const SettingValue& v : settings_values()) {
        if (file.has_section(v.section)) {
            return true;
        }
    }
    return false;
}

}  // namespace

SettingsSource read_settings_source(const QString& path)
{
    SettingsSource source;
    const auto unusable = [&source](const QString& reason) {
        source.state = SettingsSource::State::Unusable;
        source.reason = reason;
        return source;
    };
    const QFileInfo info(path);  // a symbolic link counts as what it points to
    if (!info.exists()) {
        return source;
    }
    if (info.isDir()) {
        return unusable(QStringLiteral("フォルダです"));
    }
    if (!info.isFile()) {
        return unusable(QStringLiteral("通常のファイルではありません"));
    }
    if (info.size() > kMaxBytes) {
        return unusable(QStringLiteral("設定ファイルとしては大きすぎます"));
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        return unusable(QStringLiteral("読み取れません: ") + file.errorString());
    }
    const QByteArray bytes = file.read(kMaxBytes + 1);
    if (file.error() != QFileDevice::NoError) {
        return unusable(QStringLiteral("読み取れません: ") + file.errorString());
    }
    if (bytes.size() > kMaxBytes) {
        return unusable(QStringLiteral("設定ファイルとしては大きすぎます"));
    }
    if (!is_text(bytes)) {
        return unusable(QStringLiteral("Shift-JISのテキストでもUTF-8のテキストでもありません"));
    }
    source.file = ProfileFile(bytes);
    if (!has_known_section(source.file)) {
        return unusable(QStringLiteral("設定のセクションがひとつもありません"));
    }
    source.state = SettingsSource::State::Read;
    return source;
}

}  // namespace picwell
