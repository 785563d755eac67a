// End-to-end tests of what the console mode must never do: touch a file that
// is no database of the profile, hide a failure, let another program's names
// drive the terminal, confuse folders by case, hang on its settings, or leave
// files of its own. They run the built trimbo binary on fixture homes.

#include "SqliteFixture.h"
#include "TestHome.h"

#include "app/Optimizer.h"
#include "browsers/RunningPrograms.h"

#include <QDir>
#include <QDirIterator>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sqlite3.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Each test shapes a throwaway Firefox home, runs the trimbo binary on it through runTrimbo, and
// compares exit code, both output streams and file hashes or sizes with what it recorded before.
// The home is rebuilt by init before each test and data row, so tests may damage, rename or chown
// it freely. When the suite runs as root, some tests hand files to the user below, by chownTree
// and the user switch in runTrimbo, because root is not bound by permission bits. The executable
// also has a second role: started with --write-wal, it is the writer that leaveWalOfAKilledWriter
// starts and kills.
constexpr uid_t nobody = 65534;

// What one run of the binary left behind. The fields start out as a failed run, so a default Run
// cannot pass for a success.
struct Run
{
    // Stays -1 for a child that crashed or was killed, which no expected code (0 or 2) equals.
    int exitCode = -1;
    QByteArray out;
    QByteArray err;
    // False when the time limit ran out, which is how the tests tell a hang from a wrong result.
    bool finished = false;
};

QProcessEnvironment homeEnvironment()
{
    // This is a snapshot of the test process's environment at the moment of the call, so whatever
    // was set there earlier reaches the child. Taking the display variables out keeps a desktop
    // session from influencing a console run.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    return environment;
}

/// A copy of the binary that another user may run: the build folder may lie
/// where only we can reach it (a private temporary folder).
QString binaryForAnyUser()
{
    // Static, so the copy is made on the first call, shared by later tests and removed with its
    // folder when the process exits.
    static QTemporaryDir folder;
    const QString copy = folder.path() + u"/trimbo"_s;
    if (!QFileInfo::exists(copy)) {
        // QTemporaryDir makes a folder that its owner alone can enter. Another user needs the
        // execute bit on it to reach the copy inside.
        QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                                 | QFile::ReadOther | QFile::ExeOther);
        QFile::copy(qEnvironmentVariable("TRIMBO_BINARY"), copy);
    }
    return copy;
}

/// Runs trimbo; as the user `asUser` when it is not our own (root only).
Run runTrimbo(const QStringList& arguments, uid_t asUser = ::geteuid(), int timeoutMs = 60000)
{
    QProcess process;
    process.setProcessEnvironment(homeEnvironment());
    if (asUser != ::geteuid()) {
        // The order matters: supplementary groups and group id go first, because once the user id
        // is dropped the process has no right to change them. If a step fails the child ends with
        // 127 before exec, so trimbo cannot run with root's rights by mistake and give a false
        // pass.
        process.setChildProcessModifier([asUser] {
            // Only system calls here, between fork and exec.
            if (::setgroups(0, nullptr) != 0 || ::setresgid(asUser, asUser, asUser) != 0
                || ::setresuid(asUser, asUser, asUser) != 0)
                ::_exit(127);
        });
    }
    process.start(asUser == ::geteuid() ? qEnvironmentVariable("TRIMBO_BINARY") : binaryForAnyUser(),
                  arguments);
    // The child sees end of file on standard input at once instead of waiting for somebody to
    // type.
    process.closeWriteChannel();
    Run run;
    run.finished = process.waitForFinished(timeoutMs);
    if (!run.finished) {
        // After the kill a second wait collects the child, so that the output it had already
        // written can still be read below and no running process is left to the QProcess
        // destructor.
        process.kill();
        process.waitForFinished();
    }
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = process.readAllStandardOutput();
    run.err = process.readAllStandardError();
    return run;
}

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

/// Whether the bytes hold a C0 control character other than the line feed,
/// DEL, or a C1 control character (U+0080 to U+009F, in UTF-8 C2 80 to C2 9F).
bool holdsControlCharacters(const QByteArray& bytes)
{
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        // Without the cast, a platform with signed char would read 0xC2 as -62, below 0x20, and
        // call every non-ASCII letter a control character.
        const auto c = static_cast<unsigned char>(bytes.at(i));
        if ((c < 0x20 && c != '\n') || c == 0x7f)
            return true;
        // A byte from 0x80 to 0x9F counts only after C2, since elsewhere it is an ordinary
        // continuation byte. So C2 9B is reported, while C3 9B (the letter U+00DB) passes. The
        // bounds check covers a C2 that is the last byte.
        if (c == 0xc2 && i + 1 < bytes.size()) {
            const auto next = static_cast<unsigned char>(bytes.at(i + 1));
            if (next >= 0x80 && next <= 0x9f)
                return true;
        }
    }
    return false;
}

bool fileContains(const QString& path, const QByteArray& bytes)
{
    // A file that cannot be opened counts as not containing the bytes.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) && file.readAll().contains(bytes);
}

/// Gives the folder and everything below it to the user.
bool chownTree(const QString& folder, uid_t user)
{
    // lchown changes a symbolic link itself and not the file it points to, which may lie outside
    // the tree. The user's number serves as the group number too.
    bool ok = ::lchown(QFile::encodeName(folder).constData(), user, user) == 0;
    // Hidden is needed to get into .mozilla, and System to see FIFOs and dangling links. The
    // iterator does not descend through symbolic links.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // The lchown stands to the left of ok, so one failure is remembered but the remaining entries
    // are still changed.
    while (it.hasNext())
        ok = ::lchown(QFile::encodeName(it.next()).constData(), user, user) == 0 && ok;
    return ok;
}

/// Files below the folder owned by the user.
QStringList filesOwnedBy(const QString& folder, uid_t user)
{
    QStringList owned;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        // lstat reports the owner of a link itself, so a root-owned link to a user's file is found
        // as well. An entry that vanished meanwhile is passed over.
        if (::lstat(QFile::encodeName(path).constData(), &status) == 0 && status.st_uid == user)
            owned << path;
    }
    return owned;
}

// `tst_commandlinesafety --write-wal <db>` writes rows in WAL mode, prints
// "written" and waits to be killed: a browser that crashed with its rows in
// the -wal file.
int writeWal(const char* path)
{
    // The connection is left open on purpose: closing the last one would move the rows into the
    // database and delete the -wal. Turning off automatic checkpoints keeps them there during the
    // insert too.
    sqlite3* db = nullptr;
    if (sqlite3_open(path, &db) != SQLITE_OK
        || sqlite3_exec(db,
                        "PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;"
                        "CREATE TABLE visits(id INTEGER PRIMARY KEY, url TEXT);"
                        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 3000)"
                        " INSERT INTO visits(url) SELECT 'https://example.org/' || i || '/'"
                        " || hex(randomblob(300)) FROM n;",
                        nullptr, nullptr, nullptr)
            != SQLITE_OK)
        return 1;
    std::puts("written");
    // Standard output is a pipe here and so fully buffered. Without the flush the line would stay
    // in memory during the pause and the parent would wait in vain.
    std::fflush(stdout);
    ::pause();
    return 0;
}

} // namespace

// Qt Test calls init and cleanup around each test function and once for each data row, so no test
// sees the files of another. A _data function runs before init, when the home for its row does not
// exist yet.
class TestCommandLineSafety : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void failuresEndWithCodeTwo_data();
    void failuresEndWithCodeTwo();
    void readOnlyToTheUser_data();
    void readOnlyToTheUser();
    void walOfAKilledWriterIsCounted();
    void linksAreNeverCompacted();
    void profileAtProcIsHarmless();
    void namesCannotDriveTheTerminal();
    void foldersDifferingInCase();
    void settingsPlaceThatWouldHang_data();
    void settingsPlaceThatWouldHang();
    void commandLineWritesNoFiles();
    void rootLeavesNoFilesInTheHome();

private:
    void writeProfilesIni(const QByteArray& sections) const;
    /// Leaves places.sqlite with its rows in a -wal, as a crashed browser does.
    void leaveWalOfAKilledWriter(const QString& database) const;
    // The folder name must match the Path that init writes to profiles.ini, or trimbo would find a
    // profile without databases.
    QString profile() const { return home->path() + u"/.mozilla/firefox/abc.default-release"_s; }
    QString settingsFolder() const { return home->configHome() + u"/quellix"_s; }

    // Created in init and destroyed in cleanup; profile() and settingsFolder() may be called only
    // in between.
    std::unique_ptr<TestHome> home;
};

void TestCommandLineSafety::initTestCase()
{
    QVERIFY2(QFileInfo(qEnvironmentVariable("TRIMBO_BINARY")).isExecutable(),
             "TRIMBO_BINARY must name the built binary");
    // A skip in initTestCase skips the whole class. The check goes by program name, so a Firefox
    // on any profile of this machine is enough.
    if (!RunningPrograms::findRunning({{u"firefox"_s, {u"firefox"_s, u"firefox-esr"_s, u"firefox-bin"_s}}})
             .isEmpty())
        QSKIP("a real Firefox runs on this machine; its profiles cannot be compacted now");
}

// One Firefox profile with two databases and a credential store.
void TestCommandLineSafety::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    writeProfilesIni("[Profile0]\nName=default-release\nIsRelative=1\nPath=abc.default-release\n");
    QVERIFY(home->writeFile(u".mozilla/firefox/abc.default-release/prefs.js"_s, "// prefs\n"));
    // Two of the three are expected in listings and totals. key4.db is there to show that it is
    // neither counted nor compacted, which is why other tests expect "2 databases" and "2 files".
    for (const QString& name : {u"places.sqlite"_s, u"cookies.sqlite"_s, u"key4.db"_s})
        QVERIFY(SqliteFixture::createFragmented(profile() + u'/' + name, 400));
}

void TestCommandLineSafety::cleanup()
{
    // Runs after a failed test as well. Scope guards inside a test have already fired by then, so
    // they can clear away what would hinder the removal of the home.
    home.reset();
}

void TestCommandLineSafety::writeProfilesIni(const QByteArray& sections) const
{
    QVERIFY(home->writeFile(u".mozilla/firefox/profiles.ini"_s, sections + "\n[General]\nVersion=2\n"));
}

void TestCommandLineSafety::failuresEndWithCodeTwo_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("line");
    // The texts hold {firefox} where the test later puts the real folder, as the path is unknown
    // while the rows are built. The doubled backslash means that trimbo prints the four characters
    // \xe9 for the raw byte.
    QTest::addColumn<QString>("listed");

    QTest::addRow("damaged database")
        << u"damaged"_s << u"b.sqlite...\nWarning: the database is damaged and was left as it is\n"_s
        << QString();
    QTest::addRow("file name that is not UTF-8")
        << u"file"_s
        << u"b\\xe9.sqlite...\nWarning: the file name is not valid UTF-8, the database was skipped\n"_s
        << u"        skipped: b\\xe9.sqlite, its name is not valid UTF-8\n"_s;
    QTest::addRow("folder name that is not UTF-8")
        << u"folder"_s
        << u"{firefox}/b\\xe9/...\nWarning: the folder name is not valid UTF-8, its databases were "
           u"skipped\n"_s
        << u"        skipped: {firefox}/b\\xe9/, its name is not valid UTF-8\n"_s;
}

// Whatever failed, the other files are compacted and the code says "not all".
void TestCommandLineSafety::failuresEndWithCodeTwo()
{
    QFETCH(QString, kind);
    QFETCH(QString, line);
    QFETCH(QString, listed);
    const QString firefox = home->path() + u"/.mozilla/firefox"_s;
    line.replace(u"{firefox}"_s, firefox);
    listed.replace(u"{firefox}"_s, firefox);
    const QString broken = profile() + u"/b.sqlite"_s;
    // Made for each row, then renamed in the "file" row and deleted in the "folder" row, so that
    // each run meets exactly one kind of failure.
    QVERIFY(SqliteFixture::createWithOrphanedPages(broken, "orphaned-row-"));
    const QByteArray brokenBefore = SqliteFixture::fileHash(broken);
    // Qt can neither make nor remove these names.
    const QByteArray latinFile = QFile::encodeName(profile()) + "/b\xe9.sqlite";
    const QByteArray latinFolder = QFile::encodeName(firefox) + "/b\xe9";
    // Runs however the test ends, including an early return from a failed check. prefs.js goes
    // before its folder because rmdir removes empty folders only; in the other rows these calls
    // just fail.
    const auto removeLatin = qScopeGuard([&] {
        ::unlink(latinFile.constData());
        ::unlink((latinFolder + "/prefs.js").constData());
        ::rmdir(latinFolder.constData());
    });
    if (kind == "file"_L1) {
        QCOMPARE(::rename(QFile::encodeName(broken).constData(), latinFile.constData()), 0);
    } else if (kind == "folder"_L1) {
        QVERIFY(QFile::remove(broken));
        QCOMPARE(::mkdir(latinFolder.constData(), 0700), 0);
        // One check covers both calls: if open fails it returns -1, and close(-1) fails too.
        QCOMPARE(::close(::open((latinFolder + "/prefs.js").constData(), O_CREAT | O_WRONLY, 0600)), 0);
        writeProfilesIni("[Profile0]\nName=default-release\nIsRelative=1\nPath=abc.default-release\n"
                         "[Profile1]\nName=latin\nIsRelative=1\nPath=b\xe9\n");
    }
    const qint64 placesBefore = QFileInfo(profile() + u"/places.sqlite"_s).size();

    // The listing comes first, so it describes the profile before anything is compacted.
    const Run list = runTrimbo({u"/list"_s});
    const Run run = runTrimbo({u"/Firefox:all"_s});

    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 2);
    // The expected text spans the file's heading and its warning, so the two must follow each
    // other directly.
    QVERIFY2(QString::fromUtf8(run.out).contains(line), run.out.constData());
    QVERIFY(run.out.contains("\nCompleted in "));
    // places.sqlite has to shrink although something else in the same run failed.
    QCOMPARE_LT(QFileInfo(profile() + u"/places.sqlite"_s).size(), placesBefore);
    QVERIFY2(QString::fromUtf8(list.out).contains(listed), list.out.constData());
    if (kind == "damaged"_L1) {
        // Equal hashes show that the damaged file was not rewritten. A VACUUM would drop pages
        // that no table refers to, so the search for an orphaned row also proves that the fixture
        // had something to lose.
        QCOMPARE(SqliteFixture::fileHash(broken), brokenBefore);
        QVERIFY(fileContains(broken, "orphaned-row-200"));
    }
}

void TestCommandLineSafety::leaveWalOfAKilledWriter(const QString& database) const
{
    // The writer creates its own table, so it must start from an empty file and not from the
    // fixture made by init.
    QVERIFY(QFile::remove(database));
    QProcess writer;
    // Starts this same test executable again; main recognises the option and goes to writeWal.
    writer.start(QCoreApplication::applicationFilePath(), {u"--write-wal"_s, database});
    QVERIFY(writer.waitForReadyRead(20000));
    // The line is printed after the insert was committed, so the SIGKILL cannot come too early.
    // That signal leaves SQLite no chance to close the database and fold the -wal back in.
    QCOMPARE(writer.readLine().trimmed(), QByteArray("written"));
    ::kill(static_cast<pid_t>(writer.processId()), SIGKILL);
    QVERIFY(writer.waitForFinished());
    // The 3000 rows carry 600 hex digits each, about 1.8 MB, so a smaller -wal means that the rows
    // went elsewhere.
    QCOMPARE_GT(QFileInfo(database + u"-wal"_s).size(), 1000000);
}

void TestCommandLineSafety::readOnlyToTheUser_data()
{
    QTest::addColumn<QString>("sealed");
    QTest::addColumn<bool>("wal");
    QTest::addColumn<QString>("lines");

    QTest::addRow("database") << u"database"_s << false
                              << u"cookies.sqlite...\nError: the database is read-only\n"
                                 u"places.sqlite...\nTotal: optimized 1 file, "_s;
    QTest::addRow("WAL database") << u"database"_s << true
                                  << u"cookies.sqlite...\nError: the database is read-only\n"
                                     u"places.sqlite...\nTotal: optimized 1 file, "_s;
    QTest::addRow("folder with a -wal left behind")
        << u"folder"_s << true
        << u"cookies.sqlite...\nError: its folder is read-only\nplaces.sqlite...\nError: its folder is "
           u"read-only\nTotal: not optimized, none of the 2 files could be compacted\n"_s;
}

// A database or a folder this user may not write: reported as such, counted
// as not compacted, exit 2, and nothing changed or left behind: SQLite would
// open the file read-only in silence, and its check would make -wal and -shm
// files; VACUUM through a -wal that cannot be removed grows the file. Run as
// nobody when we are root.
void TestCommandLineSafety::readOnlyToTheUser()
{
    QFETCH(QString, sealed);
    QFETCH(bool, wal);
    QFETCH(QString, lines);
    const QString cookies = profile() + u"/cookies.sqlite"_s;
    const QString places = profile() + u"/places.sqlite"_s;
    // WAL mode is stored in the database header and outlasts this connection, so trimbo meets it
    // when it opens the file. This must happen while cookies.sqlite is still writable.
    if (wal && sealed == "database"_L1)
        QVERIFY(SqliteFixture::exec(cookies, u"PRAGMA journal_mode = WAL"_s));
    if (sealed == "folder"_L1)
        leaveWalOfAKilledWriter(places);
    const bool asRoot = ::geteuid() == 0;
    if (asRoot)
        QVERIFY(chownTree(home->path(), nobody)); // the home is nobody's, what is sealed stays ours
    const QString target = sealed == "folder"_L1 ? profile() : cookies;
    // As root this takes the target back from nobody, who is then left with the permission bits
    // for others. For an ordinary user it changes nothing.
    QCOMPARE(::lchown(QFile::encodeName(target).constData(), ::geteuid(), ::getegid()), 0);
    const auto readable = QFile::ReadOwner | QFile::ReadGroup | QFile::ReadOther;
    const auto enterable = QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther;
    // A folder keeps its execute bits, since without them its files could not even be opened and
    // the test would show a different error.
    QVERIFY(QFile::setPermissions(target, sealed == "folder"_L1 ? readable | enterable : readable));
    // Deleting files needs write permission on their folder, so cleanup could not empty a sealed
    // profile. A sealed cookies.sqlite needs no such care.
    const auto unseal = qScopeGuard([&] {
        QFile::setPermissions(profile(), readable | enterable | QFile::WriteOwner);
    });
    QStringList hashesBefore;
    for (const QString& file : {cookies, places, places + u"-wal"_s})
        hashesBefore << QString::fromLatin1(SqliteFixture::fileHash(file));
    // The names come sorted, so the later comparison catches an added -wal, -shm or -journal as
    // well as a missing file.
    const QStringList entriesBefore = QDir(profile()).entryList(QDir::Files | QDir::Hidden);

    // A single job fixes the order of the output, cookies.sqlite before places.sqlite, on which
    // the expected lines depend.
    const Run run = runTrimbo({u"--jobs=1"_s, u"/Firefox:default-release"_s}, asRoot ? nobody : ::geteuid());

    // Some accounts may write despite the permission bits, as in a container with extra
    // capabilities. The seal does not hold there and the test would prove nothing.
    if (!asRoot && run.exitCode == 0)
        QSKIP("this user may write read-only files");
    QCOMPARE(run.err, QByteArray());
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(QString::fromUtf8(run.out).contains(lines), run.out.constData());
    QCOMPARE(SqliteFixture::fileHash(cookies), hashesBefore.at(0).toLatin1());
    // In the "database" rows places.sqlite is compacted as usual and its hash changes, so it is
    // compared only when the whole folder is sealed.
    if (sealed == "folder"_L1) {
        QCOMPARE(SqliteFixture::fileHash(places), hashesBefore.at(1).toLatin1());
        QCOMPARE(SqliteFixture::fileHash(places + u"-wal"_s), hashesBefore.at(2).toLatin1());
    }
    QCOMPARE(QDir(profile()).entryList(QDir::Files | QDir::Hidden), entriesBefore);
}

void TestCommandLineSafety::walOfAKilledWriterIsCounted()
{
    const QString history = profile() + u"/places.sqlite"_s;
    leaveWalOfAKilledWriter(history);
    // Read before the sizes are taken, because opening a WAL database can itself change its -wal.
    // Finding all 3000 rows shows that they are reachable through the -wal.
    const QStringList rows = SqliteFixture::dump(history);
    QCOMPARE(rows.size(), 3000);
    // The -wal is part of the sum. If it is gone after the run, QFileInfo gives it size 0, so the
    // same list serves for both sums.
    const QStringList files{history, history + u"-wal"_s, profile() + u"/cookies.sqlite"_s};
    qint64 before = 0;
    for (const QString& file : files)
        before += QFileInfo(file).size();

    const Run list = runTrimbo({u"/list"_s});
    const Run run = runTrimbo({u"/Firefox:all"_s});

    QVERIFY2(list.out.contains("2 databases, " + Optimizer::formatSize(before).toUtf8() + ", about "),
             list.out.constData());
    QCOMPARE(run.exitCode, 0);
    qint64 after = 0;
    for (const QString& file : files)
        after += QFileInfo(file).size();
    QCOMPARE_LE(after, before);
    // The summary line is rebuilt from sizes measured on disk, so a total that forgot the -wal
    // would not match.
    QVERIFY2(run.out.contains("new size: " + Optimizer::formatSize(after).toUtf8() + " (was "
                              + Optimizer::formatSize(before).toUtf8() + ")"
                              + Optimizer::formatSaving(after, before).toUtf8() + "\n"),
             run.out.constData());
    // The rows that existed only in the -wal must have survived the compaction.
    QCOMPARE(SqliteFixture::dump(history), rows);
}

// A link under an ordinary name once got the key store compacted, and a link
// to a file outside the home (only root could read it) too.
void TestCommandLineSafety::linksAreNeverCompacted()
{
    QTemporaryDir outside;
    QVERIFY2(outside.isValid(), qPrintable(outside.errorString()));
    const QString secret = outside.filePath(u"secret.db"_s);
    QVERIFY(SqliteFixture::createFragmented(secret, 400));
    QVERIFY(QFile::setPermissions(outside.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    const QString keys = profile() + u"/key4.db"_s;
    // The name looks like an ordinary database while the link leads to the key store of the same
    // profile.
    QVERIFY(QFile::link(keys, profile() + u"/formhistory.sqlite"_s));
    QVERIFY(QFile::link(secret, profile() + u"/permissions.sqlite"_s));
    QVERIFY(SqliteFixture::createFragmented(profile() + u"/logins-backup.db"_s, 400));
    // A hard link has no target to look up: both names are equally real and share one file.
    // Hashing favicons.sqlite therefore covers logins-backup.db too.
    QCOMPARE(::link(QFile::encodeName(profile() + u"/logins-backup.db"_s).constData(),
                    QFile::encodeName(profile() + u"/favicons.sqlite"_s).constData()),
             0);
    const QByteArray keysBefore = SqliteFixture::fileHash(keys);
    const QByteArray secretBefore = SqliteFixture::fileHash(secret);
    const QByteArray linkedBefore = SqliteFixture::fileHash(profile() + u"/favicons.sqlite"_s);

    const Run run = runTrimbo({u"/Firefox:all"_s});

    QCOMPARE(run.exitCode, 0);
    // The two are places.sqlite and cookies.sqlite. Exit code 0 above says that passing over links
    // is no failure.
    QVERIFY2(run.out.contains("\nTotal: optimized 2 files, "), run.out.constData());
    QCOMPARE(SqliteFixture::fileHash(keys), keysBefore);
    QCOMPARE(SqliteFixture::fileHash(secret), secretBefore);
    QCOMPARE(SqliteFixture::fileHash(profile() + u"/favicons.sqlite"_s), linkedBefore);
}

// With Path=/proc, /list once read /proc/kmsg and took the kernel's messages
// from the system log. The listing of /proc must read none of its files.
void TestCommandLineSafety::profileAtProcIsHarmless()
{
    writeProfilesIni("[Profile0]\nName=default-release\nIsRelative=1\nPath=abc.default-release\n"
                     "[Profile1]\nName=proc\nIsRelative=0\nPath=/proc\n");

    // A read that blocks in /proc would use up the 20 seconds and show as an unfinished run.
    const Run run = runTrimbo({u"/list"_s}, ::geteuid(), 20000);

    QVERIFY(run.finished);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("    proc                      0 databases, "), run.out.constData());
}

void TestCommandLineSafety::namesCannotDriveTheTerminal()
{
    // OSC 52 writes the clipboard, CSI 2J clears the screen, CR forges a line;
    // U+009B is the one-character CSI of C1.
    const QByteArray name = "evil\x1b]52;c;aGk=\x07\x1b[2J\rfake\xc2\x9b" "1m";
    // The folder name carries an escape sequence as well, because trimbo prints paths and not just
    // profile names.
    const QString folder = home->path() + u"/.mozilla/firefox/x\x1b[31m"_s;
    writeProfilesIni("[Profile0]\nName=" + name + "\nIsRelative=1\nPath=x\x1b[31m\n");
    // Moves the databases made by init along with the folder. From here on profile() names a path
    // that no longer exists.
    QVERIFY(QDir().rename(profile(), folder));

    const Run list = runTrimbo({u"/list"_s});
    // An argument is echoed in its error line, line feed and all.
    const Run run = runTrimbo({u"/Firefox:all"_s, u"/Firefox:\x1b[2Jgo\nne"_s});

    QCOMPARE(list.exitCode, 0);
    QCOMPARE(run.exitCode, 0);
    // Both streams of both runs are checked. The message is in hex so that a failing test does not
    // send the sequences to the terminal itself.
    for (const QByteArray& output : {list.out, list.err, run.out, run.err})
        QVERIFY2(!holdsControlCharacters(output), output.toHex(' ').constData());
    // Only the control characters are replaced: ESC becomes \x1b, BEL \x07, CR \x0d and U+009B
    // \x9b. The printable rest of each sequence stays as it is.
    QVERIFY2(list.out.contains("    evil\\x1b]52;c;aGk=\\x07\\x1b[2J\\x0dfake\\x9b1m"),
             list.out.constData());
    QVERIFY2(list.out.contains("/x\\x1b[31m\n"), list.out.constData());
    QVERIFY2(run.out.contains("Optimizing Firefox: evil\\x1b]52;c;aGk=\\x07\\x1b[2J\\x0dfake\\x9b1m\n"),
             run.out.constData());
    // The line feed in the argument becomes \x0a, so the error remains one line. An unknown
    // profile is reported here while the exit code stays 0, as the other argument succeeded.
    QCOMPARE(run.err, QByteArray("Error: no profile \\x1b[2Jgo\\x0ane found for Firefox\n"));
}

// On a case-sensitive file system these are two profiles.
void TestCommandLineSafety::foldersDifferingInCase()
{
    // Without a Name key the profiles are listed and selected as p.prof and P.PROF, so letter case
    // is all that separates them.
    writeProfilesIni("[Profile0]\nIsRelative=1\nPath=p.prof\n[Profile1]\nIsRelative=1\nPath=P.PROF\n");
    const QString lower = home->path() + u"/.mozilla/firefox/p.prof"_s;
    const QString upper = home->path() + u"/.mozilla/firefox/P.PROF"_s;
    for (const QString& folder : {lower, upper}) {
        QVERIFY(QDir().mkpath(folder));
        QVERIFY(SqliteFixture::createFragmented(folder + u"/places.sqlite"_s, 400));
    }
    const QByteArray lowerBefore = SqliteFixture::fileHash(lower + u"/places.sqlite"_s);
    const qint64 upperBefore = QFileInfo(upper + u"/places.sqlite"_s).size();

    const Run list = runTrimbo({u"/list"_s});
    // Upper is chosen once by full path and once by name, as either lookup could confuse the two.
    // Both runs work on the same folder, so its size is compared only after the second.
    const Run byPath = runTrimbo({u"/Firefox:"_s + upper});
    const Run byName = runTrimbo({u"/Firefox:P.PROF"_s});

    QVERIFY2(list.out.contains("    p.prof                    1 databases, ")
                 && list.out.contains("    P.PROF                    1 databases, ")
                 && list.out.contains("        " + QFile::encodeName(native(lower)) + '\n')
                 && list.out.contains("        " + QFile::encodeName(native(upper)) + '\n'),
             list.out.constData());
    for (const Run& run : {byPath, byName}) {
        QCOMPARE(run.exitCode, 0);
        QVERIFY2(run.out.contains("Path: " + QFile::encodeName(native(upper)) + '\n'), run.out.constData());
        QVERIFY(!run.out.contains("Path: " + QFile::encodeName(native(lower)) + '\n'));
    }
    // The hash shows that neither run touched the other folder.
    QCOMPARE(SqliteFixture::fileHash(lower + u"/places.sqlite"_s), lowerBefore);
    QCOMPARE_LT(QFileInfo(upper + u"/places.sqlite"_s).size(), upperBefore);
}

void TestCommandLineSafety::settingsPlaceThatWouldHang_data()
{
    QTest::addColumn<QString>("kind");

    QTest::addRow("Trimbo.conf is a FIFO") << u"fifo"_s;
    QTest::addRow("Trimbo.conf.lock is a folder") << u"lock"_s;
    QTest::addRow("Trimbo.conf is larger than 1 MiB") << u"large"_s;
}

void TestCommandLineSafety::settingsPlaceThatWouldHang()
{
    QFETCH(QString, kind);
    const QString file = settingsFolder() + u"/Trimbo.conf"_s;
    QVERIFY(QDir().mkpath(settingsFolder()));
    // Opening a FIFO for reading waits for a writer, and none comes here.
    if (kind == "fifo"_L1)
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else if (kind == "lock"_L1)
        QVERIFY(QDir().mkpath(file + u".lock"_s));
    else
        QVERIFY(home->writeFile(u".config/quellix/Trimbo.conf"_s,
                                "[General]\nCustomProfiles=x\n" + QByteArray(3 * 1024 * 1024, ';')));
    // Hashing a FIFO would block the test itself.
    const QByteArray hashBefore = kind == "large"_L1 ? SqliteFixture::fileHash(file) : QByteArray();

    for (const QStringList& arguments : {QStringList{u"/list"_s}, QStringList{u"/Firefox:all"_s}}) {
        // The limit turns a hang into a failed check that names the arguments.
        const Run run = runTrimbo(arguments, ::geteuid(), 20000);
        QVERIFY2(run.finished, qPrintable(arguments.join(u' ')));
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QByteArray());
    }
    // True in the "large" row alone: the FIFO must still be a FIFO, and beside the lock folder no
    // settings file may have appeared.
    QCOMPARE(QFileInfo(file).isFile(), kind == "large"_L1);
    if (kind == "large"_L1)
        QCOMPARE(SqliteFixture::fileHash(file), hashBefore);
}

// --help and /list ("without changing anything") once wrote Trimbo.conf.
void TestCommandLineSafety::commandLineWritesNoFiles()
{
    for (const QStringList& arguments :
         {QStringList{u"--help"_s}, QStringList{u"/list"_s}, QStringList{u"/Firefox:all"_s},
          QStringList{u"/Firefox:"_s + profile()}}) {
        const Run run = runTrimbo(arguments);
        QCOMPARE(run.exitCode, 0);
        // init creates no settings folder, so its mere existence is a trace of trimbo. Checking
        // after each run lets the message name the arguments at fault.
        QVERIFY2(!QFileInfo::exists(settingsFolder()), qPrintable(arguments.join(u' ')));
    }
}

// sudo keeps HOME: the command line run as root must leave no root-owned
// file in the user's home.
void TestCommandLineSafety::rootLeavesNoFilesInTheHome()
{
    if (::geteuid() != 0)
        QSKIP("runs as root, over a home of another user");
    // With the whole home given to nobody, an entry owned by root afterwards must come from
    // trimbo, which runs as root here.
    QVERIFY(chownTree(home->path(), nobody));

    for (const QStringList& arguments :
         {QStringList{u"--help"_s}, QStringList{u"/list"_s}, QStringList{u"/Firefox:all"_s}}) {
        const Run run = runTrimbo(arguments);
        QCOMPARE(run.exitCode, 0);
        // The runtime folder lies in this test home only; sudo's is not the user's.
        QStringList owned = filesOwnedBy(home->path(), 0);
        owned.removeIf([this](const QString& path) { return path.startsWith(home->runtimeDir()); });
        // Comparing with an empty list makes a failure show what was found.
        QCOMPARE(owned, QStringList());
    }
}

int main(int argc, char** argv)
{
    // Handled before Qt Test sees the arguments, since it would reject the option as unknown.
    if (argc == 3 && qstrcmp(argv[1], "--write-wal") == 0)
        return writeWal(argv[2]);
    QCoreApplication app(argc, argv);
    TestCommandLineSafety test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandlinesafety.moc"
