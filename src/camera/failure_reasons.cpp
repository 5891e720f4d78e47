#include "camera/failure_reasons.h"

#include "platform/log_text.h"
#include "platform/library_words.h"

#include <QDir>
#include <QRegularExpression>

#include <cstring>

namespace picwell {

namespace {

QString status_detail(long status, const QString& content_type)
{
    QString detail = QString::number(status);
    if (!content_type.isEmpty()) {
        detail += QLatin1Char(' ') + cut_outside_text(content_type);
    }
    return detail;
}

// What to do when the camera's new certificate is the right one after all.
QString renew_camera_hint()
{
    return QStringLiteral(" (新しい証明書を信用する場合はカメラタブの「クリア」で記録を消してください)");
}

}  // namespace

QString reason_line(int page, const QString& reason, const QStringList& secrets)
{
    // Masked on the text as it came, before anything changes it: a password holding a line
    // break would no longer match once the break is escaped.
    QString text = reason;
    for (const QString& secret : secrets) {
        text = mask_secret(text, secret);
    }
    // "scheme://user:password@host" → "scheme://host", whatever the password holds up to
    // the last "@" before a blank or line break.
    static const QRegularExpression userinfo(QStringLiteral("([A-Za-z][A-Za-z0-9+.\\-]*://)[^\\s]*@"));
    text.replace(userinfo, QStringLiteral("\\1"));
    return QStringLiteral("[%1]理由: %2").arg(page).arg(log_text(text));
}

QString transfer_reason(CURLcode code, long os_errno)
{
    const QString curl_text = curl_words(code);
    switch (code) {
    case CURLE_COULDNT_CONNECT:
        return QStringLiteral("接続できません (%1)")
            .arg(os_errno != 0 ? system_words(static_cast<int>(os_errno)) : curl_text);
    case CURLE_OPERATION_TIMEDOUT:
        return QStringLiteral("接続できません (%1)").arg(curl_text);
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("カメラのホスト名が見つかりません (%1)").arg(curl_text);
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_URL_MALFORMAT:
        return QStringLiteral("カメラの URL を使えません (%1)").arg(curl_text);
    default:
        return QStringLiteral("カメラから取得できません (%1)").arg(curl_text);
    }
}

QString status_reason(long status)
{
    if (status == 401) {
        return QStringLiteral("認証に失敗しました (401)");
    }
    return QStringLiteral("カメラがエラーを返しました (HTTP %1)").arg(status);
}

QString pin_mismatch_reason(const QString& recorded, const QString& met)
{
    return QStringLiteral("カメラの証明書が記録と違います (記録: %1, 今回: %2)")
               .arg(recorded, met.isEmpty() ? QStringLiteral("不明") : cut_outside_text(met)) +
           renew_camera_hint();
}

QString stall_reason(int stall_ms)
{
    return QStringLiteral("応答がありません (%1秒)").arg(QString::number(stall_ms / 1000.0));
}

QString whole_time_reason(int whole_ms)
{
    return QStringLiteral("カメラからの取得が時間内に終わりません (%1秒)").arg(QString::number(whole_ms / 1000.0));
}

QString ca_trust_lost_reason(const QString& detail)
{
    return QStringLiteral("カメラの証明書を認証局で確認できません (記録: 認証局で確認済み, 今回: %1)")
               .arg(cut_outside_text(detail)) +
           renew_camera_hint();
}

QString redirect_trust_reason(const QString& host, const QString& detail)
{
    return QStringLiteral("転送先 %1 の証明書を認証局で確認できません (%2)")
        .arg(cut_outside_text(host), cut_outside_text(detail));
}

QString redirect_limit_reason(int limit)
{
    return QStringLiteral("カメラの転送指示が多すぎます (%1回超)").arg(limit);
}

QString credentials_control_reason()
{
    return QStringLiteral("URLのユーザー名またはパスワードに制御文字があります");
}

QString not_jpeg_reason(long status, const QString& content_type, qint64 bytes)
{
    if (bytes == 0) {
        return QStringLiteral("カメラの応答が空です (%1)").arg(status_detail(status, content_type));
    }
    return QStringLiteral("カメラの応答がJPEGではありません (%1)").arg(status_detail(status, content_type));
}

QString stream_no_jpeg_reason()
{
    return QStringLiteral("ストリームにJPEGの区切りがありません");
}

QString stream_part_too_large_reason(qint64 max_part)
{
    return QStringLiteral("ストリームのJPEGが大きすぎます (%1 バイト超)").arg(max_part);
}

QString stream_cut_reason()
{
    return QStringLiteral("ストリームがJPEGの途中で終わりました");
}

QString grab_reason(const QString& code_line, const GrabLimits& limits)
{
    const QString code = code_line.section(QLatin1Char(' '), 0, 0);
    // The detail is the camera's or libav's words (a status line's text, an error message).
    const QString detail = cut_outside_text(code_line.section(QLatin1Char(' '), 1).trimmed());
    const auto seconds = [](int ms) { return QString::number(ms / 1000.0); };
    if (code == QLatin1String("auth")) {
        return QStringLiteral("RTSP: 認証に失敗しました");
    }
    if (code == QLatin1String("notrtsp")) {
        return QStringLiteral("RTSP: RTSPの応答ではありません");
    }
    if (code == QLatin1String("keyframe")) {
        return QStringLiteral("RTSPで最初のキーフレームを待つ間に時間切れ");
    }
    if (code == QLatin1String("damaged")) {
        // Pictures with parts missing are never published; the camera or the network loses data.
        return QStringLiteral("RTSP: キーフレームが欠けて届き、時間内に完全な画像が得られません (%1枚)").arg(detail);
    }
    if (code == QLatin1String("stall")) {
        return QStringLiteral("RTSP: 応答がありません (%1秒)").arg(seconds(limits.stall_ms));
    }
    if (code == QLatin1String("connect-time")) {
        return QStringLiteral("RTSP: 接続できません (%1秒で再生開始に至りません)").arg(seconds(limits.connect_ms));
    }
    if (code == QLatin1String("whole")) {
        return whole_time_reason(limits.whole_ms);
    }
    if (code == QLatin1String("connect")) {
        // "errno 111": the system's error, in words.
        bool number = false;
        const int error = detail.startsWith(QLatin1String("errno ")) ? detail.mid(6).toInt(&number) : 0;
        return QStringLiteral("RTSP: 接続できません (%1)").arg(number ? system_words(error) : detail);
    }
    if (code == QLatin1String("tls")) {
        return QStringLiteral("RTSP: TLSで接続できません (%1)").arg(detail);
    }
    if (code == QLatin1String("redirect")) {
        // The place it names would be reached past the certificate check, password and all.
        return QStringLiteral("RTSP: カメラが別の場所へ転送しようとしたため中止しました (rtsps:// では転送に従いません)");
    }
    if (code == QLatin1String("status")) {
        return QStringLiteral("RTSP: カメラがエラーを返しました (RTSP %1)").arg(detail);
    }
    if (code == QLatin1String("ended")) {
        return detail.isEmpty() ? QStringLiteral("RTSP: キーフレームが届く前に映像が終わりました")
                                : QStringLiteral("RTSP: キーフレームが届く前に映像が終わりました (%1)").arg(detail);
    }
    if (code == QLatin1String("novideo")) {
        return QStringLiteral("RTSP: カメラに映像のストリームがありません");
    }
    if (code == QLatin1String("toolarge")) {
        return QStringLiteral("RTSP: 映像が大きすぎます (%1)").arg(detail);
    }
    if (code == QLatin1String("decoder")) {
        return QStringLiteral("RTSP: 映像を復号できません (%1)").arg(detail);
    }
    return QStringLiteral("RTSP: 取得できません (%1)").arg(code_line.isEmpty() ? QStringLiteral("理由不明") : cut_outside_text(code_line));
}

QString folder_reason(const QString& folder, const QString& system_reason)
{
    return QStringLiteral("フォルダ %1 に書き込めません (%2)").arg(QDir::toNativeSeparators(folder), system_reason);
}

}  // namespace picwell
