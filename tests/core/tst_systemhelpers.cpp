/*
 * Exercises the file system, process and version helpers against real temporary folders, child
 * processes and the running kernel. QTest::qExec runs each private slot as a check of its own, and
 * the rows of a _data slot reach the slot of the same name through QFETCH. Small helpers write
 * files, read them back and turn seconds into times, so that the checks compare plain values. The
 * program has a second role: started with --bundle-after-delete it deletes its own executable and
 * prints its prefix, which checkAppBundlePath reads from a copy.
 */
#include "core/FileSystemHelpers.h"
#include "core/ProcessHelpers.h"
#include "core/System.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <signal.h>
#include <sys/utsname.h>

#include <cerrno>

#include <atomic>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Makes the parent folders first, so a test can name a nested path such as sub/c.log directly. The
// mkpath result is not looked at, because a folder that is still absent makes open fail. A short
// write counts as failure too.
bool writeFile(const QString& path, const QByteArray& contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

// A file that cannot be opened and an empty file both give an empty array, so callers compare with
// contents that are not empty or check existence separately.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A negative count gives an invalid QDateTime, which is how the data rows say that a time is not
// given. 0 would still be a valid time, the epoch itself.
QDateTime at(qint64 seconds)
{
    return seconds < 0 ? QDateTime() : QDateTime::fromSecsSinceEpoch(seconds);
}

} // namespace

class TestSystemHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkExtractResourceToFile();
    void checkListDirectory();
    void checkRemoveDirectoryRefusesEmptyPath();
    void checkSetFileDateTime_data();
    void checkSetFileDateTime();
    void checkProcessOutput();
    void checkProcessTimeoutKills();
    void checkMainThreadDispatch();
    void checkVersionString_data();
    void checkVersionString();
    void checkAppBundlePath();
    void checkSwapItemsAtomically();
};

void TestSystemHelpers::checkExtractResourceToFile()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString resource = u":/English.xml"_s;
    const QByteArray data = FileSystemHelpers::extractResourceToByteArray(resource);
    // With empty data the file of the same size would be empty as well, and the comparisons below
    // could not tell a kept file from a rewritten one.
    QVERIFY(!data.isEmpty());

    // Same size: the policy leaves the file alone.
    const QString target = dir.filePath(u"English.xml"_s);
    const QByteArray sameSize(data.size(), 'x');
    QVERIFY(writeFile(target, sameSize));
    QVERIFY(FileSystemHelpers::extractResourceToFile(
        resource, target, FileSystemHelpers::OverWriteIfSizeDiffers));
    QCOMPARE(readFile(target), sameSize);
    QVERIFY(FileSystemHelpers::extractResourceToFile(resource, target,
                                                     FileSystemHelpers::OverWriteAlways));
    QCOMPARE(readFile(target), data);

    // A resource that does not exist must be reported and must not leave an empty target behind.
    QVERIFY(!FileSystemHelpers::extractResourceToFile(u":/missing.xml"_s, dir.filePath(u"m"_s),
                                                      FileSystemHelpers::OverWriteAlways));
    QVERIFY(!QFileInfo::exists(dir.filePath(u"m"_s)));
    // The folders no/such are absent, and the call has to report that it could not write there.
    QVERIFY(!FileSystemHelpers::extractResourceToFile(resource, dir.filePath(u"no/such/file"_s),
                                                      FileSystemHelpers::OverWriteAlways));
}

void TestSystemHelpers::checkListDirectory()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    QVERIFY(writeFile(dir.filePath(u"a.log"_s), "a"));
    QVERIFY(writeFile(dir.filePath(u"b.txt"_s), "b"));
    QVERIFY(writeFile(dir.filePath(u"sub/c.log"_s), "c"));
    // QFile::link is called on the existing path with the link name second, so loop becomes a
    // symbolic link to the folder sub.
    QVERIFY(QFile::link(dir.filePath(u"sub"_s), dir.filePath(u"loop"_s)));

    auto list = [&](bool recursive) {
        auto entries = FileSystemHelpers::listDirectory(dir.path(), u"*.log"_s, recursive,
                                                        QDir::Files | QDir::NoDotAndDotDot);
        // The entries start with the listed folder. Cutting it off and sorting makes them
        // comparable with a literal list, whatever order the directory is read in.
        entries.replaceInStrings(dir.path() + u'/', QString());
        entries.sort();
        return entries;
    };
    QCOMPARE(list(false), QStringList{u"a.log"_s});
    // The link to sub/ is not followed: c.log appears once.
    QCOMPARE(list(true), (QStringList{u"a.log"_s, u"sub/c.log"_s}));
}

void TestSystemHelpers::checkRemoveDirectoryRefusesEmptyPath()
{
    // An empty path names the current folder: run from a throw-away one.
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString saved = QDir::currentPath();
    QVERIFY(QDir::setCurrent(dir.path()));
    QVERIFY(writeFile(dir.filePath(u"canary"_s), "x"));
    const bool removed = FileSystemHelpers::RemoveDirectoryRecursive(QString());
    // The old folder is set again before the result is checked: a failing QVERIFY leaves the slot
    // at once, and later slots would then run in a folder that is gone.
    QDir::setCurrent(saved);
    QVERIFY(!removed);
    QVERIFY(QFileInfo::exists(dir.filePath(u"canary"_s)));

    // The counterpart to the refusal: a named tree goes away with its nested contents, so a helper
    // that refuses everything does not pass.
    QVERIFY(writeFile(dir.filePath(u"tree/a/b"_s), "x"));
    QVERIFY(FileSystemHelpers::RemoveDirectoryRecursive(dir.filePath(u"tree"_s)));
    QVERIFY(!QFileInfo::exists(dir.filePath(u"tree"_s)));
}

void TestSystemHelpers::checkSetFileDateTime_data()
{
    // Seconds since the epoch, -1 for an invalid time.
    QTest::addColumn<qint64>("created");
    QTest::addColumn<qint64>("accessed");
    QTest::addColumn<qint64>("modified");
    QTest::addColumn<bool>("result");
    QTest::addColumn<qint64>("expectedAccess");
    QTest::addColumn<qint64>("expectedModification");

    QTest::addRow("all valid") << 1000LL << 3000LL << 2000LL << true << 3000LL << 2000LL;
    // The creation time is a lower bound. Here 3000 and 2000 both lie before 5000, so both times
    // are raised to 5000.
    QTest::addRow("earlier than created") << 5000LL << 3000LL << 2000LL << true << 5000LL << 5000LL;
    // A creation time alone serves for both of the other times.
    QTest::addRow("only created") << 4000LL << -1LL << -1LL << true << 4000LL << 4000LL;
    QTest::addRow("only modified") << -1LL << -1LL << 6000LL << true << 6000LL << 6000LL;
    QTest::addRow("accessed and modified") << -1LL << 7000LL << 6000LL << true << 7000LL << 6000LL;
    // A lone access time is used for the modification too, so 8000 is expected twice.
    QTest::addRow("only accessed") << -1LL << 8000LL << -1LL << true << 8000LL << 8000LL;
    // The last two columns are placeholders: the slot returns before comparing times when the
    // expected result is false.
    QTest::addRow("none valid") << -1LL << -1LL << -1LL << false << -1LL << -1LL;
}

void TestSystemHelpers::checkSetFileDateTime()
{
    QFETCH(qint64, created);
    QFETCH(qint64, accessed);
    QFETCH(qint64, modified);
    QFETCH(bool, result);
    QFETCH(qint64, expectedAccess);
    QFETCH(qint64, expectedModification);

    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString file = dir.filePath(u"f"_s);
    QVERIFY(writeFile(file, "x"));
    QCOMPARE(FileSystemHelpers::SetFileDateTime(file, at(created), at(accessed), at(modified)),
             result);
    if (!result)
        return;
    // Built after the call, because QFileInfo keeps what it has read. The comparison is in whole
    // seconds, the unit of the data rows.
    const QFileInfo info(file);
    QCOMPARE(info.lastRead().toSecsSinceEpoch(), expectedAccess);
    QCOMPARE(info.lastModified().toSecsSinceEpoch(), expectedModification);
}

void TestSystemHelpers::checkProcessOutput()
{
    QStringList output;
    QStringList errors;
    // The shell prints a, an empty line and b to one stream, e and an empty line to the other. The
    // lists below hold just a, b and e: the streams stay apart and empty lines are dropped.
    QVERIFY(ProcessHelpers::startProcessAndWaitForFinished(
        u"sh"_s, {u"-c"_s, u"printf 'a\\n\\nb\\n'; printf 'e\\n\\n' >&2"_s}, output, errors, 30000));
    QCOMPARE(output, (QStringList{u"a"_s, u"b"_s}));
    QCOMPARE(errors, QStringList{u"e"_s});

    // Arguments reach the program as they are: no shell reads them.
    const QString tricky = u"$(touch x); 'quoted' *"_s;
    // A shell would run the touch command, remove the quotes and expand the star. The text has to
    // come back unchanged, as a single line.
    QCOMPARE(ProcessHelpers::readCommandOutput(u"printf"_s, {u"%s\\n"_s, tricky}),
             QStringList{tricky});

    // A program that ends with code 3 counts as a failure, just like one that cannot be started.
    QVERIFY(!ProcessHelpers::startProcessAndWaitForFinished(u"sh"_s, {u"-c"_s, u"exit 3"_s}, 30000));
    QVERIFY(!ProcessHelpers::startProcessAndWaitForFinished(u"/nonexistent/program"_s, {}, 30000));
}

void TestSystemHelpers::checkProcessTimeoutKills()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString pidFile = dir.filePath(u"pid"_s);
    // With sh -c the argument after the script becomes $0, so the path needs no quoting inside the
    // script. exec puts sleep in place of the shell under the same process id, so the id in the
    // file belongs to the process that is still running when the 2000 ms are over.
    QVERIFY(!ProcessHelpers::startProcessAndWaitForFinished(
        u"sh"_s, {u"-c"_s, u"echo $$ > \"$0\"; exec sleep 30"_s, pidFile}, 2000));
    // A missing or empty file gives 0. That must be caught before kill, where 0 means the process
    // group of the test itself and the call would succeed.
    const pid_t pid = readFile(pidFile).trimmed().toInt();
    QVERIFY(pid > 0);
    // Signal 0 sends nothing and just asks whether the process exists. A killed child that nobody
    // has waited for still exists as a zombie, so ESRCH shows that it was reaped as well.
    QCOMPARE(::kill(pid, 0), -1);
    QCOMPARE(errno, ESRCH);
}

void TestSystemHelpers::checkMainThreadDispatch()
{
    QVERIFY(ProcessHelpers::isInMainThread());
    // Both flags start with the value that fails the checks below, so a lambda that never ran is
    // noticed.
    std::atomic<bool> workerInMain{true};
    bool ranInMain = false;
    QThread* const worker = QThread::create([&] {
        workerInMain = ProcessHelpers::isInMainThread();
        ProcessHelpers::dispatchToMainThread([&] { ranInMain = ProcessHelpers::isInMainThread(); });
    });
    worker->start();
    // The main thread is blocked here. A dispatch that waited for it would keep the worker from
    // ending, and wait would give up after 30 seconds.
    QVERIFY(worker->wait(30000));
    delete worker;
    QVERIFY(!workerInMain);
    // The dispatched call may still be queued, so the event loop has to run until it is done. It
    // writes to a local of this slot by reference.
    QTRY_VERIFY(ranInMain);
}

void TestSystemHelpers::checkVersionString_data()
{
    QTest::addColumn<QString>("release");
    QTest::addColumn<QString>("numbers");
    QTest::addRow("debian") << u"6.1.0-13-amd64"_s << u"6.1.0"_s;
    QTest::addRow("three parts") << u"5.15.167"_s << u"5.15.167"_s;
    // A missing third number counts as 0, and the 1 of rc1 is not taken for it.
    QTest::addRow("two parts") << u"6.8-rc1"_s << u"6.8.0"_s;
    // Text without numbers must set all three to 0, not leave the -1 they hold before the call.
    QTest::addRow("garbage") << u"unknown"_s << u"0.0.0"_s;
}

void TestSystemHelpers::checkVersionString()
{
    QFETCH(QString, release);
    QFETCH(QString, numbers);
    int majorNumber = -1;
    int minorNumber = -1;
    int patchNumber = -1;
    System::parseVersionNumbers(release, majorNumber, minorNumber, patchNumber);
    QCOMPARE(u"%1.%2.%3"_s.arg(majorNumber).arg(minorNumber).arg(patchNumber), numbers);

    // The expected text is built from uname, so the check holds on whatever kernel runs it. The
    // pattern at the end allows no minus sign, so a leftover -1 would fail even if both sides
    // agreed.
    utsname names{};
    QCOMPARE(::uname(&names), 0);
    System::parseVersionNumbers(QString::fromLocal8Bit(names.release), majorNumber, minorNumber,
                                patchNumber);
    const QString running = u"Linux %1.%2.%3"_s.arg(majorNumber).arg(minorNumber).arg(patchNumber);
    QCOMPARE(System::Version::asString(), running);
    QVERIFY(QRegularExpression(u"^Linux \\d+\\.\\d+\\.\\d+$"_s).match(running).hasMatch());
}

void TestSystemHelpers::checkAppBundlePath()
{
    // Links are resolved before /.. is added, because cleanPath works on the text alone. An
    // executable in /x/bin gives /x/bin/.. and then /x.
    const QString binFolder = QFileInfo(QCoreApplication::applicationFilePath()).canonicalPath();
    QCOMPARE(FileSystemHelpers::getCurrentAppBundlePath(),
             QDir::cleanPath(binFolder + u"/.."_s));

    // Still the prefix once the running executable was replaced.
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // The child's answer is compared as text, so links in the temporary path are resolved first.
    // canonicalFilePath is empty for a path that does not exist, which is why /prefix is appended
    // afterwards.
    const QString prefix = QFileInfo(dir.path()).canonicalFilePath() + u"/prefix"_s;
    QVERIFY(QDir().mkpath(prefix + u"/bin"_s));
    const QString copy = prefix + u"/bin/trimbo"_s;
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    QProcess child;
    child.start(copy, {u"--bundle-after-delete"_s});
    QVERIFY(child.waitForFinished(30000));
    // Shows that the child really removed its executable; without that its answer would prove
    // nothing.
    QVERIFY(!QFileInfo::exists(copy));
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), prefix);
}

void TestSystemHelpers::checkSwapItemsAtomically()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const QString bundle = dir.filePath(u"app.trimbo"_s);
    const QString fresh = dir.filePath(u"new.trimbo"_s);
    // One side is a folder and the other a plain file, so the exchange has to work across both
    // kinds. Afterwards bundle names the file and fresh the folder.
    QVERIFY(writeFile(bundle + u"/bin/trimbo"_s, "old"));
    QVERIFY(writeFile(fresh, "new"));

    QVERIFY(FileSystemHelpers::swapItemsAtomically(bundle, fresh));
    QCOMPARE(readFile(bundle), QByteArray("new"));
    QCOMPARE(readFile(fresh + u"/bin/trimbo"_s), QByteArray("old"));

    // Nothing to exchange with: refused, both sides as they were.
    QVERIFY(!FileSystemHelpers::swapItemsAtomically(bundle, dir.filePath(u"missing"_s)));
    QCOMPARE(readFile(bundle), QByteArray("new"));
    QVERIFY(!QFileInfo::exists(dir.filePath(u"missing"_s)));
}

int main(int argc, char** argv)
{
    // --bundle-after-delete: a copy of this test that removes its own
    // executable, as an update does, then prints its installation prefix.
    if (argc > 1 && qstrcmp(argv[1], "--bundle-after-delete") == 0) {
        // Linux lets a running program lose its file. From then on /proc/self/exe reads as the old
        // path with " (deleted)" added, and the prefix lookup has to cope with that.
        QFile::remove(QFileInfo(u"/proc/self/exe"_s).symLinkTarget());
        // No QCoreApplication exists at this point, so the lookup has to work without one.
        std::printf("%s\n", qPrintable(FileSystemHelpers::getCurrentAppBundlePath()));
        return 0;
    }
    QCoreApplication app(argc, argv);
    TestSystemHelpers test;
    return QTest::qExec(&test, argc, argv);
}
#include "tst_systemhelpers.moc"
