// Which databases a run compacts and which it leaves alone: the default rule,
// --min-gain, preallocated files, and a second run that writes nothing.

#include "AgedDatabase.h"
#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include "app/LastRunRecord.h"
#include "app/MinimumGain.h"
#include "app/Optimizer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTest>

#include <sqlite3.h>
#include <sys/inotify.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

/// The file names a run's report compacted, and those it left alone, in order.
void readReport(const QString& out, QStringList& compacted, QStringList& leftAlone)
{
    // The left-alone test comes first and looks past the dots, as a detail may follow:
    // "places.sqlite... already compact, 3.9 MB preallocated, regrown by Firefox" gives
    // "places.sqlite". A line that stops at the dots was compacted and loses its last 3
    // characters. Names are appended, so a caller that reuses its lists clears them first.
    for (const QString& line : out.split(u'\n')) {
        if (line.endsWith(u"... already compact"_s) || line.contains(u"... already compact, "_s))
            leftAlone << line.section(u"..."_s, 0, 0);
        else if (line.endsWith(u"..."_s))
            compacted << line.chopped(3);
    }
}

/// A places.sqlite as Firefox keeps it: 32 KiB pages, grown 5 MiB at a time.
bool createPreallocatedPlaces(const QString& path)
{
    sqlite3* db = nullptr;
    bool ok = sqlite3_open(path.toUtf8().constData(), &db) == SQLITE_OK
        && sqlite3_exec(db, "PRAGMA page_size = 32768; CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT)",
                        nullptr, nullptr, nullptr)
            == SQLITE_OK;
    // From here SQLite extends the file in multiples of 5242880 bytes. The 6000 rows below hold
    // about 220 bytes each, some 1.3 MB, so they fit in the first chunk and the rest is an unused
    // tail.
    int chunk = 5 * 1024 * 1024;
    // The chunk size lives in the open connection, not in the file, so it is set on the same
    // handle and before the rows that make the file grow.
    ok = ok && sqlite3_file_control(db, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk) == SQLITE_OK
        && sqlite3_exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)"
                            " INSERT INTO moz_places(url) SELECT printf('https://example.com/%0200d', i) FROM n",
                        nullptr, nullptr, nullptr)
            == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

} // namespace

// Qt Test calls initTestCase once, then init and cleanup around each test function and each of its
// data rows, so no run sees databases that an earlier one compacted.
class TestCompactionChoice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();
    void defaultRuleAndSecondRun();
    void minimumGain_data();
    void minimumGain();
    void badMinimumGain_data();
    void badMinimumGain();
    void parsedValues_data();
    void parsedValues();
    void preallocatedFile();
    void backgroundRecordSavesWhatTheTotalSays();
    void listEstimatesCreateNoFile();

private:
    QString chromiumProfile() const { return home->configHome() + u"/chromium/Default"_s; }
    QString firefoxProfile() const { return home->path() + u"/.mozilla/firefox/abc.default-release"_s; }

    std::unique_ptr<TestHome> home;
    /// Made once: aging a History takes a moment.
    QTemporaryDir fixtures;
};

void TestCompactionChoice::initTestCase()
{
    QVERIFY2(QFileInfo(TrimboProcess::binary()).isExecutable(), "TRIMBO_BINARY must name the built binary");
    QVERIFY(fixtures.isValid());
    AgedDatabase::Options options;
    options.days = 365;
    options.visitsPerDay = 200;
    QVERIFY(AgedDatabase::create(fixtures.filePath(u"History"_s), options));
    // Another seed gives Favicons other contents than History. Only Favicons is vacuumed, which
    // leaves the default rule one file to compact and one to pass over.
    options.seed = 2;
    QVERIFY(AgedDatabase::create(fixtures.filePath(u"Favicons"_s), options));
    QVERIFY(SqliteFixture::exec(fixtures.filePath(u"Favicons"_s), u"VACUUM"_s));
}

// A Chromium profile with an aged History (much to win), a compacted file
// (nothing to win) and a fragmented one; a Firefox profile with a
// preallocated places.sqlite.
void TestCompactionChoice::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    QVERIFY(home->writeFile(u".config/chromium/Local State"_s,
                            R"({"profile":{"info_cache":{"Default":{"name":"Person 1"}}}})"));
    // Written before the copies, as QFile::copy makes no folders: this file brings the Default
    // folder into being.
    QVERIFY(home->writeFile(u".config/chromium/Default/Preferences"_s, "{}"));
    for (const QString& name : {u"History"_s, u"Favicons"_s})
        QVERIFY(QFile::copy(fixtures.filePath(name), chromiumProfile() + u'/' + name));
    QVERIFY(SqliteFixture::createFragmented(chromiumProfile() + u"/Cookies"_s, 2000));

    QVERIFY(home->writeFile(u".mozilla/firefox/profiles.ini"_s,
                            "[Profile0]\nName=default-release\nIsRelative=1\n"
                            "Path=abc.default-release\nDefault=1\n\n[General]\nVersion=2\n"));
    QVERIFY(home->writeFile(u".mozilla/firefox/abc.default-release/prefs.js"_s, "// prefs\n"));
    QVERIFY(createPreallocatedPlaces(firefoxProfile() + u"/places.sqlite"_s));
}

void TestCompactionChoice::cleanup()
{
    home.reset();
}

void TestCompactionChoice::defaultRuleAndSecondRun()
{
    const TrimboRun first = TrimboProcess::run({u"/Chromium:Default"_s});
    QCOMPARE(first.err, QString());
    QCOMPARE(first.exitCode, 0);
    QStringList compacted;
    QStringList leftAlone;
    readReport(first.out, compacted, leftAlone);
    QCOMPARE(compacted, (QStringList{u"Cookies"_s, u"History"_s}));
    QCOMPARE(leftAlone, QStringList{u"Favicons"_s});
    QVERIFY2(first.out.contains(u"\nTotal: optimized 2 files, 1 already compact, new size: "_s),
             qPrintable(first.out));

    // Compacted a moment ago: the second run looks, and writes nothing at all.
    const auto hashes = TrimboProcess::treeHashes(home->path());
    // Times are kept beside the hashes because a file rewritten with the same bytes would hash the
    // same.
    QMap<QString, QDateTime> modified;
    for (const QString& name : QDir(chromiumProfile()).entryList(QDir::Files))
        modified.insert(name, QFileInfo(chromiumProfile() + u'/' + name).lastModified());
    const TrimboRun second = TrimboProcess::run({u"/Chromium:Default"_s});
    QCOMPARE(second.exitCode, 0);
    compacted.clear();
    leftAlone.clear();
    readReport(second.out, compacted, leftAlone);
    QCOMPARE(compacted, QStringList());
    QCOMPARE(leftAlone, (QStringList{u"Cookies"_s, u"Favicons"_s, u"History"_s}));
    QVERIFY2(second.out.contains(u"\nTotal: optimized 0 files, 3 already compact, new size: "_s),
             qPrintable(second.out));
    QCOMPARE(TrimboProcess::treeHashes(home->path()), hashes);
    // A file that was not there before has no entry in the map, so value() gives an invalid time
    // and the comparison fails.
    for (const QString& name : QDir(chromiumProfile()).entryList(QDir::Files))
        QCOMPARE(QFileInfo(chromiumProfile() + u'/' + name).lastModified(), modified.value(name));
}

void TestCompactionChoice::minimumGain_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QStringList>("compacted");

    // In report order, since the test compares whole lists. Favicons tells the low thresholds from
    // the others: it was vacuumed, so only a value at or near 0 brings it in.
    const QStringList all{u"Cookies"_s, u"Favicons"_s, u"History"_s};
    QTest::addRow("0 compacts every file") << u"--min-gain=0"_s << all;
    QTest::addRow("0 bytes") << u"--min-gain=0B"_s << all;
    QTest::addRow("a share of the file") << u"--min-gain=5%"_s << QStringList{u"Cookies"_s, u"History"_s};
    // 0.001 % of a 10 MB file is 100 bytes, so even the vacuumed Favicons is expected to reach it.
    QTest::addRow("a fraction of a percent") << u"--min-gain=0.001%"_s << all;
    QTest::addRow("the whole file") << u"--min-gain=100%"_s << QStringList();
    QTest::addRow("more than any file") << u"--min-gain=1GB"_s << QStringList();
    QTest::addRow("kilobytes, any case") << u"--min-gain=200KB"_s << QStringList{u"Cookies"_s, u"History"_s};
    QTest::addRow("megabytes with a fraction") << u"--min-gain=0.2MB"_s << QStringList{u"Cookies"_s, u"History"_s};
}

void TestCompactionChoice::minimumGain()
{
    QFETCH(QString, argument);
    QFETCH(QStringList, compacted);

    const TrimboRun run = TrimboProcess::run({argument, u"/Chromium:Default"_s});
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QStringList reported;
    QStringList leftAlone;
    readReport(run.out, reported, leftAlone);
    QCOMPARE(reported, compacted);
    // Each of the 3 databases must land in one of the two lists, so a file the report skipped
    // shows here even when the compacted names are right.
    QCOMPARE(reported.size() + leftAlone.size(), 3);
}

void TestCompactionChoice::badMinimumGain_data()
{
    QTest::addColumn<QString>("argument");
    // The last value is an overflow: 99999999999 GB is about 10^20 bytes, past the 9.2 x 10^18
    // that a signed 64-bit number holds. addRow formats like printf, so the row's name goes
    // through "%s" to keep the percent signs in values such as 5%%.
    for (const QString& argument :
         {u"--min-gain"_s, u"--min-gain="_s, u"--min-gain=abc"_s, u"--min-gain=-1"_s, u"--min-gain=5%%"_s,
          u"--min-gain=101%"_s, u"--min-gain=1,5MB"_s, u"--min-gain=2TB"_s, u"--min-gain=MB"_s,
          u"--min-gain=99999999999GB"_s})
        QTest::addRow("%s", qPrintable(argument)) << argument;
}

void TestCompactionChoice::badMinimumGain()
{
    QFETCH(QString, argument);
    const auto hashes = TrimboProcess::treeHashes(home->path());
    // The bad value is followed by a good one, which must not rescue it: were the first ignored,
    // --min-gain=0 would compact every file and the hashes below would differ.
    const TrimboRun run = TrimboProcess::run({u"/Chromium:Default"_s, argument, u"--min-gain=0"_s});
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, u"Error: invalid value in %1, give the least a database must win to be compacted, "
                      "a size such as 500kB or 2MB or a share of the file such as 5%, 0 compacts every "
                      "database\n"_s.arg(argument));
    QCOMPARE(TrimboProcess::treeHashes(home->path()), hashes);
}

void TestCompactionChoice::parsedValues_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("valid");
    // Empty text parses to the default rule, although --min-gain= with nothing after it is refused
    // on the command line.
    QTest::addRow("empty: the default rule") << QString() << true;
    QTest::addRow("plain bytes") << u"4096"_s << true;
    QTest::addRow("space before the unit") << u"2 MB"_s << true;
    QTest::addRow("KiB") << u"512KiB"_s << true;
    QTest::addRow("negative") << u"-5%"_s << false;
    QTest::addRow("unit alone") << u"kB"_s << false;
    QTest::addRow("two numbers") << u"1 2"_s << false;
}

void TestCompactionChoice::parsedValues()
{
    QFETCH(QString, text);
    QFETCH(bool, valid);
    const auto gain = MinimumGain::parse(text);
    QCOMPARE(gain.has_value(), valid);
    if (gain) {
        QCOMPARE(gain->isDefault(), text.isEmpty());
        // Round trip: the text a gain writes must parse again and give that same text, whatever
        // spelling came in, such as "2 MB" or "512KiB".
        QCOMPARE(MinimumGain::parse(gain->toString())->toString(), gain->toString());
    }
}

void TestCompactionChoice::preallocatedFile()
{
    const QString places = firefoxProfile() + u"/places.sqlite"_s;
    const QByteArray hash = SqliteFixture::fileHash(places);
    const TrimboRun left = TrimboProcess::run({u"/Firefox:all"_s});
    QCOMPARE(left.exitCode, 0);
    QVERIFY2(QRegularExpression(u"\nplaces\\.sqlite\\.\\.\\. already compact, \\d+\\.\\d MB preallocated, "
                                u"regrown by Firefox\n"_s)
                 .match(left.out)
                 .hasMatch(),
             qPrintable(left.out));
    QCOMPARE(SqliteFixture::fileHash(places), hash);

    // Compacted on request, its preallocated part is never counted as won:
    // Firefox grows the file back to its 5 MiB at once.
    const TrimboRun compacted = TrimboProcess::run({u"/Firefox:all"_s, u"--min-gain=0"_s});
    QCOMPARE(compacted.exitCode, 0);
    // 5242880 is 5 x 1024 x 1024, the one chunk the file had; a smaller size shows that the tail
    // is really gone from the disk.
    QVERIFY(QFileInfo(places).size() < 5242880);
    QVERIFY2(QRegularExpression(u"\nplaces\\.sqlite\\.\\.\\.\nNote: \\d+\\.\\d MB preallocated, regrown by "
                                u"Firefox, not counted as won\n"_s)
                 .match(compacted.out)
                 .hasMatch(),
             qPrintable(compacted.out));
    const QString size = Optimizer::formatSize(5242880);
    // %1 stands twice, so both sizes must read alike: the total counts the file at the 5 MiB
    // Firefox will bring it back to, not at its size on disk.
    QVERIFY2(compacted.out.contains(u"Total: optimized 1 file, new size: %1 (was %1)"_s.arg(size)),
             qPrintable(compacted.out));
}

// The window's line tells what the weekly run saved: the total's sizes, in
// which the preallocated part that Firefox grows back is not won.
void TestCompactionChoice::backgroundRecordSavesWhatTheTotalSays()
{
    // No profile is named, so the run takes both: 3 Chromium databases and places.sqlite, which
    // makes the 4 checked at the end.
    const TrimboRun run = TrimboProcess::run({u"--scheduled"_s, u"--min-gain=0"_s});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(u"\nNote: "_s), qPrintable(run.out));
    const auto record = LastRunRecord::load();
    QVERIFY(record);
    const QString total = run.out.section(u"\nTotal: "_s, 1).section(u'\n', 0, 0);
    QVERIFY2(total.endsWith(u", new size: %1 (was %2)"_s.arg(Optimizer::formatSize(record->sizeAfter),
                                                                Optimizer::formatSize(record->sizeBefore))
                            + Optimizer::formatSaving(record->sizeAfter, record->sizeBefore)),
             qPrintable(total));
    QCOMPARE(record->filesCompacted, 4);
}

void TestCompactionChoice::listEstimatesCreateNoFile()
{
    // The estimate reads the files itself: SQLite would make -wal and -shm files.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    // Non-blocking matters at the end: with no event queued, read gives -1 at once instead of
    // waiting forever.
    QVERIFY(watch >= 0);
    // The watches are set before the run, as inotify tells only of later events. Unlike a look at
    // the folder afterwards, they also catch a -wal or -shm file that was made and deleted again.
    for (const QString& folder : {chromiumProfile(), firefoxProfile()})
        QVERIFY(::inotify_add_watch(watch, QFile::encodeName(folder).constData(), IN_CREATE | IN_MODIFY) >= 0);
    const TrimboRun run = TrimboProcess::run({u"/list"_s});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(u", about "_s) && run.out.contains(u"\nTotal: 4 databases, "_s), qPrintable(run.out));
    // The listing's own estimate knows that Firefox regrows places.sqlite.
    QVERIFY2(run.out.contains(u"1 databases, %1, about 0 bytes to win, 1 already compact\n"_s.arg(
                 Optimizer::formatSize(5242880))),
             qPrintable(run.out));
    // Room for at least one event: 16 bytes and a name of up to 256. With a buffer too small, read
    // would fail with -1 too, and that would pass for silence.
    char buffer[4096];
    const auto length = ::read(watch, buffer, sizeof buffer);
    ::close(watch);
    QCOMPARE(length, -1); // no event: nothing was created or written
}

QTEST_GUILESS_MAIN(TestCompactionChoice)
#include "tst_compactionchoice.moc"
