#include "platform/private_dir.h"

#include "platform/errors.h"

#include <QDir>
#include <QTemporaryDir>

#include <memory>
#include <sys/stat.h>

namespace picwell {

QString private_dir()
{
    // QTemporaryDir creates the folder with mode 0700 and removes it in its destructor.
    static std::unique_ptr<QTemporaryDir> dir;
    if (!dir || !dir->isValid()) {
        dir = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/picwell-XXXXXX"));
        if (!dir->isValid()) {
            throw Error(QStringLiteral("作業フォルダを作れません (%1)").arg(dir->errorString()));
        }
        ::chmod(QFile::encodeName(dir->path()).constData(), 0700);
    }
    return dir->path();
}

}  // namespace picwell
