#include "platform/library_words.h"

#include <cerrno>
#include <cstring>

namespace picwell {

namespace {

const char* system_japanese(int e)
{
    switch (e) {
    case ECONNREFUSED:
        return "接続を拒否されました";
    case ETIMEDOUT:
        return "時間切れ";
    case EHOSTUNREACH:
        return "ホストに到達できません";
    case ENETUNREACH:
        return "ネットワークに到達できません";
    case ECONNRESET:
        return "接続がリセットされました";
    case ECONNABORTED:
        return "接続が中断されました";
    case EPIPE:
        return "接続が切れました";
    case ENOENT:
        return "ファイルまたはフォルダがありません";
    case EACCES:
        return "アクセス権がありません";
    case EPERM:
        return "操作が許可されていません";
    case ENOSPC:
        return "ディスクの空きがありません";
    case EROFS:
        return "読み取り専用のファイルシステムです";
    case EISDIR:
        return "フォルダです";
    case ENOTDIR:
        return "フォルダではありません";
    case EADDRINUSE:
        return "アドレスは使用中です";
    case EADDRNOTAVAIL:
        return "アドレスを割り当てられません";
    case ENOMEM:
        return "メモリが足りません";
    default:
        return nullptr;
    }
}

const char* curl_japanese(CURLcode code)
{
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return "対応していないプロトコルです";
    case CURLE_URL_MALFORMAT:
        return "URLの形式が正しくありません";
    case CURLE_COULDNT_RESOLVE_HOST:
        return "ホスト名を解決できません";
    case CURLE_COULDNT_CONNECT:
        return "サーバーに接続できません";
    case CURLE_WEIRD_SERVER_REPLY:
        return "サーバーの応答が正しくありません";
    case CURLE_REMOTE_ACCESS_DENIED:
        return "アクセスが拒否されました";
    case CURLE_PARTIAL_FILE:
        return "転送が途中で終わりました";
    case CURLE_HTTP_RETURNED_ERROR:
        return "HTTPのエラーが返りました";
    case CURLE_WRITE_ERROR:
        return "書き込みに失敗しました";
    case CURLE_UPLOAD_FAILED:
        return "アップロードに失敗しました";
    case CURLE_READ_ERROR:
        return "読み込みに失敗しました";
    case CURLE_OPERATION_TIMEDOUT:
        return "時間切れ";
    case CURLE_ABORTED_BY_CALLBACK:
        return "中止しました";
    case CURLE_TOO_MANY_REDIRECTS:
        return "転送指示が多すぎます";
    case CURLE_GOT_NOTHING:
        return "サーバーから何も返りませんでした";
    case CURLE_SEND_ERROR:
        return "送信に失敗しました";
    case CURLE_RECV_ERROR:
        return "受信に失敗しました";
    case CURLE_SSL_CONNECT_ERROR:
        return "TLSの接続に失敗しました";
    case CURLE_PEER_FAILED_VERIFICATION:
        return "証明書を確認できません";
    case CURLE_FILESIZE_EXCEEDED:
        return "大きすぎます";
    case CURLE_USE_SSL_FAILED:
        return "TLSを使えません";
    case CURLE_LOGIN_DENIED:
        return "ログインが拒否されました";
    case CURLE_REMOTE_FILE_NOT_FOUND:
        return "ファイルがありません";
    case CURLE_SSH:
        return "SSHのエラー";
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
        return "公開鍵が記録と違います";
    default:
        return nullptr;
    }
}

} // namespace

QString system_words(int error_number)
{
    const char* name = strerrorname_np(error_number);
    const QString code = name != nullptr ? QString::fromLatin1(name) : QStringLiteral("errno %1").arg(error_number);
    if (const char* words = system_japanese(error_number)) {
        return QStringLiteral("%1 [%2]").arg(QString::fromUtf8(words), code);
    }
    return QStringLiteral("%1 [%2]").arg(QString::fromLocal8Bit(std::strerror(error_number)), code);
}

QString curl_words(CURLcode code)
{
    const char* words = curl_japanese(code);
    return QStringLiteral("%1 [curl %2]")
        .arg(words != nullptr ? QString::fromUtf8(words) : QString::fromUtf8(curl_easy_strerror(code)))
        .arg(static_cast<int>(code));
}

} // namespace picwell
