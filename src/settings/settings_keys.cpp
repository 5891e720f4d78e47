/*
 * Builds a fixed table that ties values of the settings file to the objectNames of window
 * controls, with the form and default of each. build_keys makes the table once, on the first call
 * of settings_keys, and every later call hands out the same vector. key_of_control searches that
 * vector and returns a pointer into it, so its results stay usable until the program ends. The
 * order of the add calls is the order of the table, and moving one changes the order seen by
 * anyone who walks it.
 */
#include "settings/settings_keys.h"

namespace picwell {

namespace {

// The rest is put in last, so a percent sign inside it would not be taken for a placeholder. Page
// 2 with "ftp_url" gives "p2_ftp_url".
QString page_name(int n, const QString& rest)
{
    return QStringLiteral("p%1_%2").arg(n).arg(rest);
}

std::vector<SettingKey> build_keys()
{
    std::vector<SettingKey> keys;
    // The first name in controls must be the control that holds the value, since key_of_control
    // compares only that one. Arguments left out mean an empty default text, a default number of 0
    // and no choices.
    auto add = [&keys](const QString& section, const char* key, SettingForm form,
                       std::initializer_list<QString> controls, QString default_text = {}, int default_int = 0,
                       int choices = 0) {
        keys.push_back({section, QString::fromLatin1(key), form, QStringList(controls), std::move(default_text),
                        default_int, choices});
    };
    const QString window = QStringLiteral("WINDOW");
    add(window, "L", SettingForm::WindowLeft, {});
    add(window, "T", SettingForm::WindowTop, {});

    struct Size {
        int w, h;
        char name_suffix;
    };
    // Indexed by k - 1, so the order here fixes which size belongs to section _I1 to _I4. The
    // suffix ends the default file name: page 2 with k = 3 gives "image2b".
    constexpr Size sizes[4] = {{120, 90, 's'}, {320, 240, 'm'}, {640, 480, 'b'}, {240, 320, 'k'}};

    for (int n = 1; n <= 5; ++n) {
        const QString page = QStringLiteral("PAGE%1").arg(n);
        auto p = [n](const char* rest) { return page_name(n, QString::fromLatin1(rest)); };
        add(page, "ENABLED", SettingForm::Flag, {p("e")});
        add(page, "URL", SettingForm::String, {p("url")});
        add(page, "DIR", SettingForm::String, {p("dir")});
        add(page, "BOOT", SettingForm::BaseSecond, {p("get_s")}, QString::number(n * 10));

        for (int k = 1; k <= 4; ++k) {
            const Size& size = sizes[k - 1];
            const QString section = QStringLiteral("PAGE%1_I%2").arg(n).arg(k);
            // Adds the image number before page_name adds the page: n = 2, k = 3 and "w" become
            // "i3_w" and then "p2_i3_w".
            auto s = [n, k](const char* rest) {
                return page_name(n, QStringLiteral("i%1_%2").arg(k).arg(QString::fromLatin1(rest)));
            };
            add(section, "W", SettingForm::NumberField, {s("w")}, {}, size.w);
            add(section, "H", SettingForm::NumberField, {s("h")}, {}, size.h);
            add(section, "COMP", SettingForm::NumberField, {s("comp")}, {}, 70);
            add(section, "FILENAME", SettingForm::String, {s("name")},
                QStringLiteral("image%1%2").arg(n).arg(QLatin1Char(size.name_suffix)));
            add(section, "ENA", SettingForm::Flag, {s("e")});
            // Only the fourth size has a rotation flag, and it starts switched on.
            if (k == 4) {
                add(section, "ROT", SettingForm::Flag, {s("r")}, {}, 1);
            }
        }

        // Pages 4 and 5 get no FTP section, so looking up a name such as "p4_ftp_url" gives
        // nullptr.
        if (n <= 3) {
            const QString ftp = QStringLiteral("PAGE%1_FTP").arg(n);
            add(ftp, "ENA", SettingForm::Flag, {p("ftp_e")});
            add(ftp, "URL", SettingForm::String, {p("ftp_url")});
            add(ftp, "ID", SettingForm::String, {p("ftp_id")});
            add(ftp, "PASS", SettingForm::Password, {p("ftp_pass")});
            add(ftp, "DIR", SettingForm::String, {p("ftp_dir")}, QStringLiteral("."));
            add(ftp, "WILD", SettingForm::String, {p("ftp_wild")}, QStringLiteral("*.jpg"));
            add(ftp, "PASV", SettingForm::Flag, {p("ftp_pasv")});
            // Three controls share this one value; only "ftp_interval" is found by key_of_control,
            // not the two upload controls.
            add(ftp, "INTERVAL", SettingForm::Interval, {p("ftp_interval"), p("ftp_upload1"), p("ftp_upload2")});
            add(ftp, "DELETE", SettingForm::Delete, {p("ftp_delete"), p("ftp_nodelete")});
            add(ftp, "PROTOCOL", SettingForm::Choice, {p("ftp_proto")}, {}, 0, 3);
            add(ftp, "VERIFY", SettingForm::Flag, {p("ftp_verify")}, {}, 1);
            add(ftp, "PIN", SettingForm::String, {p("ftp_pin")});
            add(ftp, "KEY", SettingForm::String, {p("ftp_key")});
            add(ftp, "REPLACE", SettingForm::Flag, {p("ftp_replace")}, {}, 1);
            add(ftp, "CHARSET", SettingForm::Choice, {p("ftp_charset")}, {}, 0, 3);
        }

        // The page's own section goes on here, after its image and FTP sections, so the values of
        // one section are not all neighbours in the table.
        add(page, "CAPTION_ON", SettingForm::Flag, {p("cap_e")});
        add(page, "CAPTION", SettingForm::String, {p("caption")}, QStringLiteral("ライブカメラ(%1)").arg(n));
        add(page, "TIMESTAMP", SettingForm::Flag, {p("timestamp_e")});
        add(page, "HISTORYFILE", SettingForm::Flag, {p("justtime")});
        add(page, "NENDOFILE", SettingForm::Flag, {p("nen")});
        add(page, "180REVERSE", SettingForm::Flag, {p("180rev")});
        add(page, "KEEPDAYS", SettingForm::SpinBox, {p("keepdays")});
        add(page, "CERTPIN", SettingForm::String, {p("certpin")});
    }
    add(QStringLiteral("STORAGE"), "MINFREE_MB", SettingForm::Plain, {}, {}, 100);
    add(QStringLiteral("STORAGE"), "IMAGE_MEMORY_MB", SettingForm::Plain, {}, {}, 512);
    return keys;
}

}  // namespace

const std::vector<SettingKey>& settings_keys()
{
    // Initialised once even when several threads call first, and never changed afterwards, which
    // keeps handed-out pointers valid.
    static const std::vector<SettingKey> keys = build_keys();
    return keys;
}

const SettingKey* key_of_control(const QString& control)
{
    for (const SettingKey& k : settings_keys()) {
        // value(0) copes with the empty lists of the window and storage values, where first()
        // would need at least one name.
        if (k.controls.value(0) == control) {
            return &k;
        }
    }
    return nullptr;
}

}  // namespace picwell
