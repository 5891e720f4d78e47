/*
 * Holds the table of all settings and the code that moves them between a profile file and a
 * Settings object. Each row of the table names a section and key, a stored form, a default and a
 * function that gives a pointer to the member in a given Settings; read_value and stored_text
 * switch on the form and work through that pointer. Loading walks the table in order, because a
 * derived default uses members filled by earlier rows. Saving first turns the members into texts,
 * then writes them, and save_settings also reads each one back and refuses those that do not
 * survive. A number field that cannot be converted ends the collecting, and its exception is
 * thrown again only after the values before it are written.
 */
#include "settings/settings_model.h"

#include "platform/errors.h"
#include "platform/number.h"
#include "settings/password.h"
#include "settings/profile_file.h"
#include "settings/value_forms.h"

#include <algorithm>
#include <exception>
#include <set>
#include <type_traits>

namespace picwell {

namespace {

// Valid positions in the base-second list run from 0 to 59; read_value turns anything else into
// -1, meaning no selection.
constexpr int base_seconds = 60;

QString flag_text(bool on)
{
    return on ? QStringLiteral("1") : QStringLiteral("0");
}

// The entry just added to the table, given its words: `.shown("基準秒", "…")`.
struct Entry {
    // Refers into the vector while it is still growing. The next row may move the elements, so an
    // Entry may only be used in the statement that created it.
    SettingValue& v;
    // Returns the entry itself so that calls can be chained behind the row that was just added.
    Entry& shown(const char* label, const char* description, QList<ValueMeaning> meanings = {})
    {
        v.label = QString::fromUtf8(label);
        v.description = QString::fromUtf8(description);
        v.meanings = std::move(meanings);
        return *this;
    }
    // Sets a mark for values that name files, such as FILENAME, WILD and TL_NAME. Reading and
    // writing below treat them like other text.
    Entry& names_entry()
    {
        v.entry_name = true;
        return *this;
    }
    // Records the limit in the row only; neither read_value nor stored_text checks a text against
    // it.
    Entry& in_degrees(int limit)
    {
        v.degrees = limit;
        return *this;
    }
};

// The value is a text and not a number because one meaning can cover a range, such as "2～60" for
// the upload interval.
ValueMeaning means(const char* value, const char* caption)
{
    return {QString::fromUtf8(value), QString::fromUtf8(caption)};
}

// The order of the rows is the order of loading and of saving. A row with a derived default must
// come after the rows whose members it uses. Only functions are stored here and no Settings is
// made: constructing one would call settings_values again while its table is still being built.
std::vector<SettingValue> build_values()
{
    std::vector<SettingValue> values;
    using Ref = std::function<ValueRef(Settings&)>;
    // One Add serves one section. It can add rows although its call operator is const, because it
    // holds the vector by reference.
    struct Add {
        std::vector<SettingValue>& values;
        QString section;
        // The number is the default for forms read as integers and the text the default for the
        // text forms. What min and max do depends on the form: read_value clamps with both for
        // Clamped, uses only max for Choice and ignores them otherwise.
        Entry operator()(const char* key, StoredForm form, Ref ref, QString text = {}, int number = 0, int min = 0,
                         int max = 0) const
        {
            values.push_back({section, QString::fromLatin1(key), form, std::move(text), number, min, max,
                              std::move(ref)});
            return {values.back()};
        }
        // A text whose default follows from values stored before it.
        Entry derived(const char* key, Ref ref, std::function<QString(const Settings&)> made) const
        {
            values.push_back({section, QString::fromLatin1(key), StoredForm::Text, {}, 0, 0, 0, std::move(ref),
                              std::move(made)});
            return {values.back()};
        }
    };

    const Add window{values, QStringLiteral("WINDOW")};
    window("L", StoredForm::Integer, [](Settings& s) { return ValueRef(&s.window.left); })
        .shown("ウィンドウの位置(左)", "ウィンドウの左端の画面上の位置。ウィンドウを閉じるときに保存します");
    window("T", StoredForm::Integer, [](Settings& s) { return ValueRef(&s.window.top); })
        .shown("ウィンドウの位置(上)", "ウィンドウの上端の画面上の位置。ウィンドウを閉じるときに保存します");

    struct Size {
        int w, h;
        char name_suffix;
    };
    // Default width, height and name ending of each output size, taken at k - 1. For page 1 and k
    // = 2 this gives 320, 240 and "image1m".
    constexpr Size sizes[image_sizes] = {{120, 90, 's'}, {320, 240, 'm'}, {640, 480, 'b'}, {240, 320, 'k'}};

    for (int n = 1; n <= camera_pages; ++n) {
        const Add page{values, QStringLiteral("PAGE%1").arg(n)};
        // Turns a member pointer into a function that finds this member in whatever Settings it is
        // given. Page number and member are captured by value because the function stays in the
        // table long after the loop has ended.
        const auto p = [n](auto member) { return [n, member](Settings& s) { return ValueRef(&(s.page(n).*member)); }; };
        page("ENABLED", StoredForm::Flag, p(&CameraPage::enabled))
            .shown("有効にする", "このカメラの画像を毎分、動作基準秒に取得します");
        page("URL", StoredForm::Text, p(&CameraPage::url))
            .shown("URL", "カメラの静止画・MJPEG・RTSPのURL (認証は user:password@ で指定)");
        page("DIR", StoredForm::Text, p(&CameraPage::folder))
            .shown("記録フォルダ(ローカル)", "出力画像を書き込むこのコンピューターのフォルダ");
        // The default is a text, since read_value sends it through base_second_index just like a
        // stored one. Page 3 starts with "30", so the pages' defaults are ten seconds apart.
        page("BOOT", StoredForm::BaseSecond, p(&CameraPage::base_second), QString::number(n * 10))
            .shown("動作基準秒", "毎分この秒に画像を取得します");

        for (int k = 1; k <= image_sizes; ++k) {
            const Size& size = sizes[k - 1];
            const Add out{values, QStringLiteral("PAGE%1_I%2").arg(n).arg(k)};
            // Same idea as p, one level deeper: the page and then the output size are looked up in
            // the Settings at each call.
            const auto i = [n, k](auto member) {
                return [n, k, member](Settings& s) { return ValueRef(&(s.page(n).size(k).*member)); };
            };
            // The bounds of the window's fields (three and two digits typed).
            out("W", StoredForm::NumberText, i(&ImageSize::width), {}, size.w, 1, 999)
                .shown("横", "この出力サイズの横の画素数");
            out("H", StoredForm::NumberText, i(&ImageSize::height), {}, size.h, 1, 999)
                .shown("縦", "この出力サイズの縦の画素数");
            out("COMP", StoredForm::NumberText, i(&ImageSize::quality), {}, 70, 1, 99)
                .shown("圧縮率", "JPEGの画質 (大きいほど高画質で大きなファイル)");
            out("FILENAME", StoredForm::Text, i(&ImageSize::name),
                QStringLiteral("image%1%2").arg(n).arg(QLatin1Char(size.name_suffix)))
                .shown("ファイル名", "この出力サイズの画像のファイル名 (.jpg が付きます)")
                .names_entry();
            out("ENA", StoredForm::Flag, i(&ImageSize::enabled)).shown("作成", "この出力サイズの画像を作成します");
            // The flag sits in the file section of size 4, but its member belongs to the page,
            // hence p and not i.
            if (k == 4) {
                out("ROT", StoredForm::Flag, p(&CameraPage::size4_turn90), {}, 1)
                    .shown("90度回転", "出力サイズ4の画像を90度回転して縦長にします");
            }
        }

        // Only the first ftp_targets pages get an FTP section, and target n has the same number as
        // its page. target_of relies on this numbering.
        if (n <= ftp_targets) {
            const Add ftp{values, QStringLiteral("PAGE%1_FTP").arg(n)};
            const auto t = [n](auto member) {
                return [n, member](Settings& s) { return ValueRef(&(s.target(n).*member)); };
            };
            ftp("ENA", StoredForm::Flag, t(&FtpTarget::enabled))
                .shown("有効", "同じ番号のカメラの記録フォルダのファイルをこのサーバーへアップロードします");
            ftp("URL", StoredForm::Text, t(&FtpTarget::server))
                .shown("URL", "サーバーのホスト名またはアドレス (:ポート を付けられます)");
            ftp("ID", StoredForm::Text, t(&FtpTarget::user)).shown("ID", "サーバーにログインするユーザー名");
            ftp("PASS", StoredForm::Password, t(&FtpTarget::password))
                .shown("PASS", "サーバーにログインするパスワード (保存形式で保存します)");
            ftp("DIR", StoredForm::Text, t(&FtpTarget::folder), QStringLiteral("."))
                .shown("DIR", "アップロード先のサーバー上のフォルダ");
            ftp("WILD", StoredForm::Text, t(&FtpTarget::wildcard), QStringLiteral("*.jpg"))
                .shown("ワイルドカード", "アップロードするファイルを選ぶ名前のパターン (*, ?, [...])")
                .names_entry();
            ftp("PASV", StoredForm::Flag, t(&FtpTarget::passive))
                .shown("パッシブモード", "FTPのデータ接続をパッシブモードで開きます");
            // The window's "※2～60の間で指定".
            ftp("INTERVAL", StoredForm::Interval, t(&FtpTarget::interval), {}, 0, 2, 60)
                .shown("アップロード間隔", "いつアップロードするか",
                       {means("0", "画像取得直後"), means("2～60", "間隔指定(分)")});
            ftp("DELETE", StoredForm::Flag, t(&FtpTarget::remove_sent))
                .shown("転送後の動作", "転送したファイルをこのコンピューターから削除するか",
                       {means("0", "何もしない"), means("1", "削除")});
            // The last number is the highest list position, not the count of items. A further
            // protocol needs a higher limit here, or read_value would turn its position back into
            // the default.
            ftp("PROTOCOL", StoredForm::Choice, t(&FtpTarget::protocol), {}, 0, 0, 2)
                .shown("方式", "アップロードに使うプロトコル",
                       {means("0", "FTP"), means("1", "FTPS (明示的TLS)"), means("2", "SFTP")});
            ftp("VERIFY", StoredForm::Flag, t(&FtpTarget::verify), {}, 1)
                .shown("サーバー証明書/ホスト鍵を確認する",
                       "オフにすると初回接続で記録したサーバーの鍵だけを以後信頼します");
            ftp("PIN", StoredForm::Text, t(&FtpTarget::pin))
                .shown("サーバーの鍵", "初回接続で記録したサーバーの鍵 (Picwellが記録します。空欄: 次の接続で記録)");
            ftp("KEY", StoredForm::Text, t(&FtpTarget::key_file))
                .shown("秘密鍵", "SFTPの鍵ファイル (空欄: パスワードでログイン)");
            ftp("REPLACE", StoredForm::Flag, t(&FtpTarget::replace), {}, 1)
                .shown("一時ファイル名で転送してから置き換える",
                       "書きかけのファイルが公開されないよう、一時ファイル名で転送してから名前を変えます");
            ftp("CHARSET", StoredForm::Choice, t(&FtpTarget::charset), {}, 0, 0, 2)
                .shown("文字コード", "サーバーに送るフォルダ名とファイル名の文字コード",
                       {means("0", "自動"), means("1", "UTF-8"), means("2", "Shift_JIS")});
            ftp("SENDNEW", StoredForm::Flag, t(&FtpTarget::send_new))
                .shown("変更分のみ",
                       "前回このターゲットに転送した時から大きさか更新日時が変わったファイルだけを転送します (記録は設定ファイルの横の .sent ファイル)");
            ftp("MAKEDIR", StoredForm::Flag, t(&FtpTarget::make_folders))
                .shown("フォルダ作成", "サーバーにないフォルダ (DIR) を各階層作成してから転送します");
        }

        // Back in the page's own section, after the image and FTP rows.
        page("CAPTION_ON", StoredForm::Flag, p(&CameraPage::caption_on))
            .shown("キャプションを入れる", "キャプション文字列を画像に描き込みます");
        page("CAPTION", StoredForm::Text, p(&CameraPage::caption), QStringLiteral("ライブカメラ(%1)").arg(n))
            .shown("キャプション文字列", "画像に描き込む文字列");
        page("TIMESTAMP", StoredForm::Flag, p(&CameraPage::timestamp))
            .shown("タイムスタンプを入れる", "取得した日時を画像に描き込みます");
        page("HISTORYFILE", StoredForm::Flag, p(&CameraPage::hourly))
            .shown("毎正時ファイルを作る", "毎正時の画像を24時間分、時刻付きの名前で残します");
        page("NENDOFILE", StoredForm::Flag, p(&CameraPage::yearly))
            .shown("通年ファイル(1h毎)作成", "毎正時の画像を日付と時刻付きの名前で保存日数の間残します");
        page("180REVERSE", StoredForm::Flag, p(&CameraPage::turn180))
            .shown("180度回転", "取得した画像を180度回転します (天井に付けたカメラなど)");
        page("KEEPDAYS", StoredForm::Clamped, p(&CameraPage::keep_days), {}, 0, 0, max_keep_days)
            .shown("保存日数", "通年ファイルと日付付きの動画を残す日数", {means("0", "無期限")});
        page("TIMELAPSE", StoredForm::Flag, p(&CameraPage::timelapse))
            .shown("タイムラプス", "前日の画像から動画(mp4)を作成します");
        // Clamping to 1 up to image_sizes matters beyond this row: the default of TL_NAME uses the
        // result to pick an output size.
        page("TL_SIZE", StoredForm::Clamped, p(&CameraPage::film_size), {}, 2, 1, image_sizes)
            .shown("サイズ", "動画にする出力サイズ (そのサイズの「作成」が必要です)");
        page("TL_FPS", StoredForm::Clamped, p(&CameraPage::film_fps), {}, 24, 1, max_film_fps)
            .shown("fps", "動画の1秒あたりのコマ数");
        page("TL_HOUR", StoredForm::Clamped, p(&CameraPage::film_hour), {}, 0, 0, 23)
            .shown("作成時刻", "前日分の動画をこの時の05分に作成します");
        // The chosen size's file name + "_day": beside "image1m.jpg" its film "image1m_day.mp4".
        page.derived("TL_NAME", p(&CameraPage::film_name), [n](const Settings& s) {
                // Runs during a load, when FILENAME and TL_SIZE of this page are already filled
                // in. With TL_SIZE 2 and the name "garden" for that size, the default is
                // "garden_day".
                return s.page(n).size(s.page(n).film_size).name + QStringLiteral("_day");
            })
            .shown("名前", "動画のファイル名 (.mp4 が付きます。既定は動画にするサイズのファイル名 + _day)")
            .names_entry();
        page("CERTPIN", StoredForm::Text, p(&CameraPage::cert_pin))
            .shown("証明書", "初回取得で記録したカメラの証明書の鍵 (Picwellが記録します。ca-verified: システムのCAで確認)");
        page("MASK", StoredForm::Text, p(&CameraPage::mask))
            .shown("マスク", "公開しない部分: カメラ画像の%で x,y,幅,高さ を ; で区切って最大8個 (空欄: なし)");
        page("MASK_STYLE", StoredForm::Choice, p(&CameraPage::mask_style), {}, 0, 0, 1)
            .shown("マスクの塗り方", "マスクした部分の塗り方", {means("0", "黒塗り"), means("1", "モザイク")});
        page("DAYLIGHT", StoredForm::Flag, p(&CameraPage::daylight))
            .shown("昼間だけ取得", "日の出前から日の入り後までだけ取得します ([SITE] の緯度・経度が必要です)",
                   {means("0", "常に取得"), means("1", "日の出前～日の入り後だけ")});
        page("SUN_BEFORE", StoredForm::Clamped, p(&CameraPage::sun_before), {}, 30, 0, max_sun_minutes)
            .shown("日の出前(分)", "昼間だけ取得するとき、日の出の何分前から取得するか");
        page("SUN_AFTER", StoredForm::Clamped, p(&CameraPage::sun_after), {}, 30, 0, max_sun_minutes)
            .shown("日の入り後(分)", "昼間だけ取得するとき、日の入りの何分後まで取得するか");
    }
    const Add storage{values, QStringLiteral("STORAGE")};
    // Integer values are taken without limits, so zero and negative numbers stay as stored and
    // keep their meaning of no check.
    storage("MINFREE_MB", StoredForm::Integer, [](Settings& s) { return ValueRef(&s.storage.min_free_mb); }, {}, 100)
        .shown("必要な空き容量(MB)", "記録フォルダの空きがこれより少ないと毎正時・通年ファイルを作りません (0以下: 確認しない)");
    storage("IMAGE_MEMORY_MB", StoredForm::Integer, [](Settings& s) { return ValueRef(&s.storage.image_memory_mb); },
            {}, 512)
        .shown("画像処理のメモリ(MB)", "すべての画像処理が同時に使うメモリの上限 (64～16384 に収めて使います)");
    const Add monitor{values, QStringLiteral("MONITOR")};
    // There is only one MonitorSettings, so the member alone is captured.
    const auto m = [](auto member) { return [member](Settings& s) { return ValueRef(&(s.monitor.*member)); }; };
    monitor("STATUS_ADDR", StoredForm::Text, m(&MonitorSettings::status_address), QStringLiteral("127.0.0.1"))
        .shown("アドレス", "状態ページを開くアドレス (127.0.0.1 以外ではパスワードが必要です)");
    monitor("STATUS_PORT", StoredForm::Clamped, m(&MonitorSettings::status_port), {}, 8089, 0, 65535)
        .shown("ポート", "状態ページのポート", {means("0", "状態ページなし")});
    // Handled like the FTP passwords when read and saved, but its notes carry target 0.
    monitor("STATUS_PASS", StoredForm::Password, m(&MonitorSettings::status_password))
        .shown("パスワード", "状態ページのパスワード (ユーザー名 picwell。空欄: ログインなし)");
    monitor("STATUS_TLS", StoredForm::Flag, m(&MonitorSettings::status_tls))
        .shown("TLS (https)", "状態ページと設定ページをhttpsで開きます (証明書は設定ファイルの横に作ります)");
    monitor("ALERT_MINUTES", StoredForm::Clamped, m(&MonitorSettings::alert_minutes), {}, 5, 1, max_alert_minutes)
        .shown("連続失敗(分)", "この分数続けて失敗したカメラとFTP先を異常とします");
    monitor("OFFLINE_MINUTES", StoredForm::Clamped, m(&MonitorSettings::offline_minutes), {}, 10, 0,
            max_alert_minutes)
        .shown("オフライン表示(分)", "この分数取得できないカメラの公開画像に「オフライン」と描き込みます",
               {means("0", "しない")});
    monitor("WEBHOOK", StoredForm::Text, m(&MonitorSettings::webhook))
        .shown("Webhook", "状態が変わるたびにJSONをPOSTするURL (空欄: 送らない)");
    monitor("MAIL_URL", StoredForm::Text, m(&MonitorSettings::mail_url))
        .shown("メールURL", "通知メールのサーバー smtp://ホスト:ポート または smtps://ホスト:ポート (空欄: 送らない)");
    monitor("MAIL_FROM", StoredForm::Text, m(&MonitorSettings::mail_from)).shown("差出人", "通知メールの差出人アドレス");
    monitor("MAIL_TO", StoredForm::Text, m(&MonitorSettings::mail_to))
        .shown("宛先", "通知メールの宛先 (複数は \",\" で区切ります)");
    monitor("MAIL_ID", StoredForm::Text, m(&MonitorSettings::mail_user))
        .shown("ID", "メールサーバーにログインするユーザー名 (空欄: ログインしない)");
    monitor("MAIL_PASS", StoredForm::Password, m(&MonitorSettings::mail_password))
        .shown("PASS", "メールサーバーにログインするパスワード (保存形式で保存します)");
    monitor("NAME", StoredForm::Text, m(&MonitorSettings::instance))
        .shown("名前", "状態ページと通知に出す名前 (空欄: ホスト名。設定ファイルが imgrelay.ini 以外ならその名前も)");
    const Add site{values, QStringLiteral("SITE")};
    // Latitude and longitude stay texts, so an empty one can stand for a place that is not set,
    // which a number could not tell from 0 degrees.
    site("LAT", StoredForm::Text, [](Settings& s) { return ValueRef(&s.site.latitude); })
        .shown("緯度", "カメラの場所の緯度 (度、小数可。北が正、例 35.6812。空欄: 未設定)")
        .in_degrees(90);
    site("LON", StoredForm::Text, [](Settings& s) { return ValueRef(&s.site.longitude); })
        .shown("経度", "カメラの場所の経度 (度、小数可。東が正、例 139.7671。空欄: 未設定)")
        .in_degrees(180);
    return values;
}

// The FTP target of a value of a section "PAGE<N>_FTP"; 0 for the monitoring passwords.
int target_of(const SettingValue& v)
{
    // Takes the one character after "PAGE": "PAGE3_FTP" gives 3. A page number of two digits would
    // be cut to its first.
    return v.section.startsWith(u"PAGE") ? v.section.mid(4, 1).toInt() : 0;
}

// How a password's note names it: "[1]FTP " for target 1, "[監視] 状態ページの" and
// "[監視] メールの" for the monitoring ones.
QString password_tag(const SettingValue& v)
{
    if (const int target = target_of(v); target > 0) {
        return QStringLiteral("[%1]FTP ").arg(target);
    }
    // Only two password rows lie outside the FTP sections, so whatever is not MAIL_PASS is the one
    // of the status page. A third one would need its own case here.
    return v.key == u"MAIL_PASS" ? QStringLiteral("[監視] メールの") : QStringLiteral("[監視] 状態ページの");
}

// How a note about a password written by hand names it: "[1]FTP パスワード", "[監視] STATUS_PASS".
QString plain_password_tag(const SettingValue& v)
{
    if (const int target = target_of(v); target > 0) {
        return QStringLiteral("[%1]FTP パスワード").arg(target);
    }
    // The key itself is shown because that is what someone editing the file by hand sees.
    return QStringLiteral("[監視] ") + v.key + u' ';
}

// How a refused value is named: its password's tag, or "[設定] PAGE1.CAPTION " for any other.
QString refused_tag(const SettingValue& v)
{
    if (v.form == StoredForm::Password) {
        return password_tag(v) + QStringLiteral("パスワード");
    }
    return QStringLiteral("[設定] %1.%2 ").arg(v.section, v.key);
}

bool is_profile_blank(QChar c)
{
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f';
}

// A read takes the blanks off a value's ends and then one pair of quotes around it: a text
// that has either is written within double quotes, and comes back whole.
QString quoted_where_needed(const QString& text)
{
    // front and back need at least one character, so the empty text leaves before them.
    if (text.isEmpty()) {
        return text;
    }
    const QChar first = text.front();
    const QChar last = text.back();
    // A single quote character on its own is not a pair, hence the length test. The text 'a' in
    // single quotes counts as one and gets double quotes around it, of which a read removes only
    // the outer pair. A text that starts with one kind of quote and ends with the other is left
    // alone.
    const bool in_quotes = text.size() >= 2 && (first == u'"' || first == u'\'') && last == first;
    if (is_profile_blank(first) || is_profile_blank(last) || in_quotes) {
        return u'"' + text + u'"';
    }
    return text;
}

// The value as a load gives it; `stored` is the file's text, or nullptr for an absent value.
void read_value(const SettingValue& v, const ProfileFile& file, Settings& s, QList<SettingsNote>* notes)
{
    const auto text = [&](const QString& fallback) { return file.read(v.section, v.key, fallback); };
    // An absent value arrives as an empty text, and profile_int is given the row's default to fall
    // back on.
    const auto integer = [&] { return profile_int(text(QString()), v.default_int); };
    // The form decides which pointer type is taken out below. A row whose member has a different
    // type makes std::get throw std::bad_variant_access, and as the default constructor reads
    // every row too, this shows as soon as a Settings is made.
    const ValueRef ref = v.ref(s);
    switch (v.form) {
    case StoredForm::Integer:
        *std::get<int*>(ref) = integer();
        break;
    // A number outside the range becomes the nearest limit: TL_HOUR 30 is read as 23 and -4 as 0.
    case StoredForm::Clamped:
        *std::get<int*>(ref) = std::clamp(integer(), v.min, v.max);
        break;
    case StoredForm::Choice: {
        // Unlike a clamped number, a position outside the list becomes the default, because the
        // nearest item would be an unrelated choice. PROTOCOL 5 is read as 0, not as 2.
        const int index = integer();
        set_choice(ref, index >= 0 && index <= v.max ? index : v.default_int);
        break;
    }
    // Any number but 0 switches the flag on; a stored 2 is read as on and saved as "1".
    case StoredForm::Flag:
        *std::get<bool*>(ref) = integer() != 0;
        break;
    // A derived default is worked out before the file is asked, so its function runs even when the
    // value is present.
    case StoredForm::Text:
        *std::get<QString*>(ref) = text(v.derived_default ? v.derived_default(s) : v.default_text);
        break;
    // The row's limits are not applied here: a stored width of 1500 stays 1500.
    case StoredForm::NumberText:
        *std::get<QString*>(ref) = QString::number(integer());
        break;
    case StoredForm::BaseSecond: {
        // A text that is no second from 0 to 59 leaves the list without a selection, which is
        // saved as an empty value.
        const int index = base_second_index(text(v.default_text));
        *std::get<int*>(ref) = index >= 0 && index < base_seconds ? index : -1;
        break;
    }
    case StoredForm::Interval: {
        // 0 stands for the mode "画像取得直後"; its interval field then shows 2.
        const int minutes = integer();
        // A stored 15 gives interval mode with "15" in the field. A stored 0 gives the other mode,
        // and the 2 in the field is never written while that mode stays on.
        UploadInterval& interval = *std::get<UploadInterval*>(ref);
        interval.after_capture = minutes == 0;
        interval.minutes = QString::number(minutes == 0 ? 2 : minutes);
        break;
    }
    case StoredForm::Password: {
        const QString value = text(QString());
        StoredPassword& out = *std::get<StoredPassword*>(ref);
        // Clears the unreadable mark and the old text first, so nothing is left over from an
        // earlier content of this member. The file's text is then kept as it is, since stored_text
        // compares against it later.
        out = {};
        out.stored = value;
        if (!in_stored_form(value)) {
            // Written by hand: the password itself, stored in its form at the next save.
            out.text = value;
            // Callers that pass no list, such as the default constructor, get the same values
            // without notes.
            if (notes) {
                const QString then = storable_password(value)
                                         ? QStringLiteral("次の保存で保存形式にします")
                                         : QStringLiteral("保存形式にできない文字を含むため平文のまま残します");
                notes->append({target_of(v), plain_password_tag(v) + QStringLiteral("を平文で読みました (%1)").arg(then),
                               true});
            }
            break;
        }
        // On failure the text is left empty and the mark is set. That mark is what keeps a later
        // save from replacing the file's password with an empty one.
        const std::optional<QString> password = decode_pass_exactly(value);
        out.text = password.value_or(QString());
        out.unreadable = !password;
        if (!password && notes) {
            notes->append({target_of(v), password_tag(v) + QStringLiteral("パスワードを読み込めません")});
        }
        break;
    }
    }
}

// The value's stored text; nullopt: the file keeps what it holds.
std::optional<QString> stored_text(const SettingValue& v, Settings& s, const NoteSink& note)
{
    // Returns a pointer into the given Settings, which is why the parameter is not const although
    // nothing is changed through it.
    const ValueRef ref = v.ref(s);
    switch (v.form) {
    case StoredForm::Integer:
    case StoredForm::Clamped:
        return QString::number(*std::get<int*>(ref));
    case StoredForm::Choice:
        // A list without a selection holds -1, which is saved as position 0.
        return QString::number(std::max(choice_of(ref), 0));
    case StoredForm::Flag:
        return flag_text(*std::get<bool*>(ref));
    case StoredForm::Text:
        return quoted_where_needed(*std::get<QString*>(ref));
    case StoredForm::NumberText:
        // field_to_int throws ConversionError when the field holds no whole number; stored_texts
        // catches it.
        return QString::number(field_to_int(*std::get<QString*>(ref)));
    case StoredForm::BaseSecond: {
        const int index = *std::get<int*>(ref);
        // Always two digits, so 5 becomes "05". No selection becomes an empty text.
        return index < 0 ? QString() : QStringLiteral("%1").arg(index, 2, 10, QLatin1Char('0'));
    }
    case StoredForm::Interval: {
        const UploadInterval& interval = *std::get<UploadInterval*>(ref);
        // The minutes are converted only in interval mode, so a bad text in that field cannot stop
        // a save while uploads follow the capture.
        return interval.after_capture ? QStringLiteral("0") : QString::number(field_to_int(interval.minutes));
    }
    case StoredForm::Password: {
        // A password the file cannot give back exactly is not written: the file keeps the one
        // it holds (refused where it was typed; or unreadable at the load and not typed anew).
        const StoredPassword& password = *std::get<StoredPassword*>(ref);
        // Comes before the other tests because the text is empty in this case and would otherwise
        // be encoded as if it were a new password.
        if (password.unreadable) {
            return std::nullopt;
        }
        // Decoding the old stored text again shows whether the password was edited. If it was, the
        // comparison fails and the new text goes on to be encoded.
        if (in_stored_form(password.stored) && decode_pass_exactly(password.stored) == password.text) {
            return password.stored;  // unchanged: the same text as before, filler digits and all
        }
        if (!storable_password(password.text)) {
            // No note here, because the load has already reported this password. The note below is
            // for one that was typed since.
            if (password.text == password.stored) {
                return std::nullopt;  // written by hand with no stored form: it stays as it was, as said at the load
            }
            if (note) {
                note({target_of(v), password_tag(v) + QStringLiteral("パスワードは保存できない文字を含むため保存しませんでした")});
            }
            return std::nullopt;
        }
        return encode_pass(password.text);
    }
    }
    // Reached only if a form has no case above.
    return std::nullopt;
}

// A line break would end the value and start a new line; a NUL makes the file no text.
bool has_control(const QString& text)
{
    return text.contains(u'\n') || text.contains(u'\r') || text.contains(QChar(u'\0'));
}

// A value as a save writes it, and what a read of the file must give back for it.
struct Written {
    // Points into the table, which never changes once built. save_settings uses the same pointer
    // to identify refused values.
    const SettingValue* value;
    // Text and read_back differ only for texts that need quotes: a caption with a leading blank is
    // written as " cam" within double quotes, while read_back is the bare text with its blank.
    QString text;
    QString read_back;
};

// The stored texts of every value in the table's order, up to a number field that is not a
// whole number: its ConversionError goes to `stop`.
std::vector<Written> stored_texts(const Settings& settings, const NoteSink& note, std::exception_ptr& stop)
{
    // The table's references are to a model it may write; a save only reads through them.
    Settings& s = const_cast<Settings&>(settings);
    std::vector<Written> written;
    try {
        for (const SettingValue& v : settings_values()) {
            // Values without a stored text get no entry, so nothing is written for them and the
            // file's own line stays.
            if (std::optional<QString> text = stored_text(v, s, note)) {
                // Has to be taken before the text is moved into the entry on the next line.
                QString read_back = v.form == StoredForm::Text ? *std::get<QString*>(v.ref(s)) : *text;
                written.push_back({&v, std::move(*text), std::move(read_back)});
            }
        }
    } catch (const ConversionError&) {
        // Kept for the caller instead of thrown, so that the entries collected so far can still be
        // written. Exceptions of other types pass straight through.
        stop = std::current_exception();
    }
    return written;
}

}  // namespace

// A list position held as an int or as the list's enum.
int choice_of(const ValueRef& ref)
{
    return std::visit(
        [](auto* p) -> int {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>) {
                return static_cast<int>(*p);
            } else {
                // Pointers to other types, bool included, have no list position and give 0.
                return 0;
            }
        },
        ref);
}

// Stores the index unchecked; read_value tests it against the row's range first. For a member that
// is neither an int nor an enum it does nothing.
void set_choice(const ValueRef& ref, int index)
{
    std::visit(
        [index](auto* p) {
            using T = std::remove_pointer_t<decltype(p)>;
            if constexpr (std::is_same_v<T, int> || std::is_enum_v<T>) {
                *p = static_cast<T>(index);
            }
        },
        ref);
}

const std::vector<SettingValue>& settings_values()
{
    // Built on the first call and constant from then on, so pointers to its elements, as given by
    // setting_value, stay valid.
    static const std::vector<SettingValue> values = build_values();
    return values;
}

const SettingValue* setting_value(const QString& section, const QString& key)
{
    // Section and key must match exactly, including upper and lower case. The walk is linear, and
    // nullptr means that no row has this pair.
    for (const SettingValue& v : settings_values()) {
        if (v.section == section && v.key == key) {
            return &v;
        }
    }
    return nullptr;
}

// Defaults come from reading an empty file, so the table is the only place that states them and a
// new Settings equals a load of an absent file.
Settings::Settings() : Settings(read_settings(ProfileFile())) {}

Settings Settings::defaults()
{
    return Settings();
}

Settings read_settings(const ProfileFile& file, QList<SettingsNote>* notes)
{
    if (notes && file.is_utf8() && !file.has_bom()) {
        notes->append({0, QStringLiteral("設定ファイルをUTF-8 (BOMなし) として読みました"), true});
    }
    // The Unread constructor is needed here: the default one calls this function and would recurse
    // without end.
    Settings s{Settings::Unread{}};
    // Must follow the table's order, since TL_NAME takes its default from the FILENAME and TL_SIZE
    // read just before.
    for (const SettingValue& v : settings_values()) {
        read_value(v, file, s, notes);
    }
    return s;
}

Settings load_settings(const QString& path, QList<SettingsNote>* notes)
{
    // An absent file reads as empty: every value takes its default, and nothing is created.
    return read_settings(ProfileFile::load(path), notes);
}

// Changes only the given ProfileFile in memory and saves nothing to disk. It writes each text as
// it is, without the read-back test that save_settings makes.
void write_settings(const Settings& settings, ProfileFile& file, const NoteSink& note)
{
    std::exception_ptr stop;
    // All texts are collected before the first write, so stop is already set, if at all, when the
    // loop begins.
    for (const Written& w : stored_texts(settings, note, stop)) {
        file.write(w.value->section, w.value->key, w.text);
    }
    if (stop) {
        std::rethrow_exception(stop);
    }
}

void save_settings(const Settings& settings, const QString& path, const NoteSink& note)
{
    // Stays untouched as the starting point of each turn below, and tells which keys the file
    // already had.
    const ProfileFile original = ProfileFile::load_for_update(path);
    std::exception_ptr stop;
    const std::vector<Written> written = stored_texts(settings, note, stop);
    // The encoding follows from the file as written (the old text of a changed value counts
    // no more), and what it cannot give back whole is left out; leaving a value out can only
    // make the file take Shift-JIS, whose text is never longer, so this ends after a few turns.
    std::set<const SettingValue*> refused;
    // A refused value keeps the file's line; where it has none, the value a load of the file
    // gives is written, so that the next save of what a load gives changes nothing.
    std::optional<Settings> as_read;
    ProfileFile file;
    // Runs until a turn refuses nothing new. Each further turn needs at least one more refused
    // value, and refused values are never taken back, so the number of turns is limited by the
    // number of values.
    for (bool again = true; again;) {
        again = false;
        // Starting over from the original removes whatever a value refused in the last turn had
        // written.
        file = original;
        for (const Written& w : written) {
            if (!refused.contains(w.value)) {
                file.write(w.value->section, w.value->key, w.text);
            } else if (!original.has_key(w.value->section, w.value->key)) {
                // Read at most once, and only when a refused value has no line in the file. With
                // no CAPTION line for page 1, a refused caption leads to the default ライブカメラ(1)
                // being written.
                if (!as_read) {
                    as_read = read_settings(original);
                }
                // The empty sink keeps this substitute from producing notes of its own.
                if (const std::optional<QString> text = stored_text(*w.value, *as_read, {})) {
                    file.write(w.value->section, w.value->key, *text);
                }
            }
        }
        // Must come before the test below, which has to see the texts in the encoding the file
        // will be saved in.
        file.prefer_sjis();
        for (const Written& w : written) {
            // Compares with read_back and not with the written text, since a read removes the
            // quotes that quoted_where_needed added.
            if (!refused.contains(w.value) && (has_control(w.read_back) ||
                                               file.read(w.value->section, w.value->key, QString()) != w.read_back)) {
                refused.insert(w.value);
                again = true;
            }
        }
    }
    // Reported only after the last turn, so each refused value gives one note however many turns
    // were needed.
    if (note) {
        for (const Written& w : written) {
            if (refused.contains(w.value)) {
                // Only a refused password carries its FTP target's number; other values are named
                // by section and key and use 0.
                note({w.value->form == StoredForm::Password ? target_of(*w.value) : 0,
                      refused_tag(*w.value) + (has_control(w.read_back)
                                                   ? QStringLiteral("は改行または制御文字を含むため保存しませんでした")
                                                   : QStringLiteral("は長すぎるため保存しませんでした"))});
            }
        }
    }
    // On a bad field the values before it are saved; it and those after keep their old ones.
    file.save(path);
    // Looked at only after the turns are over, when the encoding is settled.
    if (file.has_bom() && note) {
        note({0, QStringLiteral("[設定] Shift-JISで表せない文字があるためUTF-8で保存しました")});
    }
    // Thrown last, so the good values are on disk and the notes are delivered before the caller
    // learns of the bad field.
    if (stop) {
        std::rethrow_exception(stop);
    }
}

void store_learnt_value(const QString& path, const QString& section, const QString& key, const QString& value)
{
    // Only this one line changes: the file keeps its character set and every other byte.
    ProfileFile file = ProfileFile::load_for_update(path);
    // Works on the file as it is on disk and not on a Settings object, so edits that are not saved
    // yet do not get written along with it.
    file.write(section, key, value);
    file.save(path);
}

}  // namespace picwell
