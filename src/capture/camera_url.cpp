#include "capture/camera_url.h"

#include <QByteArray>

namespace picwell {

namespace {

QString percent_decoded(const QString& text)
{
    return QString::fromUtf8(QByteArray::fromPercentEncoding(text.toUtf8()));
}

}  // namespace

CameraUrl split_camera_url(const QString& url)
{
    CameraUrl out{url, {}, {}};
    const qsizetype scheme_end = url.indexOf(QLatin1String("://"));
    if (scheme_end < 0) {
        return out;
    }
    const qsizetype authority_begin = scheme_end + 3;
    qsizetype authority_end = url.indexOf(QLatin1Char('/'), authority_begin);
    if (authority_end < 0) {
        authority_end = url.size();
    }
    const qsizetype at = url.lastIndexOf(QLatin1Char('@'), authority_end - 1);
    if (at < authority_begin) {
        return out;
    }
    const QString userinfo = url.mid(authority_begin, at - authority_begin);
    out.url = url.left(authority_begin) + url.mid(at + 1);
    const qsizetype colon = userinfo.indexOf(QLatin1Char(':'));
    if (colon < 0) {
        out.user = percent_decoded(userinfo);
    } else {
        out.user = percent_decoded(userinfo.left(colon));
        out.password = percent_decoded(userinfo.mid(colon + 1));
    }
    return out;
}

}  // namespace picwell
