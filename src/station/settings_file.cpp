#include "station/settings_file.h"

#include "settings/loaded_values.h"

#include <algorithm>

namespace picwell {

namespace {

constexpr int max_keep_days = 3650;  // the window's box "保存日数" takes a value beyond it to its end

// The values of camera page or FTP target n ("p<n>_" + the rest of a control's name).
struct PageValues {
    const LoadedValues& v;
    int n;
    QString t(const QString& rest) const { return v.text.value(name(rest)); }
    bool on(const QString& rest) const { return v.ticked.value(name(rest)); }
    QString name(const QString& rest) const { return QStringLiteral("p%1_").arg(n) + rest; }
};

void fill_page(PlainSettings::Page& p, const PageValues& v)
{
    p.enabled = v.on(QStringLiteral("e"));
    p.base_second = v.t(QStringLiteral("get_s"));
    CaptureSettings& s = p.capture.s;
    s.url = v.t(QStringLiteral("url"));
    s.folder = v.t(QStringLiteral("dir"));
    s.turn180 = v.on(QStringLiteral("180rev"));
    for (int k = 1; k <= 4; ++k) {
        const auto size = [k](const char* rest) { return QStringLiteral("i%1_").arg(k) + QLatin1String(rest); };
        CaptureSettings::Size& out = s.sizes[k - 1];
        out.enabled = v.on(size("e"));
        out.width = v.t(size("w"));
        out.height = v.t(size("h"));
        out.quality = v.t(size("comp"));
        out.name = v.t(size("name"));
    }
    s.size4_turn90 = v.on(QStringLiteral("i4_r"));
    s.hourly = v.on(QStringLiteral("justtime"));
    s.yearly = v.on(QStringLiteral("nen"));
    s.timestamp = v.on(QStringLiteral("timestamp_e"));
    s.caption_on = v.on(QStringLiteral("cap_e"));
    s.caption = v.t(QStringLiteral("caption"));
    s.keep_days = std::clamp(v.v.number.value(v.name(QStringLiteral("keepdays"))), 0, max_keep_days);
    s.min_free_mb = v.v.number.value(plain_value_id(QStringLiteral("STORAGE"), QStringLiteral("MINFREE_MB")));
    s.image_memory_mb = v.v.number.value(plain_value_id(QStringLiteral("STORAGE"), QStringLiteral("IMAGE_MEMORY_MB")));
    s.cert_pin = v.t(QStringLiteral("certpin"));
}

void fill_target(PlainSettings::Target& t, const PageValues& v)
{
    t.enabled = v.on(QStringLiteral("ftp_e"));
    t.after_capture = v.on(QStringLiteral("ftp_upload1"));
    t.interval = v.t(QStringLiteral("ftp_interval"));
    t.wildcard = v.t(QStringLiteral("ftp_wild"));
    t.ftp.server_text = v.t(QStringLiteral("ftp_url"));
    t.ftp.user_name = v.t(QStringLiteral("ftp_id"));
    t.ftp.pass = v.t(QStringLiteral("ftp_pass"));
    t.ftp.folder = v.t(QStringLiteral("ftp_dir"));
    t.ftp.pasv = v.on(QStringLiteral("ftp_pasv"));
    t.ftp.remove = v.on(QStringLiteral("ftp_delete"));
    t.ftp.local = v.t(QStringLiteral("dir"));
    t.ftp.proto = static_cast<FtpProtocol>(v.v.number.value(v.name(QStringLiteral("ftp_proto"))));
    t.ftp.check_key = v.on(QStringLiteral("ftp_verify"));
    t.ftp.key_pin = v.t(QStringLiteral("ftp_pin"));
    t.ftp.key_path = v.t(QStringLiteral("ftp_key"));
    t.ftp.temp_then_rename = v.on(QStringLiteral("ftp_replace"));
    t.ftp.names = static_cast<FtpCharset>(v.v.number.value(v.name(QStringLiteral("ftp_charset"))));
}

}  // namespace

PlainSettings load_plain_settings(const QString& path)
{
    return plain_settings(load_values(ProfileFile::load(path)));
}

PlainSettings plain_settings(const LoadedValues& values)
{
    PlainSettings settings;
    for (int n = 1; n <= camera_pages; ++n) {
        fill_page(settings.at_page(n), PageValues{values, n});
    }
    for (int n = 1; n <= ftp_targets; ++n) {
        fill_target(settings.at_target(n), PageValues{values, n});
    }
    return settings;
}

}  // namespace picwell
