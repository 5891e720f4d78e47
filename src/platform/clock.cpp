#include "platform/clock.h"

namespace picwell {

QString timestamp_text(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy/MM/dd HH:mm:ss"));
}

}  // namespace picwell
