#include "upload/ftp_reason.h"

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

// The system's words when it gave an error, else libcurl's.
QString detail_of(CURLcode code, int os_errno)
{
    return os_errno != 0 ? QString::fromLocal8Bit(std::strerror(os_errno))
                         : QString::fromLatin1(curl_easy_strerror(code));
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

QString failure_reason(CURLcode code, const QByteArray& last_reply, int os_errno, const QByteArray& password)
{
    if (!is_error_reply(last_reply)) {
        return curl_reason(code, os_errno);
    }
    QByteArray line = last_reply;
    if (!password.isEmpty()) {
        line.replace(password, "****");
    }
    return QString::fromUtf8(line);
}

QString limit_reason(const QString& what, int ms)
{
    const QString seconds = QString::number(ms / 1000.0) + QStringLiteral("秒");
    if (what == QStringLiteral("接続")) {
        return with_detail(QStringLiteral("接続できません"), QStringLiteral("時間切れ ") + seconds);
    }
    return with_detail(QStringLiteral("応答がありません"), what + QLatin1Char(' ') + seconds);
}

QString unreadable_reason(const QString& detail)
{
    const QString text = QStringLiteral("ファイルを読めません");
    return detail.isEmpty() ? text : with_detail(text, detail);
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
