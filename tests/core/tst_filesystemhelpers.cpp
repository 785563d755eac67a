/*
 * Puts one object after another at a path in a temporary folder and checks that
 * readSmallRegularFile returns the bytes of a regular file within the limit and an empty array for
 * the rest. Each data row names a kind, which the test body turns into a file, FIFO, node, folder
 * or link before it calls the reader. Rows that set mustStayClosed also ask a FileOpenWatch
 * whether the object was opened. A separate test checks the file system test on open descriptors.
 */
#include "core/FileSystemHelpers.h"

#include "FileOpenWatch.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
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
    QTest::addColumn<bool>("mustStayClosed");

    QTest::addRow("small file") << u"file"_s << QByteArray("[Profile0]\nPath=x\n") << false;
    // 64 bytes equal the limit passed below and come back whole; the 65 bytes of the next row give
    // nothing, not a cut-off start.
    QTest::addRow("at the cap") << u"cap"_s << QByteArray(64, 'c') << false;
    QTest::addRow("beyond the cap") << u"large"_s << QByteArray() << false;
    QTest::addRow("FIFO") << u"fifo"_s << QByteArray() << true;
    QTest::addRow("device node") << u"device node"_s << QByteArray() << true;
    QTest::addRow("folder") << u"folder"_s << QByteArray() << false;
    QTest::addRow("link to a regular file") << u"file link"_s << QByteArray() << true;
    QTest::addRow("link to a file of /proc") << u"proc"_s << QByteArray() << false;
    QTest::addRow("link to a device") << u"device"_s << QByteArray() << false;
}

// Files of other programs: planted links and special files must neither
// block nor be read, and are not even opened.
void TestFileSystemHelpers::readSmallRegularFile()
{
    QFETCH(QString, kind);
    QFETCH(QByteArray, expected);
    QFETCH(bool, mustStayClosed);
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString path = dir.filePath(u"Local State"_s);
    const QByteArray nativePath = QFile::encodeName(path);
    QFile file(path);
    if (kind == "file"_L1 || kind == "cap"_L1 || kind == "large"_L1) {
        QVERIFY(file.open(QIODevice::WriteOnly));
        // For "file" and "cap" the expected result is also the content; "large" expects nothing,
        // so its 65 bytes are made here.
        file.write(kind == "large"_L1 ? QByteArray(65, 'c') : expected);
        file.close();
    } else if (kind == "fifo"_L1) {
        // Opening a FIFO that has no writer would block a plain read-only open.
        QCOMPARE(::mkfifo(nativePath.constData(), 0600), 0);
    } else if (kind == "device node"_L1) {
        if (::geteuid() != 0)
            QSKIP("only root makes device nodes");
        QCOMPARE(::mknod(nativePath.constData(), S_IFCHR | 0600, makedev(1, 3)), 0); // /dev/null's numbers
    } else if (kind == "folder"_L1) {
        QVERIFY(QDir().mkpath(path));
    } else if (kind == "file link"_L1) {
        QFile target(dir.filePath(u"elsewhere"_s));
        QVERIFY(target.open(QIODevice::WriteOnly));
        // Readable content within the limit, so an empty result can only come from refusing the
        // link.
        target.write("[Profile0]\nPath=x\n");
        target.close();
        QVERIFY(QFile::link(target.fileName(), path));
    } else {
        QVERIFY(QFile::link(kind == "proc"_L1 ? u"/proc/self/status"_s : u"/dev/zero"_s, path));
    }
    // Made after the set-up, whose own opening of the target must not count, and before the read
    // it observes.
    const FileOpenWatch watch(path); // a link's target

    QCOMPARE(FileSystemHelpers::readSmallRegularFile(path, 64), expected);
    if (mustStayClosed) {
        // "Not opened" means something only if the watch was really in place.
        QVERIFY(watch.isValid());
        QVERIFY(!watch.checkWasOpened());
    }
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
    // The counter-case: a check that answered true for everything would pass the loop above.
    QVERIFY(!FileSystemHelpers::checkIsOnKernelFileSystem(fd));
    ::close(fd);
}

QTEST_GUILESS_MAIN(TestFileSystemHelpers)
#include "tst_filesystemhelpers.moc"
