#include "main/settings_command.h"

#include "platform/errors.h"
#include "settings/setting_input.h"
#include "settings/settings_model.h"
#include "settings/settings_reference.h"
#include "settings/settings_source.h"
#include "station/settings_location.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <optional>

#include <termios.h>
#include <unistd.h>

namespace picwell {

namespace {

void say(const QString& text)
{
    std::fprintf(stderr, "picwell: %s\n", text.toUtf8().constData());
}

// --- reading a password ----------------------------------------------------------------

// The terminal's settings while its echo is off, for a signal that ends the program then.
struct termios saved_terminal {};

extern "C" void restore_terminal_and_end(int number)
{
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_terminal);
    [[maybe_unused]] const ssize_t n = ::write(STDERR_FILENO, "\n", 1);
    std::signal(number, SIG_DFL);
    std::raise(number);
}

// One line of stdin without its line end; nothing at the end of input before any byte.
std::optional<QByteArray> read_line()
{
    QByteArray line;
    char c = 0;
    ssize_t n = 0;
    bool any = false;
    while ((n = ::read(STDIN_FILENO, &c, 1)) == 1 || (n < 0 && errno == EINTR)) {
        if (n < 0) {
            continue;
        }
        any = true;
        if (c == '\n') {
            break;
        }
        line += c;
    }
    if (!any) {
        return std::nullopt;
    }
    if (line.endsWith('\r')) {
        line.chop(1);
    }
    return line;
}

// A line typed at the terminal without echo, after `prompt` on stderr.
std::optional<QByteArray> read_hidden(const QString& prompt)
{
    struct termios quiet {};
    const bool echo_off = ::tcgetattr(STDIN_FILENO, &saved_terminal) == 0;
    if (echo_off) {
        quiet = saved_terminal;
        quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        quiet.c_lflag |= ECHONL;
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(number, restore_terminal_and_end);
        }
        // Before the prompt: nothing typed after it may show.
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    }
    std::fputs(prompt.toUtf8().constData(), stderr);
    std::fflush(stderr);
    std::optional<QByteArray> line = read_line();
    if (echo_off) {
        ::tcsetattr(STDIN_FILENO, TCSANOW, &saved_terminal);
        for (const int number : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            std::signal(number, SIG_DFL);
        }
    }
    if (!line) {
        std::fputc('\n', stderr);
    }
    return line;
}

// The password for `name`: typed twice at a terminal, or the first line of stdin when that
// is not a terminal. Nothing, with the reason said, when there is none.
std::optional<QString> read_password(const QString& name)
{
    if (::isatty(STDIN_FILENO) == 0) {
        const std::optional<QByteArray> line = read_line();
        if (!line) {
            say(QStringLiteral("パスワードが入力されていません (標準入力が空です)"));
            return std::nullopt;
        }
        return QString::fromLocal8Bit(*line);
    }
    const std::optional<QByteArray> first = read_hidden(QStringLiteral("%1 の新しいパスワード: ").arg(name));
    if (!first) {
        say(QStringLiteral("パスワードが入力されていません"));
        return std::nullopt;
    }
    const std::optional<QByteArray> again = read_hidden(QStringLiteral("もう一度入力してください: "));
    if (again != first) {
        say(QStringLiteral("パスワードが一致しません"));
        return std::nullopt;
    }
    return QString::fromLocal8Bit(*first);
}

// --- names and values ----------------------------------------------------------------

// "SECTION.KEY" as the table spells it; nullptr (said) when there is no such value.
const SettingValue* named_value(const QString& name, const QString& option)
{
    const qsizetype dot = name.indexOf(QLatin1Char('.'));
    const SettingValue* v = dot > 0 ? find_setting_value(name.left(dot), name.mid(dot + 1)) : nullptr;
    if (v == nullptr) {
        say(QStringLiteral("%1 %2: 設定 %2 はありません (picwell --list-settings で一覧を表示します)").arg(option, name));
    }
    return v;
}

}  // namespace

int list_settings(bool markdown)
{
    const QString text = markdown ? settings_reference_markdown() : settings_reference_text();
    std::fputs(text.toUtf8().constData(), stdout);
    return 0;
}

int change_settings(const QString& path, const QStringList& assignments, const QString& password_key)
{
    // Without a window or an event loop, a signal ends the command as any shell command.
    for (const int number : {SIGINT, SIGTERM, SIGHUP}) {
        std::signal(number, SIG_DFL);
    }

    struct Change {
        const SettingValue* value;
        QString text;
        QString given;
    };
    QList<Change> changes;
    for (const QString& assignment : assignments) {
        const qsizetype equals = assignment.indexOf(QLatin1Char('='));
        if (equals < 0) {
            say(QStringLiteral("--set %1: SECTION.KEY=VALUE の形で指定してください").arg(assignment));
            return 2;
        }
        const SettingValue* v = named_value(assignment.left(equals), QStringLiteral("--set"));
        if (v == nullptr) {
            return 2;
        }
        changes.append({v, assignment.mid(equals + 1), assignment});
    }
    const SettingValue* password_value = nullptr;
    if (!password_key.isEmpty()) {
        password_value = named_value(password_key, QStringLiteral("--set-password"));
        if (password_value == nullptr) {
            return 2;
        }
        if (password_value->form != StoredForm::Password) {
            say(QStringLiteral("--set-password %1: パスワードの設定ではありません (--set を使います)").arg(password_key));
            return 2;
        }
    }

    // One Picwell per settings file: a running one would write its own values over ours.
    const SettingsLock lock(path);
    if (lock.taken()) {
        say(settings_in_use_message(path));
        return 1;
    }
    if (!lock.problem().isEmpty()) {
        say(QStringLiteral("二重起動を防ぐロックファイルを作れません: ") + lock.problem());
    }

    const SettingsSource source = read_settings_source(path);
    if (source.state == SettingsSource::State::Unusable) {
        say(QStringLiteral("設定ファイルを読み込めません: %1 (%2)").arg(path, source.reason));
        return 1;
    }
    QList<SettingsNote> notes;
    // A missing file starts from the defaults; the save below makes it with all of them.
    Settings settings = source.state == SettingsSource::State::Read ? read_settings(source.file, &notes)
                                                                     : Settings::defaults();
    for (const SettingsNote& note : std::as_const(notes)) {
        say(note.text);
    }

    QStringList changed;
    for (const Change& change : std::as_const(changes)) {
        if (const std::optional<QString> error = set_value_text(settings, *change.value, change.text)) {
            say(QStringLiteral("--set %1: %2").arg(change.given, *error));
            return 2;
        }
        changed << change.value->section + QLatin1Char('.') + change.value->key;
    }
    if (password_value != nullptr) {
        const QString name = password_value->section + QLatin1Char('.') + password_value->key;
        const std::optional<QString> password = read_password(name);
        if (!password) {
            return 2;
        }
        if (const std::optional<QString> error = set_password_text(settings, *password_value, *password)) {
            say(QStringLiteral("--set-password %1: %2").arg(name, *error));
            return 2;
        }
        changed << name;
    }

    try {
        save_settings(settings, path, [](const SettingsNote& note) { say(note.text); });
    } catch (const Error& e) {
        say(e.text());
        return 1;
    }
    changed.removeDuplicates();
    std::printf("%s\n", QStringLiteral("設定を保存しました: %1 (%2)")
                            .arg(path, changed.join(QStringLiteral(", ")))
                            .toUtf8()
                            .constData());
    return 0;
}

}  // namespace picwell
