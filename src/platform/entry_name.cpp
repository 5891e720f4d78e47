#include "platform/entry_name.h"

namespace picwell {

bool names_entry_in_folder(const QString& name)
{
    return !name.contains(QLatin1Char('/')) && !name.contains(QChar(u'\0')) && name != QStringLiteral(".") &&
           name != QStringLiteral("..");
}

}  // namespace picwell
