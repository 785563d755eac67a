/*
 * Exercises SqliteDatabase on real files: which files count as databases, which are withheld as
 * credential stores, and what a vacuum does when all goes well or something stands in its way.
 * init gives each run of a test a fresh folder below one shared home; the test puts its files
 * there, calls the class and then looks at the files themselves, by size, hash or row dump, and
 * not just at the returned result. Where a second party is needed, a thread sends the stop, or
 * another connection or process holds a lock or a snapshot. Those helpers are joined before the
 * checks or ended by a scope guard, so a failed check leaves none behind.
 */
#include "app/SqliteDatabase.h"

#include "app/SqliteInterrupter.h"

#include "FileOpenWatch.h"
#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <sqlite3.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The length of 16 takes in the terminating zero, which belongs to the header.
const QByteArray signature("SQLite format 3", 16);

/// A valid header over a body SQLite cannot read (page size 0xFFFF is invalid).
QByteArray headerOverGarbage()
{
    // 16 + 4080 = 4096 bytes, well above the 512 that the header test asks for, so the trouble
    // shows only when SQLite reads the file.
    return signature + QByteArray(4080, '\xff');
}

bool writeFile(const QString& path, const QByteArray& contents)
{
    // The file is closed on return, which flushes its buffer before the caller looks at the file.
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
}

} // namespace

class TestSqliteDatabase : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void headerTest_data();
    void headerTest();
    void specialFilesDoNotBlock();
    void nothingButCandidatesIsOpened();
    void linksAreNoDatabases();
    void profileFolderMayBeALink();
    void unreachableNamesAreReported();
    void sizeCountsTheWriteAheadLog();

    void excludedNames_data();
    void excludedNames();
    void credentialStoresByPath_data();
    void credentialStoresByPath();
    void listing();
    void listingOfNoFolder_data();
    void listingOfNoFolder();

    void vacuumCompactsAndKeepsRows();
    void vacuumOfLockedFile();
    void vacuumOfGarbageBehindHeader();
    void vacuumOfVanishedFileCreatesNothing();
    void vacuumInUnreadableFolder();
    void vacuumInterrupted_data();
    void vacuumInterrupted();
    void stopAfterVacuumKeepsItsResult();
    void vacuumLeavesDamagedFileAlone();
    void vacuumWaitsForReadersOfTheWal();
    void vacuumWaitsForReaderOfAnEmptyWal_data();
    void vacuumWaitsForReaderOfAnEmptyWal();
    void vacuumRefusesLinksSwappedIn_data();
    void vacuumRefusesLinksSwappedIn();
    void vacuumRefusesFolderSwappedForLink();

private:
    /// A fresh, empty folder for the current test function.
    QString folder;
    std::unique_ptr<TestHome> home;
    // Numbers the folders; linksAreNoDatabases also uses it to name a folder outside the current
    // one.
    int folderCount = 0;
};

void TestSqliteDatabase::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestSqliteDatabase::init()
{
    // Qt Test calls init before each data row as well, so every row gets its own folder (case1,
    // case2 and so on) and finds no files of an earlier row in its listing.
    folder = home->makeDir(u"case%1"_s.arg(++folderCount));
}

void TestSqliteDatabase::headerTest_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("isDatabase");

    QTest::addRow("empty") << QByteArray() << false;
    QTest::addRow("15 bytes of the header") << signature.left(15) << false;
    // No database is smaller than one page of 512 bytes.
    QTest::addRow("exactly the header") << signature << false;
    QTest::addRow("header in 511 bytes") << signature + QByteArray(495, '\0') << false;
    // 16 + 496 = 512: the limit itself is large enough, one byte less is not.
    QTest::addRow("header in 512 bytes") << signature + QByteArray(496, '\0') << true;
    // The test looks no further than the header and size, so a file that SQLite cannot read still
    // passes. vacuumOfGarbageBehindHeader shows how that ends.
    QTest::addRow("header over garbage") << headerOverGarbage() << true;
    QTest::addRow("header without its zero") << QByteArray("SQLite format 3X and more") << false;
    QTest::addRow("garbage") << QByteArray(64, 'x') << false;
    QTest::addRow("rollback journal")
        << QByteArray::fromHex("d9d505f920a163d7000000000000000000000000") << false;
}

void TestSqliteDatabase::headerTest()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, isDatabase);
    // An odd name: the header decides, not the name or extension.
    const QString path = folder + u"/data.bin"_s;
    QVERIFY(writeFile(path, contents));

    QCOMPARE(SqliteDatabase::checkFileIsDatabase(path), isDatabase);
}

void TestSqliteDatabase::specialFilesDoNotBlock()
{
    // Reading a FIFO without a writer blocks for ever; without the check of the
    // file type this test hangs until its time-out.
    const QString fifo = folder + u"/pipe"_s;
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(QFile::link(fifo, folder + u"/link to pipe"_s));
    QVERIFY(SqliteFixture::exec(folder + u"/Cookies"_s, u"CREATE TABLE t(x)"_s));

    QVERIFY(!SqliteDatabase::checkFileIsDatabase(fifo));
    // A device that never runs out of zeros: a read up to the end of the file would not return.
    QVERIFY(!SqliteDatabase::checkFileIsDatabase(u"/dev/zero"_s));
    QVERIFY(!SqliteDatabase::checkFileIsDatabase(folder));
    // The real database beside the pipe and its link shows that the listing steps over them
    // instead of giving up.
    QCOMPARE(SqliteDatabase::findInFolder(folder), QStringList{folder + u"/Cookies"_s});
}

// The header test of /list once read /proc/kmsg and /dev/urandom through a
// profiles.ini that pointed at /proc: lstat must come before any open.
void TestSqliteDatabase::nothingButCandidatesIsOpened()
{
    // Each decoy here has to be ruled out for another reason: a pipe, an empty file, a file that
    // is too small, a link to a device and, for root, a device node.
    const QString fifo = folder + u"/History"_s;
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY(writeFile(folder + u"/kmsg"_s, {})); // /proc files show a size of 0
    // A proper header, but 16 + 100 = 116 bytes: the size rules it out, with no need to read it.
    QVERIFY(writeFile(folder + u"/small"_s, signature + QByteArray(100, '\0')));
    QVERIFY(QFile::link(u"/dev/urandom"_s, folder + u"/Cookies"_s));
    if (::geteuid() == 0) // a device node of our own: /dev/null's numbers
        QCOMPARE(::mknod(QFile::encodeName(folder + u"/urandom"_s).constData(), S_IFCHR | 0600,
                         makedev(1, 3)),
                 0);
    QVERIFY(SqliteFixture::exec(folder + u"/Favicons"_s, u"CREATE TABLE t(x)"_s));
    // The watch starts after the fixtures are written, since creating them opens them too.
    const FileOpenWatch watch(folder);
    QVERIFY(watch.isValid());

    QCOMPARE(SqliteDatabase::findInFolder(folder), QStringList{folder + u"/Favicons"_s});
    // A decoy missing from the listing may still have been opened and then rejected; only the list
    // of opened names tells the two apart.
    QCOMPARE(watch.openedNames(), QStringList{u"Favicons"_s});
    QCOMPARE(SqliteDatabase::findInFolder(u"/proc"_s), QStringList());
}

void TestSqliteDatabase::linksAreNoDatabases()
{
    // A credential store beside, and a database outside the profile.
    const QString outside = home->makeDir(u"outside%1"_s.arg(folderCount)) + u"/secret.db"_s;
    QVERIFY(SqliteFixture::createFragmented(outside, 200));
    QVERIFY(SqliteFixture::createFragmented(folder + u"/key4.db"_s, 200));
    QVERIFY(SqliteFixture::createFragmented(folder + u"/Login Data"_s, 200));
    // A credential store under a harmless name: judged by the name of the link alone, this would
    // be listed.
    QVERIFY(QFile::link(folder + u"/key4.db"_s, folder + u"/formhistory.sqlite"_s));
    QVERIFY(QFile::link(outside, folder + u"/places.sqlite"_s));
    // To lstat a hard link is a regular file like any other, so the test for symbolic links does
    // not catch it. What gives it away is a link count of 2.
    QCOMPARE(::link(QFile::encodeName(folder + u"/Login Data"_s).constData(),
                    QFile::encodeName(folder + u"/History"_s).constData()),
             0);
    QVERIFY(SqliteFixture::exec(folder + u"/Cookies"_s, u"CREATE TABLE t(x)"_s));

    QCOMPARE(SqliteDatabase::findInFolder(folder), QStringList{folder + u"/Cookies"_s});
    // Asked about one file directly, the check has to refuse the links too, not only the listing.
    for (const auto& name : {u"formhistory.sqlite"_s, u"places.sqlite"_s, u"History"_s})
        QVERIFY2(!SqliteDatabase::checkFileIsDatabase(folder + u'/' + name), qPrintable(name));
}

// People move profiles to other disks and leave a link in their place.
void TestSqliteDatabase::profileFolderMayBeALink()
{
    const QString real = folder + u"/real"_s;
    QVERIFY(QDir(folder).mkdir(u"real"_s));
    QVERIFY(SqliteFixture::createFragmented(real + u"/History"_s, 2000));
    QVERIFY(QFile::link(real, folder + u"/linked"_s));
    const qint64 sizeBefore = QFileInfo(real + u"/History"_s).size();

    // The paths keep the folder as it was given and are not resolved to the real one, so the
    // caller can match them against the profile it asked about.
    QCOMPARE(SqliteDatabase::findInFolder(folder + u"/linked"_s),
             QStringList{folder + u"/linked/History"_s});
    QCOMPARE(SqliteDatabase::vacuum(folder + u"/linked/History"_s, nullptr).type,
             SqliteDatabase::VacuumResult::Ok);
    // Measured at the real place: the vacuum through the link must have changed the file behind
    // it.
    QCOMPARE_LT(QFileInfo(real + u"/History"_s).size(), sizeBefore);
}

void TestSqliteDatabase::unreachableNamesAreReported()
{
    QVERIFY(SqliteFixture::exec(folder + u"/latin"_s, u"CREATE TABLE t(x)"_s));
    QVERIFY(SqliteFixture::exec(folder + u"/History"_s, u"CREATE TABLE t(x)"_s));
    // "café.sqlite" in Latin-1: no UTF-8, so Qt's file names cannot reach it.
    const QByteArray latin = QFile::encodeName(folder) + "/caf\xe9.sqlite";
    // Plain rename takes raw bytes, whereas a QString cannot carry this name to the file system.
    QCOMPARE(::rename(QFile::encodeName(folder + u"/latin"_s).constData(), latin.constData()), 0);
    const auto removeLatin = qScopeGuard([&latin] { ::unlink(latin.constData()); }); // Qt cannot

    QStringList unreachable;
    // The optional second argument collects what the listing cannot return as a usable path, so
    // such a file does not vanish silently.
    QCOMPARE(SqliteDatabase::findInFolder(folder, &unreachable),
             QStringList{folder + u"/History"_s});
    // The stray byte appears as the four characters \xe9, which keeps the name printable.
    QCOMPARE(unreachable, QStringList{u"caf\\xe9.sqlite"_s});
}

void TestSqliteDatabase::sizeCountsTheWriteAheadLog()
{
    const QString path = folder + u"/History"_s;
    QVERIFY(writeFile(path, headerOverGarbage()));
    // 16 + 4080 bytes. The size comes from the file system, so the garbage behind the header does
    // not matter.
    QCOMPARE(SqliteDatabase::getDatabaseSize(path), 4096);
    QVERIFY(writeFile(path + u"-wal"_s, QByteArray(5000, 'w')));
    QVERIFY(writeFile(path + u"-journal"_s, QByteArray(700, 'j')));
    // 9096 in all: the -wal holds pages that belong to the database, while the 700 bytes of the
    // -journal are left out.
    QCOMPARE(SqliteDatabase::getDatabaseSize(path), 4096 + 5000);
    // The listing must report the same sum. There is a single entry, because neither companion
    // file starts with a database header.
    QCOMPARE(SqliteDatabase::listFolder(folder, SqliteDatabase::ListingDetail::Files).sizes,
             QList<qint64>{4096 + 5000});
    // A file that has gone counts as 0 and raises no error.
    QCOMPARE(SqliteDatabase::getDatabaseSize(folder + u"/Gone"_s), 0);
}

void TestSqliteDatabase::excludedNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("listed");

    // The mixed spellings show that the names are compared without regard to case.
    for (const auto* name : {"Login Data", "login data", "LOGIN DATA FOR ACCOUNT", "key3.db",
                             "KEY4.DB", "Cert9.db", "signons.SQLITE", "logins.db", "Logins.DB"})
        QTest::addRow("%s", name) << QString::fromLatin1(name) << false;
    // Whole names only: a look-alike is an ordinary database.
    QTest::addRow("Login Data Backup") << u"Login Data Backup"_s << true;
    QTest::addRow("key4.db.old") << u"key4.db.old"_s << true;
}

void TestSqliteDatabase::excludedNames()
{
    QFETCH(QString, fileName);
    QFETCH(bool, listed);
    const QString path = folder + u'/' + fileName;
    // A genuine database, so nothing but its name can keep it out of the listing.
    QVERIFY(SqliteFixture::exec(path, u"CREATE TABLE secrets(x)"_s));

    QCOMPARE(SqliteDatabase::findInFolder(folder).contains(path), listed);
}

void TestSqliteDatabase::credentialStoresByPath_data()
{
    QTest::addColumn<QString>("relativePath");
    QTest::addColumn<bool>("credential");

    // These rows are bare strings: the verdict rests on the relative path alone and no file has to
    // exist.
    const QString push = u"storage/permanent/chrome/idb/2918063365piupsah"_s;
    const QString extension = u"storage/default/moz-extension+++1c2d3e4f-0000-4000-8000-5a6b7c8d9e0f"_s;
    QTest::addRow("a store's name in a subfolder") << u"storage/default/x/idb/KEY4.DB"_s << true;
    // The name Firefox derives from "pushapi".
    QTest::addRow("Web Push database") << push + u".sqlite"_s << true;
    QTest::addRow("Web Push blob folder") << push + u".files"_s << true;
    QTest::addRow("Web Push blob") << push + u".files/1"_s << true;
    // One letter more than the push database's name, so a comparison by prefix would wrongly catch
    // it.
    QTest::addRow("Web Push look-alike") << push + u"x.sqlite"_s << false;
    // The folder itself counts, not just the files in it, so a walk can stop at this point.
    QTest::addRow("extension origin") << extension << true;
    QTest::addRow("extension database") << extension + u"/idb/3647222921wleabcEoxlt-eengsairo.sqlite"_s
                                        << true;
    // The suffix after the caret marks a container and must not hide the extension's origin in
    // front of it.
    QTest::addRow("extension in a container")
        << extension + u"^userContextId=1/ls/data.sqlite"_s << true;
    QTest::addRow("temporary extension storage") << u"storage/temporary/moz-extension+++x/ls/data.sqlite"_s
                                                 << true;
    QTest::addRow("a site's LocalStorage") << u"storage/default/https+++example.com/ls/data.sqlite"_s
                                           << false;
    // The extension scheme has to open the folder's name. Here it stands after https, as part of a
    // host name, and so does not count.
    QTest::addRow("a site named like an extension")
        << u"storage/default/https+++moz-extension.example/ls/data.sqlite"_s << false;
    QTest::addRow("top-level database") << u"places.sqlite"_s << false;
}

void TestSqliteDatabase::credentialStoresByPath()
{
    QFETCH(QString, relativePath);
    QFETCH(bool, credential);
    QCOMPARE(SqliteDatabase::checkIsCredentialStore(relativePath), credential);
}

void TestSqliteDatabase::listing()
{
    // The database put in here must stay out of the result: the listing does not descend. The
    // hidden one beside it is left out as well.
    QVERIFY(QDir(folder).mkdir(u"sub"_s));
    for (const auto& name : {u"History"_s, u"favicons.sqlite"_s, u"Cookies"_s, u".hidden.db"_s,
                             u"sub/Nested.db"_s})
        QVERIFY(SqliteFixture::exec(folder + u'/' + name, u"CREATE TABLE t(x)"_s));
    // Not excluded by its name, but a journal has no database header.
    QVERIFY(writeFile(folder + u"/Login Data-journal"_s,
                      QByteArray::fromHex("d9d505f920a163d700000000")));
    QVERIFY(writeFile(folder + u"/empty"_s, {}));
    QVERIFY(writeFile(folder + u"/short"_s, signature.left(8)));

    // The order ignores case: by character code the capital H would put History before
    // favicons.sqlite.
    const QStringList expected{folder + u"/Cookies"_s, folder + u"/favicons.sqlite"_s,
                               folder + u"/History"_s};
    QCOMPARE(SqliteDatabase::findInFolder(folder), expected);
}

void TestSqliteDatabase::listingOfNoFolder_data()
{
    QTest::addColumn<QString>("relative");

    // Has to give nothing, rather than fall back on the current folder or the root.
    QTest::addRow("empty path") << QString();
    // The file exists and is a valid database, but it is not a folder.
    QTest::addRow("a file") << u"Cookies"_s;
    QTest::addRow("missing folder") << u"missing"_s;
}

void TestSqliteDatabase::listingOfNoFolder()
{
    QFETCH(QString, relative);
    QVERIFY(SqliteFixture::exec(folder + u"/Cookies"_s, u"CREATE TABLE t(x)"_s));
    // The empty path is passed on as it is; joined to the folder it would name the folder itself,
    // and Cookies would be found.
    const QString path = relative.isEmpty() ? QString() : folder + u'/' + relative;

    QCOMPARE(SqliteDatabase::findInFolder(path), QStringList());
}

void TestSqliteDatabase::vacuumCompactsAndKeepsRows()
{
    const QString path = folder + u"/History"_s;
    // The fixture leaves 1000 rows in the file, as the last check of this test confirms, so there
    // are freed pages to give back.
    QVERIFY(SqliteFixture::createFragmented(path, 2000));
    const QStringList rowsBefore = SqliteFixture::dump(path);
    const qint64 sizeBefore = QFileInfo(path).size();
    const std::atomic<bool> cancel{false};

    const auto result = SqliteDatabase::vacuum(path, &cancel);

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::Ok);
    QVERIFY(result.message.isEmpty());
    QVERIFY(!result.checkIsFatal());
    QCOMPARE_LT(QFileInfo(path).size(), sizeBefore);
    QCOMPARE(SqliteFixture::dump(path), rowsBefore);
    // Guards the comparison above, as two empty dumps would be equal too.
    QCOMPARE(rowsBefore.size(), 1000);
}

void TestSqliteDatabase::vacuumOfLockedFile()
{
    const QString path = folder + u"/Cookies"_s;
    QVERIFY(SqliteFixture::createFragmented(path, 200));
    // Held until the function returns, so the vacuum meets the lock for its whole duration.
    const SqliteFixture::ExclusiveLock lock(path);
    QVERIFY(lock.isLocked());

    const auto result = SqliteDatabase::vacuum(path, nullptr);

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::Locked);
    QVERIFY(!result.message.isEmpty());
    // Fatal means that the job does not go on to the next file, unlike the results for garbage or
    // a vanished file below.
    QVERIFY(result.checkIsFatal());
}

void TestSqliteDatabase::vacuumOfGarbageBehindHeader()
{
    const QString path = folder + u"/encrypted.db"_s;
    QVERIFY(writeFile(path, headerOverGarbage()));
    const QByteArray hashBefore = SqliteFixture::fileHash(path);

    const auto result = SqliteDatabase::vacuum(path, nullptr);

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::NotADatabase);
    QVERIFY(!result.checkIsFatal());
    // Being refused is not enough: the contents must not have been touched on the way.
    QCOMPARE(SqliteFixture::fileHash(path), hashBefore);
}

void TestSqliteDatabase::vacuumOfVanishedFileCreatesNothing()
{
    const QString path = folder + u"/Gone"_s;

    // SQLite's default way of opening creates a missing file, so the folder is checked for
    // leftovers afterwards, hidden ones included.
    const auto result = SqliteDatabase::vacuum(path, nullptr);

    // Not a lock: the job goes on with the next file, and the run reports a failure.
    QCOMPARE(result.type, SqliteDatabase::VacuumResult::CannotOpen);
    QVERIFY(!result.message.isEmpty());
    QVERIFY(!result.checkIsFatal());
    QVERIFY(result.checkIsFailure());
    QCOMPARE(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList());
}

void TestSqliteDatabase::vacuumInUnreadableFolder()
{
    if (::geteuid() == 0)
        QSKIP("root reads every folder");
    const QString path = folder + u"/sealed/Cookies"_s;
    QVERIFY(QDir(folder).mkdir(u"sealed"_s));
    QVERIFY(SqliteFixture::createFragmented(path, 200));
    // Without any permission on the folder the file in it cannot be reached, although its own
    // permissions are unchanged.
    QVERIFY(QFile::setPermissions(folder + u"/sealed"_s, {}));

    const auto result = SqliteDatabase::vacuum(path, nullptr);
    // Given back before the checks: a failing one returns at once and would leave a folder that
    // cannot be cleared away.
    QFile::setPermissions(folder + u"/sealed"_s,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::CannotOpen);
    QVERIFY(!result.message.isEmpty());
    QVERIFY(!result.checkIsFatal());
    QVERIFY(result.checkIsFailure());
}

void TestSqliteDatabase::vacuumInterrupted_data()
{
    QTest::addColumn<QString>("how");

    QTest::addRow("flag set before the call") << u"flag before"_s;
    QTest::addRow("flag set while it runs") << u"flag"_s;
    // The progress handler is not called inside the check's long steps: only
    // sqlite3_interrupt reaches them. The flag stays false here.
    QTest::addRow("connection interrupted while it runs") << u"interrupt"_s;
}

void TestSqliteDatabase::vacuumInterrupted()
{
    QFETCH(QString, how);
    // Large enough that the check and VACUUM run for a good part of a second.
    const QString path = folder + u"/places.sqlite"_s;
    // With the flag set beforehand the size does not matter, so the small file saves time. The
    // other rows need work that lasts longer than the canceller's delay.
    QVERIFY(SqliteFixture::createFragmented(path, how == "flag before"_L1 ? 2000 : 200000));
    const QByteArray hashBefore = SqliteFixture::fileHash(path);
    std::atomic<bool> cancel{how == "flag before"_L1};
    SqliteInterrupter interrupter;
    std::atomic<bool> done{false};

    // As a stop does: set once, the interrupt is repeated until the call returns.
    std::unique_ptr<QThread> canceller(QThread::create([&] {
        // Lets the vacuum get under way first, so the stop arrives in the middle of the work.
        QThread::msleep(20);
        if (how == "flag"_L1)
            cancel = true;
        // sqlite3_interrupt affects only statements running at that moment, and one call could
        // fall between two of them; hence the repetition.
        while (how == "interrupt"_L1 && !done) {
            interrupter.interruptAll();
            QThread::msleep(5);
        }
    }));
    canceller->start();
    const auto result = SqliteDatabase::vacuum(path, &cancel, SqliteDatabase::defaultCacheKb, &interrupter);
    // Must precede the wait: in the interrupt row the canceller's loop ends only when it sees this
    // flag.
    done = true;
    canceller->wait();

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::Interrupted);
    QVERIFY(!result.checkIsFatal());
    // Interrupted promises an untouched file, byte for byte, and no journal left beside it.
    QCOMPARE(SqliteFixture::fileHash(path), hashBefore);
    QVERIFY(!QFileInfo::exists(path + u"-journal"_s));
}

// A stop that comes once VACUUM has written its compacted copy into the
// -wal must not cut the fold back short: the rows are compacted by then, and
// a file reported as left alone would be a lie.
void TestSqliteDatabase::stopAfterVacuumKeepsItsResult()
{
    const QString path = folder + u"/places.sqlite"_s;
    QVERIFY(SqliteFixture::createFragmented(path, 100000));
    // The WAL mode is stored in the file, so the connection that the vacuum opens later uses it
    // too.
    QVERIFY(SqliteFixture::exec(path, u"PRAGMA journal_mode=WAL;"_s));
    const QStringList rows = SqliteFixture::dump(path);
    const qint64 sizeBefore = QFileInfo(path).size();
    std::atomic<bool> cancel{false};
    SqliteInterrupter interrupter;
    std::atomic<bool> done{false};

    // Nothing is written to the -wal before the copy back: once it grows, VACUUM
    // has committed or is committing, and the stop arrives from then on.
    std::unique_ptr<QThread> stopper(QThread::create([&] {
        // Polls until the -wal reaches an eighth of the old file size. A missing -wal counts as 0,
        // and done ends the loop should the vacuum return earlier, so the thread cannot hang.
        while (!done && QFileInfo(path + u"-wal"_s).size() < sizeBefore / 8)
            QThread::usleep(200);
        cancel = true;
        // No pause between the calls, so that the copy back is hit wherever it happens to be.
        while (!done)
            interrupter.interruptAll();
    }));
    stopper->start();
    const auto result = SqliteDatabase::vacuum(path, &cancel, SqliteDatabase::defaultCacheKb, &interrupter);
    done = true;
    stopper->wait();

    // Despite the flag and the interrupts the result must be Ok, since the compaction had already
    // taken effect.
    QCOMPARE(result.type, SqliteDatabase::VacuumResult::Ok);
    QCOMPARE(SqliteFixture::dump(path), rows);
    QCOMPARE_LT(QFileInfo(path).size(), sizeBefore * 3 / 4);
    // QFileInfo gives 0 for a missing file too, so the -wal may be either empty or gone.
    QCOMPARE(QFileInfo(path + u"-wal"_s).size(), 0);
}

// VACUUM keeps only what the b-trees reach; the orphaned rows are what a
// recovery would save, so a damaged file must stay byte for byte as it is.
void TestSqliteDatabase::vacuumLeavesDamagedFileAlone()
{
    const QString path = folder + u"/places.sqlite"_s;
    const QByteArray marker("orphaned-row-");
    QVERIFY(SqliteFixture::createWithOrphanedPages(path, marker));
    QFile file(path);
    QVERIFY(file.open(QIODevice::ReadOnly));
    // Checks the fixture itself: the raw bytes still hold an orphaned row, so there is something
    // to lose if the file were rewritten.
    QVERIFY(file.readAll().contains(marker + "200"));
    file.close();
    const QByteArray hashBefore = SqliteFixture::fileHash(path);
    const std::atomic<bool> cancel{false};

    const auto result = SqliteDatabase::vacuum(path, &cancel);

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::Damaged);
    // A failure for the report, yet not fatal: the damage concerns this file alone and the others
    // can still be done.
    QVERIFY(result.checkIsFailure());
    QVERIFY(!result.checkIsFatal());
    QCOMPARE(SqliteFixture::fileHash(path), hashBefore);
}

// A reader holding a snapshot from the -wal (a running browser's second
// connection) once made VACUUM write the compacted pages into the -wal, and
// the file grew. An idle connection beside it, as an open browser keeps, is no reader.
void TestSqliteDatabase::vacuumWaitsForReadersOfTheWal()
{
    const QString path = folder + u"/places.sqlite"_s;
    sqlite3* writer = nullptr;
    sqlite3* reader = nullptr;
    // Both handles start as null, and sqlite3_close accepts null, so the guard works even if a
    // check fails before both are open.
    const auto closeBoth = qScopeGuard([&] {
        sqlite3_close(reader);
        sqlite3_close(writer);
    });
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &writer), SQLITE_OK);
    // Automatic checkpoints are off, so the delete stays in the -wal. 4000 rows of 300 random
    // bytes go in and every second one is deleted, leaving 2000 and about half the space free.
    QCOMPARE(sqlite3_exec(writer,
                          "PRAGMA journal_mode = WAL; PRAGMA wal_autocheckpoint = 0;"
                          "CREATE TABLE t(x);"
                          "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
                          "  INSERT INTO t SELECT randomblob(300) FROM n;"
                          "PRAGMA wal_checkpoint(TRUNCATE);" // the pages in the main file, the delete in the -wal
                          "DELETE FROM t WHERE rowid % 2 = 0;",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &reader), SQLITE_OK);
    // BEGIN alone takes no snapshot; the SELECT does, and the open transaction keeps it.
    QCOMPARE(sqlite3_exec(reader, "BEGIN; SELECT count(*) FROM t;", nullptr, nullptr, nullptr), SQLITE_OK);
    const QStringList rows = SqliteFixture::dump(path);
    // Includes the -wal, so growth in either file would show in the comparison below.
    const qint64 sizeBefore = SqliteDatabase::getDatabaseSize(path);
    // The test depends on this: with an empty -wal the reader would not be holding back any pages.
    QCOMPARE_GT(QFileInfo(path + u"-wal"_s).size(), 0);

    const auto held = SqliteDatabase::vacuum(path, nullptr);

    QCOMPARE(held.type, SqliteDatabase::VacuumResult::Locked);
    QVERIFY(held.checkIsFatal());
    QCOMPARE(SqliteFixture::dump(path), rows);
    // Equal or smaller is allowed, as pages may move between the two files; together they must not
    // grow.
    QCOMPARE_LE(SqliteDatabase::getDatabaseSize(path), sizeBefore);

    // Ends the snapshot but leaves both connections open. The next vacuum has to succeed beside
    // them, as idle connections do not count as readers.
    QCOMPARE(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    const auto released = SqliteDatabase::vacuum(path, nullptr);

    QCOMPARE(released.type, SqliteDatabase::VacuumResult::Ok);
    QCOMPARE(SqliteFixture::dump(path), rows);
    QCOMPARE_LT(QFileInfo(path).size(), sizeBefore * 3 / 4);
    QCOMPARE(QFileInfo(path + u"-wal"_s).size(), 0);
}

void TestSqliteDatabase::vacuumWaitsForReaderOfAnEmptyWal_data()
{
    QTest::addColumn<bool>("otherProcess");
    // Seen before anything is written.
    QTest::addRow("another program") << true;
    // Read locks are per process, so this one shows only once the compacted copy cannot be folded back.
    QTest::addRow("this process") << false;
}

// A program that began reading while the -wal was empty reads the main file
// itself: nothing to fold back tells of it, yet VACUUM would write the whole
// compacted copy into the -wal, and that copy could not be folded back.
void TestSqliteDatabase::vacuumWaitsForReaderOfAnEmptyWal()
{
    QFETCH(bool, otherProcess);
    const QString shell = QStandardPaths::findExecutable(u"sqlite3"_s);
    if (otherProcess && shell.isEmpty())
        QSKIP("the sqlite3 shell is not installed");
    const QString path = folder + u"/places.sqlite"_s;
    // Journal mode, rows and delete are all done before any reader comes. The check on the -wal
    // further down makes sure that nothing is left in it.
    QVERIFY(SqliteFixture::exec(path, u"PRAGMA journal_mode = WAL; CREATE TABLE t(x);"
                                      u"WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 4000)"
                                      u"  INSERT INTO t SELECT randomblob(300) FROM n;"
                                      u"DELETE FROM t WHERE rowid % 2 = 0;"_s));
    const QStringList rows = SqliteFixture::dump(path);
    const qint64 sizeBefore = QFileInfo(path).size();

    const char* const begin = "BEGIN; SELECT count(*) FROM t;";
    QProcess readerProcess;
    sqlite3* reader = nullptr;
    // Serves both rows: the handle is null when the shell reads, and the process was never started
    // when this process does.
    const auto stopReader = qScopeGuard([&] {
        sqlite3_close(reader);
        readerProcess.kill();
        readerProcess.waitForFinished();
    });
    if (otherProcess) {
        readerProcess.start(shell, {path});
        // The newline makes the shell run the line at once, while its input stays open and so the
        // transaction too.
        readerProcess.write(QByteArray(begin) + '\n');
        QVERIFY(readerProcess.waitForReadyRead()); // its snapshot has begun
        // Half of the 4000 rows are left after the delete, so this answer also proves that the
        // shell reads the right file.
        QCOMPARE(readerProcess.readAllStandardOutput().trimmed(), QByteArray("2000"));
    } else {
        QCOMPARE(sqlite3_open(QFile::encodeName(path).constData(), &reader), SQLITE_OK);
        QCOMPARE(sqlite3_exec(reader, begin, nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // The premise of the test: the reader began on an empty -wal and so depends on the main file
    // alone.
    QCOMPARE(QFileInfo(path + u"-wal"_s).size(), 0);

    const auto held = SqliteDatabase::vacuum(path, nullptr);

    QCOMPARE(held.type, SqliteDatabase::VacuumResult::Locked);
    QCOMPARE(SqliteFixture::dump(path), rows);
    // The main file must keep its pages, since the open snapshot still reads them.
    QCOMPARE(QFileInfo(path).size(), sizeBefore);
    // Only a reader in another process is noticed before anything is written. For one in this
    // process the -wal may hold the copy by now, so its size is not checked.
    if (otherProcess) {
        QCOMPARE(QFileInfo(path + u"-wal"_s).size(), 0); // nothing written
        readerProcess.write("COMMIT;\n");
        // The end of its input makes the shell quit once it has run the COMMIT, so the wait below
        // is not for ever.
        readerProcess.closeWriteChannel();
        QVERIFY(readerProcess.waitForFinished());
    } else {
        QCOMPARE(sqlite3_exec(reader, "COMMIT;", nullptr, nullptr, nullptr), SQLITE_OK);
    }
    // With the reader gone the same call must succeed, also when the refused attempt has left its
    // copy in the -wal.
    const auto released = SqliteDatabase::vacuum(path, nullptr);

    QCOMPARE(released.type, SqliteDatabase::VacuumResult::Ok);
    QCOMPARE(SqliteFixture::dump(path), rows);
    QCOMPARE_LT(QFileInfo(path).size(), sizeBefore * 3 / 4);
}

void TestSqliteDatabase::vacuumRefusesLinksSwappedIn_data()
{
    QTest::addColumn<bool>("hardLink");

    QTest::addRow("symbolic link") << false;
    QTest::addRow("hard link") << true;
}

// Listed as a database, then replaced by a link to a credential store.
void TestSqliteDatabase::vacuumRefusesLinksSwappedIn()
{
    QFETCH(bool, hardLink);
    const QString target = folder + u"/key4.db"_s;
    const QString path = folder + u"/formhistory.sqlite"_s;
    QVERIFY(SqliteFixture::createFragmented(target, 2000));
    QVERIFY(SqliteFixture::createFragmented(path, 200));
    // The listing is right at this moment: key4.db is excluded by name and the other file is a
    // database of its own. The swap comes afterwards.
    QCOMPARE(SqliteDatabase::findInFolder(folder), QStringList{path});
    const QByteArray hashBefore = SqliteFixture::fileHash(target);
    QVERIFY(QFile::remove(path));
    if (hardLink)
        QCOMPARE(::link(QFile::encodeName(target).constData(), QFile::encodeName(path).constData()), 0);
    else
        QVERIFY(QFile::link(target, path));

    const auto result = SqliteDatabase::vacuum(path, nullptr);

    // The path was fine when it was listed, so vacuum has to look again for itself and cannot rely
    // on the earlier answer.
    QCOMPARE(result.type, SqliteDatabase::VacuumResult::Failed);
    QVERIFY(!result.message.isEmpty());
    // The hash is that of the store behind the link, the file that would have been rewritten.
    QCOMPARE(SqliteFixture::fileHash(target), hashBefore);
}

// A folder below the profile folder, listed without links, then swapped for
// a link to another program's folder: the database there is left alone. A
// profile folder that is a link itself stays allowed.
void TestSqliteDatabase::vacuumRefusesFolderSwappedForLink()
{
    const QString real = folder + u"/real"_s;
    const QString profile = folder + u"/profile"_s;
    QVERIFY(QDir().mkpath(real + u"/storage/ls"_s));
    QVERIFY(QDir().mkpath(folder + u"/other/ls"_s));
    // The profile is a link from the start, and the paths below lead through it. This link must be
    // accepted both times.
    QVERIFY(QFile::link(real, profile));
    const QString path = profile + u"/storage/ls/data.sqlite"_s;
    const QString other = folder + u"/other/ls/data.sqlite"_s;
    QVERIFY(SqliteFixture::createFragmented(path, 2000));
    QVERIFY(SqliteFixture::createFragmented(other, 2000));
    const QByteArray otherBefore = SqliteFixture::fileHash(other);
    const QByteArray pathBefore = SqliteFixture::fileHash(path);

    QVERIFY(QDir(real + u"/storage"_s).rename(u"ls"_s, u"ls.moved"_s));
    // The other folder holds a file of the same name, so the path still leads to a valid database,
    // only the wrong one.
    QVERIFY(QFile::link(folder + u"/other/ls"_s, real + u"/storage/ls"_s));
    // The last argument names the profile folder: a link there is accepted, one in the folders
    // below it is refused.
    const auto swapped = SqliteDatabase::vacuum(path, nullptr, SqliteDatabase::defaultCacheKb, nullptr, profile);

    QCOMPARE(swapped.type, SqliteDatabase::VacuumResult::Failed);
    QCOMPARE(swapped.message, u"a folder on its path has been replaced by a link"_s);
    QCOMPARE(SqliteFixture::fileHash(other), otherBefore);

    // Removes the link only, not the folder it points to, which makes room for the original to
    // move back.
    QVERIFY(QFile::remove(real + u"/storage/ls"_s));
    QVERIFY(QDir(real + u"/storage"_s).rename(u"ls.moved"_s, u"ls"_s));
    const auto restored = SqliteDatabase::vacuum(path, nullptr, SqliteDatabase::defaultCacheKb, nullptr, profile);

    // The same call on the same path works again, so the refusal came from the swapped folder and
    // not from the linked profile.
    QCOMPARE(restored.type, SqliteDatabase::VacuumResult::Ok);
    // A changed hash shows that the vacuum really reached this file and did not just report
    // success.
    QVERIFY(SqliteFixture::fileHash(path) != pathBefore);
}

QTEST_GUILESS_MAIN(TestSqliteDatabase)

#include "tst_sqlitedatabase.moc"
