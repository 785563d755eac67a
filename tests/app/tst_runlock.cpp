// One compaction at a time: the run lock, end to end through the built binary.

#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include "app/RunLock.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <sys/stat.h>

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
