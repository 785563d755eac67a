// End to end: the built trimbo lists and compacts the site storage of a
// Firefox profile and the calendars of a Thunderbird profile, and leaves
// every credential store, page-owned file and out-of-bounds file as it was.

#include "NestedStorageFixture.h"
#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include <QDir>
#include <QFileInfo>
#include <QMap>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <sqlite3.h>

#include <memory>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Gives "ok" for a sound database and otherwise the first problem SQLite reports. If opening,
// preparing or stepping fails the text stays empty, so a comparison with "ok" fails as well.
QString integrityOf(const QString& path)
{
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    QString result;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK
        && sqlite3_step(stmt) == SQLITE_ROW)
        result = QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    // The statement goes first, since sqlite3_close() refuses a connection that still has one.
    // Both calls accept null, and the connection is closed even after a failed open, which can
    // leave a handle behind.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return result;
}

/// The report's file lines ("name..."), in order.
QStringList fileLines(const QString& output)
{
    QStringList lines;
    for (const QString& line : output.split(u'\n')) {
        if (line.endsWith(u"..."_s))
            lines << line;
    }
    return lines;
}

} // namespace

// Builds both profiles anew before each test and derives the expectations from the layouts the
// fixture fills in. One test compares files before and after a real run; the other only lists,
// with foreign mounts placed inside the Firefox profile.
class TestNestedCompaction : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void listsAndCompactsNestedDatabases();
    void staysOnTheProfilesFileSystem();

private:
    std::unique_ptr<TestHome> home;
    // A second temporary folder beside the home, for files that do not belong to any profile.
    std::unique_ptr<QTemporaryDir> outside;
    QString firefox;
    QString thunderbird;
    // In a layout, databases holds paths relative to the profile, while untouched holds full
    // paths.
    NestedStorageFixture::Layout firefoxLayout;
    NestedStorageFixture::Layout thunderbirdLayout;
};

void TestNestedCompaction::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    outside = std::make_unique<QTemporaryDir>();
    QVERIFY2(outside->isValid(), qPrintable(outside->errorString()));

    QVERIFY(home->writeFile(u".mozilla/firefox/profiles.ini"_s,
                            "[Profile0]\nName=default-release\nIsRelative=1\nPath=abc.default-release\n"));
    firefox = home->makeDir(u".mozilla/firefox/abc.default-release"_s);
    QVERIFY(SqliteFixture::createFragmented(firefox + u"/places.sqlite"_s, 200));
    // Fragmented like the others, so compacting it by mistake would change its hash.
    QVERIFY(SqliteFixture::createFragmented(firefox + u"/key4.db"_s, 20));
    // The same test object serves each test, so the lists of the previous one have to go.
    firefoxLayout = {};
    QVERIFY(NestedStorageFixture::buildFirefoxStorage(firefox, outside->path(), firefoxLayout));
    // places.sqlite is not part of the fixture's storage. It is added and the list sorted without
    // regard to case because the report's lines are later compared in order.
    firefoxLayout.databases.prepend(u"places.sqlite"_s);
    firefoxLayout.databases.sort(Qt::CaseInsensitive);
    firefoxLayout.untouched << firefox + u"/key4.db"_s;

    QVERIFY(home->writeFile(u".thunderbird/profiles.ini"_s,
                            "[Profile0]\nName=default\nIsRelative=1\nPath=xyz.default\n"));
    thunderbird = home->makeDir(u".thunderbird/xyz.default"_s);
    QVERIFY(home->writeFile(u".thunderbird/xyz.default/prefs.js"_s, ""));
    thunderbirdLayout = {};
    QVERIFY(NestedStorageFixture::buildCalendars(thunderbird, thunderbirdLayout));
}

void TestNestedCompaction::cleanup()
{
    outside.reset();
    home.reset();
}

void TestNestedCompaction::listsAndCompactsNestedDatabases()
{
    const TrimboRun list = TrimboProcess::run({u"/list"_s});
    QCOMPARE(list.exitCode, 0);
    // Pads the name to 24 columns and the count to 3: "default" with 2 gives four spaces, the
    // name, 17 spaces and "  2 databases, ". The padding also keeps "default" from matching the
    // default-release line.
    const auto countLine = [](const QString& name, qsizetype count) {
        return u"    "_s + name.leftJustified(24) + QString::number(count).rightJustified(3) + u" databases, "_s;
    };
    QVERIFY2(list.out.contains(countLine(u"default-release"_s, firefoxLayout.databases.size())),
             qPrintable(list.out));
    QVERIFY2(list.out.contains(countLine(u"default"_s, 2)), qPrintable(list.out));

    QMap<QString, QByteArray> untouchedBefore;
    for (const QString& file : firefoxLayout.untouched)
        untouchedBefore.insert(file, SqliteFixture::fileHash(file));
    const QString indexedDb = firefox + u"/storage/default/https+++example.com/idb/1451318868ntouromywkrvos.sqlite"_s;
    // The rows are read before the run because smaller size and intact structure alone would not
    // reveal lost content.
    const QStringList indexedRows = NestedStorageFixture::readIndexedDb(indexedDb);
    // Two empty lists would compare equal at the end and prove nothing.
    QVERIFY(!indexedRows.isEmpty());
    QMap<QString, qint64> sizesBefore;
    for (const QString& file : firefoxLayout.databases)
        sizesBefore.insert(firefox + u'/' + file, QFileInfo(firefox + u'/' + file).size());
    for (const QString& file : thunderbirdLayout.databases)
        sizesBefore.insert(thunderbird + u'/' + file, QFileInfo(thunderbird + u'/' + file).size());

    const TrimboRun run = TrimboProcess::run({u"/Firefox:all"_s, u"/Thunderbird:all"_s});

    // The depth warning expected below is therefore part of standard output, not of the error
    // stream.
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QStringList expectedLines;
    for (const QString& file : firefoxLayout.databases + thunderbirdLayout.databases)
        expectedLines << file + u"..."_s;
    // Comparing the whole list catches a missing database as well as an extra one, such as
    // key4.db, and fixes the order: Firefox first, then Thunderbird.
    QCOMPARE(fileLines(run.out), expectedLines);
    QCOMPARE(run.out.count(u"Warning: entries more than 8 levels below the profile folder were skipped\n"_s), 1);
    const qsizetype total = firefoxLayout.databases.size() + thunderbirdLayout.databases.size();
    QVERIFY2(run.out.contains(u"\nTotal: optimized %1 files, "_s.arg(total)), qPrintable(run.out));

    for (auto it = untouchedBefore.cbegin(); it != untouchedBefore.cend(); ++it)
        QVERIFY2(SqliteFixture::fileHash(it.key()) == it.value(), qPrintable(it.key()));
    for (auto it = sizesBefore.cbegin(); it != sizesBefore.cend(); ++it) {
        // Strictly smaller, so a database that was listed but left alone fails here.
        QVERIFY2(QFileInfo(it.key()).size() < it.value(), qPrintable(it.key()));
        QCOMPARE(integrityOf(it.key()), u"ok"_s);
    }
    QCOMPARE(NestedStorageFixture::readIndexedDb(indexedDb), indexedRows);
}

// A file system mounted inside the profile (another disk, a network share)
// is not the profile's: the search does not enter it, nor read a file mounted
// over one of the profile's. The mounts live in a mount namespace of their
// own, which only root may make.
void TestNestedCompaction::staysOnTheProfilesFileSystem()
{
    if (::geteuid() != 0)
        QSKIP("mounting needs root");
    const QString mounted = firefox + u"/storage/default/https+++mounted.example"_s;
    QVERIFY(QDir().mkpath(mounted));
    const QString database = outside->filePath(u"mounted.sqlite"_s);
    QVERIFY(SqliteFixture::createFragmented(database, 200));
    const QString bound = firefox + u"/storage/default/https+++bound.example/ls/data.sqlite"_s;
    QVERIFY(QDir().mkpath(QFileInfo(bound).path()));
    // A bind mount needs an existing target. The temporary QFile creates an empty file and closes
    // it at the end of the statement.
    QVERIFY(QFile(bound).open(QIODevice::WriteOnly));
    // $1 is the folder for the tmpfs, $2 the database, $3 the program and $4 the file to mount
    // over. The closing test proves that the database was there during the listing; otherwise an
    // unchanged count would mean nothing.
    const QString script = uR"(mount -t tmpfs tmpfs "$1" && mkdir "$1/ls" && cp "$2" "$1/ls/data.sqlite" )"
                           uR"(&& mount --bind "$2" "$4" && "$3" /list && test -f "$1/ls/data.sqlite")"_s;
    QProcess process;
    process.setProcessEnvironment(TrimboProcess::consoleEnvironment());
    // The second "sh" becomes $0, so the paths start at $1. They are passed as arguments and need
    // no quoting inside the script.
    process.start(u"unshare"_s, {u"--mount"_s, u"sh"_s, u"-c"_s, script, u"sh"_s, mounted, database,
                                 TrimboProcess::binary(), bound});
    QVERIFY(process.waitForFinished(60000));
    // Only a failure whose error text mentions mount leads to a skip; other failures reach the
    // exit code check below.
    if (process.exitCode() != 0 && process.readAllStandardError().contains("mount"))
        QSKIP("no mount namespace here");
    QCOMPARE(process.exitCode(), 0);
    const QString out = QString::fromUtf8(process.readAllStandardOutput());
    // The count is that of the layout alone: neither the database on the tmpfs nor the bound one
    // may add to it.
    const QString count = u"default-release"_s.leftJustified(24)
        + QString::number(firefoxLayout.databases.size()).rightJustified(3) + u" databases, "_s;
    QVERIFY2(out.contains(count), qPrintable(out));
}

QTEST_GUILESS_MAIN(TestNestedCompaction)
#include "tst_nestedcompaction.moc"
