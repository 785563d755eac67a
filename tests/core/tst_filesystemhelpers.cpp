/*
 * Checks that a small file of another program is read only if it is a regular file within a size
 * cap, and that an open folder can be recognised as lying on a kernel file system. The data rows
 * name a kind of object; the test body creates it in a temporary folder and compares what the
 * reader returns. The kernel check takes the real /proc and /sys, with a temporary folder as the
 * counterexample.
 */
#include "core/FileSystemHelpers.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestFileSystemHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readSmallRegularFile_data();
    void readSmallRegularFile();
    void kernelFileSystems();
};

void TestFileSystemHelpers::readSmallRegularFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QByteArray>("expected");

    QTest::addRow("small file") << u"file"_s << QByteArray("[Profile0]\nPath=x\n");
    // 64 bytes are exactly the cap the test passes and come back whole. The next row writes 65 and
    // expects nothing, not the first 64.
    QTest::addRow("at the cap") << u"cap"_s << QByteArray(64, 'c');
    QTest::addRow("beyond the cap") << u"large"_s << QByteArray();
    QTest::addRow("FIFO, without blocking") << u"fifo"_s << QByteArray();
    QTest::addRow("folder") << u"folder"_s << QByteArray();
    QTest::addRow("link to a file of /proc") << u"proc"_s << QByteArray();
    QTest::addRow("link to a device") << u"device"_s << QByteArray();
}

// Files of other programs: planted links and special files must neither
// block nor be read.
void TestFileSystemHelpers::readSmallRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(u"Local State"_s);
    QFile file(path);
    if (kind == "file"_L1 || kind == "cap"_L1 || kind == "large"_L1) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(kind == "large"_L1 ? QByteArray(65, 'c') : expected);
        file.close();
    } else if (kind == "fifo"_L1) {
        // Nobody writes to this FIFO, so a reader that opened it in blocking mode would hang here.
        QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
    } else if (kind == "folder"_L1) {
        QVERIFY(QDir().mkpath(path));
    } else {
        // The status file counts as a regular file by its mode, so a check of the file type alone
        // would not refuse it.
        QVERIFY(QFile::link(kind == "proc"_L1 ? u"/proc/self/status"_s : u"/dev/zero"_s, path));
    }

    QCOMPARE(FileSystemHelpers::readSmallRegularFile(path, 64), expected);
}

void TestFileSystemHelpers::kernelFileSystems()
{
    for (const char* path : {"/proc", "/sys"}) {
        const int fd = ::open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        QVERIFY(fd >= 0);
        QVERIFY2(FileSystemHelpers::checkIsOnKernelFileSystem(fd), path);
        ::close(fd);
    }
    QTemporaryDir dir;
    const int fd = ::open(QFile::encodeName(dir.path()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    QVERIFY(!FileSystemHelpers::checkIsOnKernelFileSystem(fd));
    ::close(fd);
}

QTEST_GUILESS_MAIN(TestFileSystemHelpers)
#include "tst_filesystemhelpers.moc"
