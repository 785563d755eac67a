// Several databases compacted at once, end to end: the report stays that of a
// one-at-a-time run, and a stop leaves every file whole and truly reported.

#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include "browsers/RunningPrograms.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>

#include <csignal>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr uid_t nobody = 65534;

/// A profile folder and its databases: name and rows (0: a damaged database,
/// negative: a read-only one of that many rows).
struct ProfileFiles
{
    QString folder;
    QList<std::pair<QString, int>> files;
};

/// Files of very different sizes over three profiles, a damaged one and a
/// read-only one among them.
const QList<ProfileFiles>& mixedFixture()
{
    static const QList<ProfileFiles> profiles{
        {u"p0"_s, {{u"big.sqlite"_s, 40000}, {u"tiny.sqlite"_s, 20}, {u"broken.sqlite"_s, 0}}},
        {u"p1"_s, {{u"middle.sqlite"_s, 12000}, {u"readonly.sqlite"_s, -400}, {u"small.sqlite"_s, 300}}},
        {u"p2"_s, {{u"few.sqlite"_s, 5}, {u"large.sqlite"_s, 25000}}},
    };
    return profiles;
}

/// Big enough that four of them take a good part of a second to compact.
const QList<ProfileFiles>& largeFixture()
{
    static const QList<ProfileFiles> profiles{
        {u"p0"_s, {{u"a.sqlite"_s, 60000}, {u"b.sqlite"_s, 90000}, {u"c.sqlite"_s, 30000}}},
        {u"p1"_s, {{u"d.sqlite"_s, 80000}, {u"e.sqlite"_s, 40000}, {u"f.sqlite"_s, 70000}}},
    };
    return profiles;
}

qint64 pragmaValue(const QString& path, const char* sql)
{
    sqlite3* db = nullptr;
    qint64 value = -1;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(db, sql, -1, &statement, nullptr) == SQLITE_OK
            && sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_finalize(statement);
    }
    sqlite3_close(db);
    return value;
}

/// What a database was before the run: its bytes and its rows.
struct FileState
{
    QByteArray hash;
    QStringList rows;
};

} // namespace

class TestParallelCompaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void reportEqualsOneAtATime();
    void cancelLeavesEveryFileWhole();
    void lockEndsTheJob();
    void invalidJobCount_data();
    void invalidJobCount();

private:
    QString firefox() const { return home->path() + u"/.mozilla/firefox"_s; }
    void buildProfiles(const QList<ProfileFiles>& profiles);
    /// Every database of the fixture with its state now.
    QMap<QString, FileState> snapshot(const QList<ProfileFiles>& profiles) const;
    /// Each file is as it was, or compacted with all its rows, and the report
    /// lists exactly the compacted ones (and those with a result line).
    void verifyWholeAndTrulyReported(const QMap<QString, FileState>& before, const QString& out,
                                     int& compacted) const;

    std::unique_ptr<TestHome> home;
};

void TestParallelCompaction::initTestCase()
{
    QVERIFY2(QFileInfo(TrimboProcess::binary()).isExecutable(), "TRIMBO_BINARY must name the built binary");
    if (!RunningPrograms::findRunning({{u"firefox"_s, {u"firefox"_s, u"firefox-esr"_s, u"firefox-bin"_s}}})
             .isEmpty())
        QSKIP("a real Firefox runs on this machine; its profiles cannot be compacted now");
}

void TestParallelCompaction::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestParallelCompaction::cleanup()
{
    home.reset();
}

void TestParallelCompaction::buildProfiles(const QList<ProfileFiles>& profiles)
{
    QByteArray ini;
    for (qsizetype i = 0; i < profiles.size(); ++i) {
        const QString folder = profiles.at(i).folder;
        ini += "[Profile" + QByteArray::number(i) + "]\nName=" + folder.toUtf8()
             + "\nIsRelative=1\nPath=" + folder.toUtf8() + "\n\n";
        QDir(firefox() + u'/' + folder).removeRecursively();
        QVERIFY(home->writeFile(u".mozilla/firefox/%1/prefs.js"_s.arg(folder), "// prefs\n"));
        for (const auto& [name, rows] : profiles.at(i).files) {
            const QString path = firefox() + u'/' + folder + u'/' + name;
            if (rows == 0)
                QVERIFY(SqliteFixture::createWithOrphanedPages(path, "orphan"));
            else
                QVERIFY(SqliteFixture::createFragmented(path, std::abs(rows)));
            if (rows < 0)
                QVERIFY(QFile::setPermissions(path, QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther));
        }
    }
    QVERIFY(home->writeFile(u".mozilla/firefox/profiles.ini"_s, ini + "[General]\nVersion=2\n"));
}

QMap<QString, FileState> TestParallelCompaction::snapshot(const QList<ProfileFiles>& profiles) const
{
    QMap<QString, FileState> states;
    for (const auto& profile : profiles) {
        for (const auto& file : profile.files) {
            const QString path = firefox() + u'/' + profile.folder + u'/' + file.first;
            states.insert(path, {SqliteFixture::fileHash(path), SqliteFixture::dump(path)});
        }
    }
    return states;
}

void TestParallelCompaction::verifyWholeAndTrulyReported(const QMap<QString, FileState>& before,
                                                         const QString& out, int& compacted) const
{
    compacted = 0;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        const QString& path = it.key();
        const bool listed = out.contains(u'\n' + QFileInfo(path).fileName() + u"...\n"_s);
        if (SqliteFixture::fileHash(path) == it->hash) {
            // Left as it was: listed only with the reason it was not compacted.
            if (listed)
                QVERIFY2(QRegularExpression(QRegularExpression::escape(QFileInfo(path).fileName())
                                            + uR"(\.\.\.\n(Error|Warning): )"_s)
                             .match(out)
                             .hasMatch(),
                         qPrintable(path + u" is listed as compacted:\n"_s + out));
            continue;
        }
        QVERIFY2(listed, qPrintable(path + u" was compacted, yet not listed:\n"_s + out));
        QCOMPARE(SqliteFixture::dump(path), it->rows);
        QCOMPARE(pragmaValue(path, "PRAGMA freelist_count"), 0);
        ++compacted;
    }
}

// The same files, compacted once one at a time and once four at a time: the
// same lines, sizes included, but for the time taken. Run as nobody when we
// are root, so that the read-only file stays read-only.
void TestParallelCompaction::reportEqualsOneAtATime()
{
    const bool asRoot = ::geteuid() == 0;
    const auto runOnce = [&](const QString& jobs) {
        buildProfiles(mixedFixture());
        if (asRoot) {
            // The home is nobody's, the read-only file stays root's.
            QProcess chown;
            chown.start(u"chown"_s, {u"-R"_s, u"%1:%1"_s.arg(nobody), home->path()});
            chown.waitForFinished();
            const QString readOnly = firefox() + u"/p1/readonly.sqlite"_s;
            if (::chown(QFile::encodeName(readOnly).constData(), 0, 0) != 0)
                qFatal("cannot give %s back to root", qPrintable(readOnly));
        }
        const QStringList arguments{jobs, u"/Firefox:all"_s};
        return asRoot ? TrimboProcess::runAs(nobody, arguments) : TrimboProcess::run(arguments);
    };
    const TrimboRun sequential = runOnce(u"--jobs=1"_s);
    const TrimboRun parallel = runOnce(u"--jobs=4"_s);

    if (!asRoot && sequential.exitCode == 0)
        QSKIP("this user may write read-only files");
    QCOMPARE(sequential.err, QString());
    QCOMPARE(sequential.exitCode, 2);
    QVERIFY2(sequential.out.contains(u"broken.sqlite...\nWarning: the database is damaged and was left as it is\n"_s),
             qPrintable(sequential.out));
    QVERIFY2(sequential.out.contains(u"readonly.sqlite...\nError: the database is read-only\n"_s),
             qPrintable(sequential.out));
    QCOMPARE(parallel.err, QString());
    QCOMPARE(parallel.exitCode, 2);
    QStringList sequentialLines = sequential.out.split(u'\n');
    QStringList parallelLines = parallel.out.split(u'\n');
    const QRegularExpression completed(uR"(^Completed in \d+\.\d\d seconds$)"_s);
    QCOMPARE(sequentialLines.size(), parallelLines.size());
    QVERIFY(completed.match(sequentialLines.value(sequentialLines.size() - 2)).hasMatch());
    QVERIFY(completed.match(parallelLines.value(parallelLines.size() - 2)).hasMatch());
    sequentialLines.removeAt(sequentialLines.size() - 2);
    parallelLines.removeAt(parallelLines.size() - 2);
    for (qsizetype i = 0; i < sequentialLines.size(); ++i)
        QCOMPARE(parallelLines.at(i), sequentialLines.at(i));
}

// Ctrl+C while four VACUUMs run: each file is as it was, or compacted with all
// its rows and listed; the run ends with code 3.
void TestParallelCompaction::cancelLeavesEveryFileWhole()
{
    buildProfiles(largeFixture());
    const QMap<QString, FileState> before = snapshot(largeFixture());
    const QString largest = firefox() + u"/p0/b.sqlite"_s;

    QProcess trimbo;
    trimbo.setProcessEnvironment(TrimboProcess::consoleEnvironment());
    trimbo.start(TrimboProcess::binary(), {u"--jobs=4"_s, u"/Firefox:all"_s});
    QVERIFY(trimbo.waitForStarted());
    // The largest file starts first.
    QVERIFY2(TrimboProcess::waitForCompactionOf(trimbo, largest), "the compaction was not seen running");
    ::kill(static_cast<pid_t>(trimbo.processId()), SIGINT);
    QVERIFY(trimbo.waitForFinished(60000));

    const QString out = QString::fromUtf8(trimbo.readAllStandardOutput());
    QCOMPARE(trimbo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbo.exitCode(), 3);
    QVERIFY2(out.endsWith(u"\nOperation terminated\n"_s), qPrintable(out));
    int compacted = 0;
    verifyWholeAndTrulyReported(before, out, compacted);
    if (compacted > 0)
        QVERIFY2(out.contains(u"\nTotal: optimized %1 files, "_s.arg(compacted)), qPrintable(out));
}

// A locked file among large ones: no file starts after it, those running are
// stopped or end in their places, and the run ends as "not completed", code 1.
void TestParallelCompaction::lockEndsTheJob()
{
    QList<ProfileFiles> profiles = largeFixture();
    profiles[0].files.insert(1, {u"held.sqlite"_s, 200});
    buildProfiles(profiles);
    const QString held = firefox() + u"/p0/held.sqlite"_s;
    QMap<QString, FileState> before = snapshot(profiles);
    before.remove(held);
    const QByteArray heldBefore = SqliteFixture::fileHash(held);
    // Held by this process, another program for trimbo; taken after the
    // hashes, as closing any descriptor of the file drops this process's locks.
    const SqliteFixture::ExclusiveLock lock(held);
    QVERIFY(lock.isLocked());

    const TrimboRun run = TrimboProcess::run({u"--jobs=4"_s, u"/Firefox:all"_s});

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains(u"\nheld.sqlite...\nError: the file is locked, Firefox seems to be still running\n"_s),
             qPrintable(run.out));
    QVERIFY2(run.out.endsWith(u"\nOperation not completed\n"_s), qPrintable(run.out));
    QVERIFY(!run.out.contains(u"Total:"_s));
    QCOMPARE(SqliteFixture::fileHash(held), heldBefore);
    int compacted = 0;
    verifyWholeAndTrulyReported(before, run.out, compacted);
}

void TestParallelCompaction::invalidJobCount_data()
{
    QTest::addColumn<QString>("argument");
    for (const auto& argument : {u"--jobs=0"_s, u"--jobs=-2"_s, u"--jobs=65"_s, u"--jobs=four"_s,
                                 u"--jobs="_s, u"--jobs"_s})
        QTest::addRow("%s", qPrintable(argument)) << argument;
}

// A mistyped count stops the run before anything is looked at.
void TestParallelCompaction::invalidJobCount()
{
    QFETCH(QString, argument);
    buildProfiles({{u"p0"_s, {{u"a.sqlite"_s, 400}}}});
    const QByteArray hashBefore = SqliteFixture::fileHash(firefox() + u"/p0/a.sqlite"_s);

    const TrimboRun run = TrimboProcess::run({argument, u"/Firefox:all"_s});

    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, u"Error: invalid value in %1, give the number of files to compact at once, "
                      u"from 1 to 64\n"_s.arg(argument));
    QCOMPARE(SqliteFixture::fileHash(firefox() + u"/p0/a.sqlite"_s), hashBefore);
}

QTEST_GUILESS_MAIN(TestParallelCompaction)

#include "tst_parallelcompaction.moc"
