#include "upload/ftp_reason.h"

#include "platform/log_text.h"
#include "platform/library_words.h"
#include "settings/sjis.h"

#include <cstring>

namespace picwell {

namespace {

bool is_error_reply(const QByteArray& line)
{
    return line.size() >= 3 && (line[0] == '4' || line[0] == '5');
}

QString with_detail(const QString& text, const QString& detail)
{
    return text + QStringLiteral(" (") + detail + QLatin1Char(')');
}

// The system's words when it gave an error, else libcurl's (which may quote the server).
QString detail_of(CURLcode code, int os_errno, const QByteArray& curl_detail = {})
{
    if (os_errno != 0) {
        return system_words(os_errno);
    }
    return curl_detail.isEmpty() ? curl_words(code)
                                 : cut_outside_text(QString::fromUtf8(curl_detail));
}

QString curl_reason(CURLcode code, int os_errno);

// The failures of TLS, SSH and the remote names first, with libcurl's words for them.
QString detailed_reason(CURLcode code, int os_errno, const QByteArray& curl_detail)
{
    switch (code) {
    case CURLE_PEER_FAILED_VERIFICATION:
        return with_detail(QStringLiteral("サーバーの証明書またはホスト鍵を確認できません"), detail_of(code, 0, curl_detail));
    case CURLE_SSL_CONNECT_ERROR:
        return with_detail(QStringLiteral("TLSで接続できません"), detail_of(code, 0, curl_detail));
    case CURLE_USE_SSL_FAILED:
        return with_detail(QStringLiteral("サーバーがTLSに対応していません"), detail_of(code, 0, curl_detail));
    case CURLE_SSH:
        return with_detail(QStringLiteral("SSHの処理に失敗しました"), detail_of(code, 0, curl_detail));
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return with_detail(QStringLiteral("フォルダまたはファイルがありません"), detail_of(code, 0, curl_detail));
    case CURLE_REMOTE_ACCESS_DENIED:
        return with_detail(QStringLiteral("アクセスが拒否されました"), detail_of(code, 0, curl_detail));
    case CURLE_QUOTE_ERROR:
        return with_detail(QStringLiteral("名前の変更が拒否されました"), detail_of(code, 0, curl_detail));
    case CURLE_LOGIN_DENIED:
        return with_detail(QStringLiteral("ログインできません"), detail_of(code, 0, curl_detail));
    default:
        return curl_reason(code, os_errno);
    }
}

QString curl_reason(CURLcode code, int os_errno)
{
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return with_detail(QStringLiteral("接続できません"), detail_of(code, os_errno));
    case CURLE_COULDNT_RESOLVE_HOST:
        return with_detail(QStringLiteral("サーバー名を解決できません"), detail_of(code, 0));
    case CURLE_OPERATION_TIMEDOUT:
        return with_detail(QStringLiteral("応答がありません"), detail_of(code, 0));
    case CURLE_LOGIN_DENIED:
        return with_detail(QStringLiteral("ログインできません"), detail_of(code, 0));
    case CURLE_READ_ERROR:
    case CURLE_ABORTED_BY_CALLBACK:
        return with_detail(QStringLiteral("ファイルを読めません"), detail_of(code, 0));
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        return with_detail(QStringLiteral("サーバーの応答が正しくありません"), detail_of(code, 0));
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
    case CURLE_UPLOAD_FAILED:
        return with_detail(QStringLiteral("接続が切れました"), detail_of(code, os_errno));
    default:
        return with_detail(QStringLiteral("FTPの処理に失敗しました"), detail_of(code, os_errno));
    }
}

} // namespace

QString failure_reason(CURLcode code, const QByteArray& last_reply, int os_errno, const QByteArray& password,
                       const QByteArray& detail)
{
    // Masked on the text as it came; the log escapes its control characters afterwards. The
    // password goes out in UTF-8, and a Shift_JIS server's reply has been read as Shift_JIS:
    // an echo of it there shows as the password's bytes read that way.
    const auto masked = [&password](const QString& text) {
        return mask_secret(mask_secret(text, QString::fromUtf8(password)), from_sjis(password));
    };
    if (!is_error_reply(last_reply)) {
        return masked(detailed_reason(code, os_errno, detail));
    }
    QByteArray line = last_reply;
    if (!password.isEmpty()) {
        line.replace(password, "****");
    }
    const QString reply = cut_outside_text(masked(QString::fromUtf8(line)));
    // A refused login says so, with the server's own words ("530 Login incorrect.").
    return code == CURLE_LOGIN_DENIED ? with_detail(QStringLiteral("ログインできません"), reply) : reply;
}

QString missing_folder_hint()
{
    return QStringLiteral(" (サーバーにフォルダがありません。作成するか「フォルダ作成」を有効に)");
}

QString wait_text(const FtpWait& wait)
{
    switch (wait.kind) {
    case FtpWaitKind::connect:
        return QStringLiteral("接続");
    case FtpWaitKind::greeting:
        return QStringLiteral("接続応答");
    case FtpWaitKind::ssh:
        return QStringLiteral("SSH応答");
    case FtpWaitKind::reply:
        return QString::fromLatin1(wait.command) + QStringLiteral("応答");
    case FtpWaitKind::data:
        return QStringLiteral("データ転送");
    case FtpWaitKind::completion:
        return QStringLiteral("転送完了応答");
    }
    return {};
}

QString limit_reason(const FtpWait& what, int ms)
{
    const QString seconds = QString::number(ms / 1000.0) + QStringLiteral("秒");
    if (what.kind == FtpWaitKind::connect) {
        return with_detail(QStringLiteral("接続できません"), QStringLiteral("時間切れ ") + seconds);
    }
    return with_detail(QStringLiteral("応答がありません"), wait_text(what) + QLatin1Char(' ') + seconds);
}

QString unreadable_reason(const QString& detail)
{
    const QString text = QStringLiteral("ファイルを読めません");
    return detail.isEmpty() ? text : with_detail(text, detail);
}

QString server_key_mismatch_reason(const QString& recorded, const QString& seen)
{
    return QStringLiteral("サーバーの鍵が記録と違います (記録: %1, 今回: %2)").arg(recorded, seen) +
           QStringLiteral(" (新しい証明書・鍵を信用する場合はFTPタブの「クリア」で記録を消してください)");
}

QString unknown_host_reason(const QByteArray& host, int port, const QString& pin)
{
    return QStringLiteral("ホスト鍵が ~/.ssh/known_hosts にありません (SHA256:%1)。"
                          "ssh-keyscan -p %2 %3 >> ~/.ssh/known_hosts で登録するか、"
                          "「サーバー証明書/ホスト鍵を確認する」を外して初回接続の鍵を記録してください")
        .arg(pin, QString::number(port), QString::fromLatin1(host));
}

QString changed_host_reason(const QString& pin)
{
    return QStringLiteral("ホスト鍵が ~/.ssh/known_hosts の記録と違います (SHA256:%1)").arg(pin);
}

QString key_unreadable_reason(const QString& path, const QString& detail)
{
    return with_detail(QStringLiteral("鍵ファイル %1 を読めません").arg(path), detail);
}

QString key_exposed_reason(const QString& path)
{
    return QStringLiteral("鍵ファイル %1 は所有者以外も読み書きできます (chmod 600 にしてください)").arg(path);
}

QString charset_reason()
{
    return QStringLiteral("Shift_JISで表せない文字を含む名前です");
}

QString server_text_reason()
{
    return QStringLiteral("サーバーの指定が正しくありません (ホスト名[:ポート]のみ)");
}

QString login_text_reason()
{
    return QStringLiteral("IDまたはパスワードに改行があります");
}

QString folder_text_reason()
{
    return QStringLiteral("フォルダ名に改行があります");
}

QString name_text_reason()
{
    return QStringLiteral("ファイル名が空か改行を含みます");
}

} // namespace picwell
