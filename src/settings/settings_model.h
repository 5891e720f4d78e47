#pragma once

// The settings as data: what the settings file holds, typed, with no widget in sight. The
// station owns the current values and reads them at the moment it needs one; the window
// edits them through its tab views; the service loads them from the file. Each value is
// declared once, in settings_values(), with its section, key, stored form, default and
// range: load, save and the defaults all follow that one table.

#include "platform/page_counts.h"

#include <QList>
#include <QString>

#include <array>
#include <cstddef>
#include <functional>
#include <variant>
#include <vector>

namespace picwell {

class ProfileFile;

inline constexpr int image_sizes = 4;  // the output sizes of a camera page
inline constexpr int max_keep_days = 3650;
inline constexpr int max_film_fps = 60;
inline constexpr int max_sun_minutes = 720;  // SUN_BEFORE, SUN_AFTER

// The values of the target's lists "FTP", "FTPS (明示的TLS)", "SFTP" and "自動", "UTF-8", "Shift_JIS".
enum class FtpProtocol { ftp = 0, ftps = 1, sftp = 2 };
enum class FtpCharset { automatic = 0, utf8 = 1, shift_jis = 2 };

struct WindowPlace {
    int left = 0;
    int top = 0;
};

// One output size of a camera page. Numbers are kept as typed: a text that is not a whole
// number is an error where it is used (and where a save writes it).
struct ImageSize {
    bool enabled = false;
    QString width;
    QString height;
    QString quality;
    QString name;
};

struct CameraPage {
    bool enabled = false;
    QString url;
    QString folder;
    int base_second = -1;  // the item of the base-second list, 0..59; -1: none selected, never due
    std::array<ImageSize, image_sizes> sizes;
    bool size4_turn90 = false;
    bool caption_on = false;
    QString caption;
    bool timestamp = false;
    bool hourly = false;  // hourly copies (a ring of 24)
    bool yearly = false;  // year-round copies
    bool turn180 = false;
    int keep_days = 0;    // year-round copies and dated films kept, 0..max_keep_days; 0: forever
    // The daily film of the previous day, made of one output size's stills.
    bool timelapse = false;
    int film_size = 2;    // which output size (1..4) gives the frames
    int film_fps = 24;    // frames per second, 1..60
    int film_hour = 0;    // the film of the day before is made at minute 5 of this hour, 0..23
    QString film_name;    // the film's file name without ".mp4"
    QString cert_pin;     // trust recorded at the camera's first TLS handshake (https, rtsps)
    // Privacy mask: rectangles "x,y,w,h;…" in percent of the camera's picture (empty: none),
    // read by the capture (image/image_mask.h); style 0 black, 1 mosaic.
    QString mask;
    int mask_style = 0;
    // The daylight schedule: off, always; on, only from SUN_BEFORE minutes before sunrise to
    // SUN_AFTER minutes after sunset at the site (schedule/daylight.h).
    bool daylight = false;
    int sun_before = 30;
    int sun_after = 30;

    const ImageSize& size(int k) const { return sizes.at(static_cast<std::size_t>(k - 1)); }
    ImageSize& size(int k) { return sizes.at(static_cast<std::size_t>(k - 1)); }
};

// The upload mode of a target: "画像取得直後" or "間隔指定(分)" with its minutes as typed.
struct UploadInterval {
    bool after_capture = true;
    QString minutes;
};

// A password as the file gives it back. `unreadable`: the stored form does not read back
// exactly; the text is then empty, and a save keeps the stored form until a new one is given.
// A value not in the stored form was written by hand: it is the password itself.
struct StoredPassword {
    QString text;
    bool unreadable = false;
    // The file's value it was read from. A save writes a stored form again as it stands
    // while `text` is still what it reads as: new filler digits for the same password would
    // change the file at every save.
    QString stored = {};
};

struct FtpTarget {
    bool enabled = false;
    QString server;  // host or address, optionally ":port"
    QString user;
    StoredPassword password;
    QString folder;  // on the server
    QString wildcard;
    bool passive = false;
    UploadInterval interval;
    bool remove_sent = false;  // "転送後削除"
    FtpProtocol protocol = FtpProtocol::ftp;
    bool verify = false;
    QString pin;       // server key recorded at the first connection
    QString key_file;  // SFTP private key
    bool replace = false;
    FtpCharset charset = FtpCharset::automatic;
    bool send_new = false;      // "変更分のみ": a file goes up again only once it has changed
    bool make_folders = false;  // "フォルダ作成": a missing remote folder is made, each level
};

struct StorageLimits {
    int min_free_mb = 0;      // free space the hourly and year-round copies need
    int image_memory_mb = 0;  // memory all image work may hold at once
};

inline constexpr int max_alert_minutes = 1440;

// Watching the station from outside: the status page, when a page or target counts as
// failing, the offline mark and who is told of a change.
struct MonitorSettings {
    QString status_address;        // the status page's; other than a loopback one needs a password
    int status_port = 0;           // the status page's port; 0: no status page
    StoredPassword status_password;  // HTTP Basic, user "picwell"
    bool status_tls = false;         // HTTPS with a certificate made beside the settings file
    int alert_minutes = 0;         // failed minutes in a row that make a page or target failing, 1..1440
    int offline_minutes = 0;       // minutes without a good capture before the still is marked; 0: never
    QString webhook;               // receives a POST for each state change
    QString mail_url;              // smtp://host:port or smtps://host:port
    QString mail_from;
    QString mail_to;               // several addresses separated by ","
    QString mail_user;
    StoredPassword mail_password;
    QString instance;              // the name on the status page and in alerts; empty: the default
};

// Where the cameras stand, for sunrise and sunset: decimal degrees as typed, north and
// east positive (settings/value_forms.h reads them); empty: not set.
struct SiteSettings {
    QString latitude;
    QString longitude;
};

// The members' own initial values are only what a read starts from: a Settings made
// without arguments holds the table's defaults, as a new settings file gives them.
struct Settings {
    Settings();
    // Before the table is read: what read_settings fills value by value.
    struct Unread {};
    explicit Settings(Unread) {}

    WindowPlace window;
    std::array<CameraPage, camera_pages> pages;
    std::array<FtpTarget, ftp_targets> targets;
    StorageLimits storage;
    MonitorSettings monitor;
    SiteSettings site;

    // Camera page n (1..5), FTP target n (1..3).
    const CameraPage& page(int n) const { return pages.at(static_cast<std::size_t>(n - 1)); }
    CameraPage& page(int n) { return pages.at(static_cast<std::size_t>(n - 1)); }
    const FtpTarget& target(int n) const { return targets.at(static_cast<std::size_t>(n - 1)); }
    FtpTarget& target(int n) { return targets.at(static_cast<std::size_t>(n - 1)); }

    // Every value at its default, as a first start shows them (the same as Settings()).
    static Settings defaults();
};

// How a value is stored in the file and read back.
enum class StoredForm {
    Integer,      // int: decimal or hexadecimal; anything else is the default
    Clamped,      // int: an integer kept within [min, max]
    Choice,       // a list position in [0, max] (int or the list's enum); anything else is the default
    Flag,         // bool: "1" / "0"; an integer other than 0 is on
    Text,         // QString: as it stands; absent: the default text
    NumberText,   // QString holding a whole number, written as an integer (a save stops at one that is not)
    BaseSecond,   // int: the list's item, written as its text "00".."59" or empty
    Interval,     // UploadInterval: "0" for "画像取得直後", else the minutes
    Password,     // StoredPassword: in its stored form
};

using ValueRef = std::variant<int*, bool*, QString*, UploadInterval*, StoredPassword*, FtpProtocol*, FtpCharset*>;

// What a stored value or range means, as the window shows it: "0" is "FTP", "0" days "無期限".
struct ValueMeaning {
    QString value;    // "0", "2～60"; empty: the empty value
    QString caption;
};

// One value of the settings file.
struct SettingValue {
    QString section;
    QString key;
    StoredForm form;
    QString default_text;  // Text, NumberText, BaseSecond
    int default_int = 0;   // Integer, Clamped, Choice, Flag, NumberText, Interval
    int min = 0;           // Clamped; NumberText, Interval: what a typed value may be
    int max = 0;           // Clamped, Choice; NumberText, Interval: as min
    std::function<ValueRef(Settings&)> ref;  // where the value lives in the model
    // Text: the default made from values read before it (the film's name from its size's
    // file name); when set it stands in for default_text.
    std::function<QString(const Settings&)> derived_default = {};
    // How people see the value: the caption of its control in the window (or a name in its
    // words where it has none), one line of what it does, and what stored numbers mean in
    // words (a Choice: its items in order).
    QString label = {};
    QString description = {};
    QList<ValueMeaning> meanings = {};
    // Text: a name for one entry in a folder (file name, wildcard): no "/", not "." or "..".
    bool entry_name = false;
    // Text: decimal degrees within [-degrees, degrees] or empty (the site's place); 0: any text.
    int degrees = 0;

    QString id() const { return section + QLatin1Char('/') + key; }
};

// Every value of the settings file, in the order a save writes them (285 values in
// 32 sections). A file the save creates therefore holds its sections in this order.
const std::vector<SettingValue>& settings_values();

// The value stored under section/key (names as the table spells them); nullptr: none.
const SettingValue* setting_value(const QString& section, const QString& key);
// A choice's list position, held as an int or as the list's enum.
int choice_of(const ValueRef& ref);
void set_choice(const ValueRef& ref, int index);

// What a load or a save tells the user ("[1]FTP パスワードを読み込めません"): the FTP target it
// is about (0: the file as a whole, or the monitoring settings: "[監視] ...") and its text.
struct SettingsNote {
    int target = 0;
    QString text;
    bool information = false;  // no fault: how the file was read (a password by hand, UTF-8 without the mark)
};
using NoteSink = std::function<void(const SettingsNote&)>;

// The values of a settings file, with the defaults for absent or damaged ones (clamped and
// checked as the table says) and the passwords decoded. An empty file gives the defaults.
// The notes are stored values the load could not use (errors), and as information the
// passwords written by hand and a file read as UTF-8 without the mark.
Settings read_settings(const ProfileFile& file, QList<SettingsNote>* notes = nullptr);
Settings load_settings(const QString& path, QList<SettingsNote>* notes = nullptr);

// Writes every value into `file` in the table's order, over what it holds: unknown sections,
// keys and lines stay. A text with blanks at its ends or within a pair of quotes is written
// within quotes, so that it reads back whole. A password whose text the file could not give
// back exactly is not written (the file keeps the one it holds) and `note` hears of it; an
// unchanged one keeps its stored form. A number field whose text is not a whole number
// throws ConversionError: the values before it are in `file`.
void write_settings(const Settings& settings, ProfileFile& file, const NoteSink& note);

// The save of the settings file: read again (so that what others wrote since is kept), the
// values written, Shift-JIS unless some text of the file as written needs UTF-8 (`note` then
// says so; a file read as UTF-8 without the mark stays so), and saved atomically. A value the
// file would not give back whole (longer than a read returns, a line break) is not written:
// the file keeps what it holds and `note` names the key. Saving what a load gave writes the
// same bytes again. On a ConversionError the values before the bad field are saved, then it
// is rethrown. Throws picwell::Error when the file cannot be read or written.
void save_settings(const Settings& settings, const QString& path, const NoteSink& note);

// Writes one value the program learnt by itself (a server's key) into the settings file
// at `path`: only that line changes, every other byte and the file's character set stay.
void store_learnt_value(const QString& path, const QString& section, const QString& key, const QString& value);

}  // namespace picwell
