// One compaction at a time: the run lock, end to end through the built binary.

#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include "app/RunLock.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QString heldError = u"Error: another Trimbo is compacting, try again when it has finished\n"_s;

} // namespace

class TestRunLock : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void heldLockRefusesTheRun_data();
    void heldLockRefusesTheRun();
    void userRuntimeFolderWithoutTheVariable_data();
    void userRuntimeFolderWithoutTheVariable();
    void runsWithAndWithoutARuntimeFolder();
    void runtimeFolderThatIsTheSettingsFolder();
    void twoRunsAtOnce();
    void strangeFileAtTheLockPath();

private:
    QString profile() const { return home->path() + u"/profile"_s; }
    QStringList profileArguments() const { return {u"--jobs=1"_s, u"/Firefox:"_s + profile()}; }
    QString settingsFolder() const { return home->configHome() + u"/quellix"_s; }

    std::unique_ptr<TestHome> home;
};

void TestRunLock::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    home->makeDir(u"profile"_s);
    QVERIFY(SqliteFixture::createFragmented(profile() + u"/places.sqlite"_s, 400));
}

void TestRunLock::cleanup()
{
    home.reset();
}

void TestRunLock::heldLockRefusesTheRun_data()
{
    QTest::addColumn<bool>("runtimeDir");
    QTest::addRow("in the runtime folder") << true;
    QTest::addRow("beside the settings, without a runtime folder") << false;
}

void TestRunLock::heldLockRefusesTheRun()
{
    QFETCH(bool, runtimeDir);
    // The home puts it back.
    if (!runtimeDir)
        qunsetenv("XDG_RUNTIME_DIR");
    // The run would lock a file in the machine's own runtime folder: not for a test.
    if (!runtimeDir && RunLock::getLockFilePath(settingsFolder()) != settingsFolder() + u"/trimbo-compacting.lock"_s)
        QSKIP("this user has a folder below /run/user");
    RunLock other;
    QCOMPARE(other.tryAcquire(settingsFolder()), RunLock::Result::Acquired);
    QCOMPARE(RunLock::getLockFilePath(settingsFolder()),
             (runtimeDir ? home->runtimeDir() : settingsFolder()) + u"/trimbo-compacting.lock"_s);
    const auto before = TrimboProcess::treeHashes(profile());

    const TrimboRun refused = TrimboProcess::run(profileArguments());
    QCOMPARE(refused.err, heldError);
    QCOMPARE(refused.out, QString());
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(TrimboProcess::treeHashes(profile()), before);

    other.release();
    const TrimboRun run = TrimboProcess::run(profileArguments());
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
}

void TestRunLock::userRuntimeFolderWithoutTheVariable_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("chosen");
    QTest::addRow("the user's own folder") << u"folder"_s << 0700 << true;
    QTest::addRow("readable by others") << u"folder"_s << 0755 << true;
    QTest::addRow("writable by the group") << u"folder"_s << 0770 << false;
    QTest::addRow("writable by anyone") << u"folder"_s << 0777 << false;
    QTest::addRow("another user's folder") << u"foreign"_s << 0700 << false;
    QTest::addRow("a link to the user's folder") << u"link"_s << 0700 << false;
    QTest::addRow("a file") << u"file"_s << 0600 << false;
    QTest::addRow("nothing") << u"none"_s << 0 << false;
}

// cron starts a run without $XDG_RUNTIME_DIR: it must find the lock that the
// session's runs take, in the folder the variable would name. A root of the
// test's own stands for /run/user.
void TestRunLock::userRuntimeFolderWithoutTheVariable()
{
    QFETCH(QString, kind);
    QFETCH(int, mode);
    QFETCH(bool, chosen);
    qunsetenv("XDG_RUNTIME_DIR"); // the home puts it back
    const QString root = home->makeDir(u"run-user"_s);
    const QString own = root + u'/' + QString::number(::geteuid());
    const QByteArray ownPath = QFile::encodeName(own);
    if (kind == "file"_L1)
        QVERIFY(home->writeFile(u"run-user/"_s + QString::number(::geteuid()), ""));
    else if (kind == "link"_L1)
        QVERIFY(QFile::link(home->makeDir(u"elsewhere"_s), own));
    else if (kind != "none"_L1)
        QCOMPARE(::mkdir(ownPath.constData(), 0700), 0);
    if (kind == "foreign"_L1 && ::chown(ownPath.constData(), ::geteuid() + 1, ::getegid()) != 0)
        QSKIP("only root can give a folder to another user");
    if (kind == "folder"_L1)
        QCOMPARE(::chmod(ownPath.constData(), mode_t(mode)), 0);

    QCOMPARE(RunLock::getLockFilePath(settingsFolder(), root),
             (chosen ? own : settingsFolder()) + u"/trimbo-compacting.lock"_s);
    // The variable still comes first.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home->runtimeDir()));
    QCOMPARE(RunLock::getLockFilePath(settingsFolder(), root), home->runtimeDir() + u"/trimbo-compacting.lock"_s);
}

// cron may start a run before the user logs in, when there is no runtime
// folder yet: it locks beside the settings only, and still excludes the
// session's runs, which take that lock too once its file is there. A root of
// the test's own without the user's folder stands for /run/user.
void TestRunLock::runsWithAndWithoutARuntimeFolder()
{
    const QString noUserFolder = home->makeDir(u"run-user"_s);
    qunsetenv("XDG_RUNTIME_DIR"); // the home puts it back
    RunLock cron;
    QCOMPARE(cron.tryAcquire(settingsFolder(), noUserFolder), RunLock::Result::Acquired);
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home->runtimeDir()));
    const auto before = TrimboProcess::treeHashes(profile());
    const TrimboRun refused = TrimboProcess::run(profileArguments());
    QCOMPARE(refused.err, heldError);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(TrimboProcess::treeHashes(profile()), before);

    // A refused lock holds nothing: tried again once the other is gone, it takes both.
    RunLock session;
    QCOMPARE(session.tryAcquire(settingsFolder(), noUserFolder), RunLock::Result::HeldByAnother);
    cron.release();
    QCOMPARE(session.tryAcquire(settingsFolder(), noUserFolder), RunLock::Result::Acquired);
    qunsetenv("XDG_RUNTIME_DIR");
    RunLock laterCron;
    QCOMPARE(laterCron.tryAcquire(settingsFolder(), noUserFolder), RunLock::Result::HeldByAnother);
}

// Both lock files are then one: a run must not find its own first lock in its way.
void TestRunLock::runtimeFolderThatIsTheSettingsFolder()
{
    QVERIFY(QDir().mkpath(settingsFolder()));
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(settingsFolder() + u"/."_s)); // the home puts it back
    RunLock run;
    QCOMPARE(run.tryAcquire(settingsFolder()), RunLock::Result::Acquired);
    RunLock other;
    QCOMPARE(other.tryAcquire(settingsFolder()), RunLock::Result::HeldByAnother);
}

void TestRunLock::twoRunsAtOnce()
{
    const QString large = profile() + u"/large.sqlite"_s;
    QVERIFY(SqliteFixture::createFragmented(large, 200000, 512));
    QProcess first;
    first.setProcessEnvironment(TrimboProcess::consoleEnvironment());
    first.start(TrimboProcess::binary(), profileArguments());
    QVERIFY(first.waitForStarted());
    QVERIFY2(TrimboProcess::waitForCompactionOf(first, large), "the first run was not seen compacting");

    const TrimboRun second = TrimboProcess::run(profileArguments());
    QVERIFY(first.waitForFinished(120000));
    QCOMPARE(second.err, heldError);
    QCOMPARE(second.exitCode, 1);
    QCOMPARE(first.readAllStandardError(), QByteArray());
    QCOMPARE(first.exitCode(), 0);
}

// Someone else's file under the lock's name is not opened as a lock; the run
// goes ahead unguarded and leaves it alone.
void TestRunLock::strangeFileAtTheLockPath()
{
    const QString lockPath = RunLock::getLockFilePath(settingsFolder());
    QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);

    const TrimboRun run = TrimboProcess::run(profileArguments());
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    struct stat status {};
    QCOMPARE(::lstat(QFile::encodeName(lockPath).constData(), &status), 0);
    QVERIFY(S_ISFIFO(status.st_mode));
}

QTEST_GUILESS_MAIN(TestRunLock)
#include "tst_runlock.moc"
