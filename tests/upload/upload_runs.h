#pragma once

// What upload tests against real servers share: the files they send and one whole run.

#include "upload/ftp_upload.h"

#include <QByteArray>
#include <QFile>
#include <QStringList>
#include <QTest>

namespace picwell::test {

// The bytes of file `i`: a JPEG's first and last marker around `size` digits, so a
// file cut short or mixed with another shows.
inline QByteArray content(int i, int size = 3000)
{
    QByteArray b("\xff\xd8", 2);
    b += QByteArray::number(i).repeated(size);
    return b + QByteArray("\xff\xd9", 2);
}

// Writes content(0), content(1), … as `names` into `folder`.
inline bool write_files(const QString& folder, const QStringList& names, int size = 3000)
{
    for (int i = 0; i < names.size(); ++i) {
        QFile f(folder + u'/' + names[i]);
        if (!f.open(QIODevice::WriteOnly) || f.write(content(i, size)) < 0) {
            return false;
        }
    }
    return true;
}

// Starts a run and waits for its end; false when it has not ended within `timeout_ms`.
inline bool run_to_end(FtpUpload& upload, int timeout_ms = 30000)
{
    bool ended = false;
    upload.start([&ended](const RunOutcome&) { ended = true; });
    return QTest::qWaitFor([&ended] { return ended; }, timeout_ms);
}

} // namespace picwell::test
