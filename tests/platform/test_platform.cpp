// Number fields and atomic file replacement.

#include "platform/atomic_file.h"
#include "platform/errors.h"
#include "platform/number.h"

#include <QDir>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

using namespace picwell;

class TestPlatform : public QObject {
    Q_OBJECT

private slots:
    void field_to_int_data();
    void field_to_int();
    void atomic_write_data();
    void atomic_write();
    void atomic_write_failures_data();
    void atomic_write_failures();
};

void TestPlatform::field_to_int_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<int>("value");
    QTest::newRow("plain") << "640" << true << 640;
    QTest::newRow("leading zeros") << "070" << true << 70;
    QTest::newRow("leading blanks") << "  5" << true << 5;
    QTest::newRow("plus sign") << "+2" << true << 2;
    QTest::newRow("minus sign") << "-15" << true << -15;
    QTest::newRow("int max") << "2147483647" << true << 2147483647;
    QTest::newRow("int min") << "-2147483648" << true << int{-2147483647 - 1};
    QTest::newRow("empty") << "" << false << 0;
    QTest::newRow("blank only") << "  " << false << 0;
    QTest::newRow("sign only") << "-" << false << 0;
    QTest::newRow("letters") << "abc" << false << 0;
    QTest::newRow("trailing blank") << "12 " << false << 0;
    QTest::newRow("decimal point") << "1.5" << false << 0;
    QTest::newRow("hex") << "0x10" << false << 0;
    QTest::newRow("full-width digits") << "１２" << false << 0;
    QTest::newRow("above int") << "2147483648" << false << 0;
    QTest::newRow("far above int") << "99999999999999999999" << false << 0;
}

void TestPlatform::field_to_int()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(int, value);
    if (ok) {
        QCOMPARE(picwell::field_to_int(text), value);
        return;
    }
    try {
        picwell::field_to_int(text);
        QFAIL("no error");
    } catch (const ConversionError& e) {
        QCOMPARE(e.text(), QStringLiteral("'%1' は整数ではありません").arg(text));
    }
}

void TestPlatform::atomic_write_data()
{
    QTest::addColumn<bool>("exists");
    QTest::addColumn<int>("old_mode");
    QTest::addColumn<int>("given_mode"); // 0: the default
    QTest::addColumn<int>("mask");
    QTest::addColumn<int>("new_mode");
    QTest::newRow("new file, default mode, umask 022") << false << 0 << 0 << 022 << 0644;
    QTest::newRow("new file, default mode, umask 002") << false << 0 << 0 << 002 << 0664;
    QTest::newRow("new file, default mode, umask 027") << false << 0 << 0 << 027 << 0640;
    QTest::newRow("new file, given mode less the umask") << false << 0 << 0640 << 022 << 0640;
    QTest::newRow("new file, given mode, umask 077") << false << 0 << 0640 << 077 << 0600;
    QTest::newRow("replaced file keeps its mode") << true << 0600 << 0 << 022 << 0600;
    QTest::newRow("replaced file keeps its mode past the umask") << true << 0664 << 0 << 077 << 0664;
}

void TestPlatform::atomic_write()
{
    QFETCH(bool, exists);
    QFETCH(int, old_mode);
    QFETCH(int, given_mode);
    QFETCH(int, mask);
    QFETCH(int, new_mode);
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("image1s.jpg"));
    if (exists) {
        write_file_atomically(path, "old contents");
        QVERIFY(::chmod(QFile::encodeName(path).constData(), static_cast<mode_t>(old_mode)) == 0);
    }
    AtomicWriteOptions options;
    options.sync = true;
    if (given_mode != 0) {
        options.new_file_mode = static_cast<mode_t>(given_mode);
    }
    const mode_t saved_umask = ::umask(static_cast<mode_t>(mask));
    try {
        write_file_atomically(path, QByteArray("new\0bytes", 9), options);
    } catch (...) {
        ::umask(saved_umask);
        throw;
    }
    ::umask(saved_umask);
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("new\0bytes", 9));
    struct stat st {};
    QVERIFY(::stat(QFile::encodeName(path).constData(), &st) == 0);
    QCOMPARE(static_cast<int>(st.st_mode & 07777), new_mode);
    // No temporary file is left behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("image1s.jpg")});
}

void TestPlatform::atomic_write_failures_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("missing folder") << "missing/imgrelay.ini";
    QTest::newRow("target is a folder") << "sub";
}

void TestPlatform::atomic_write_failures()
{
    QFETCH(QString, target);
    QTemporaryDir dir;
    QVERIFY(QDir(dir.path()).mkdir(QStringLiteral("sub")));
    write_file_atomically(dir.filePath(QStringLiteral("keep.ini")), "whole");
    const QString path = dir.filePath(target);
    try {
        write_file_atomically(path, "data");
        QFAIL("no error");
    } catch (const Error& e) {
        QVERIFY2(e.text().startsWith(path + QStringLiteral(" に書き込めません")), qPrintable(e.text()));
    }
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{QStringLiteral("keep.ini")});
    QVERIFY(QFileInfo(dir.filePath(QStringLiteral("sub"))).isDir());
}

QTEST_MAIN(TestPlatform)
#include "test_platform.moc"
