/*
 * Checks what DatabaseEstimate tells of a SQLite file after reading some of its pages. Aged
 * databases are held against dbstat and a real VACUUM; small ones are built, patched or given a
 * -wal or journal beside them, and the estimate must keep to its limits or turn invalid. The
 * helpers build a database, read it into memory and write changed bytes back to the same path.
 * Several tests take the same file by a second route, a folder listing or an open descriptor, and
 * expect the same answer.
 */
#include "app/DatabaseEstimate.h"

#include "app/SqliteDatabase.h"

#include "AgedDatabase.h"
#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <sqlite3.h>

#include <cmath>
#include <random>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

/// The big-endian number of `size` bytes at offset.
quint32 readNumber(const QByteArray& bytes, qsizetype offset, int size)
{
    // The quint8 cast below keeps a byte such as 0xff from turning into -1 where char is signed.
    // Bytes 0x10 0x00 give 0x1000, a page size of 4096.
    quint32 value = 0;
    for (int i = 0; i < size; ++i)
        value = value << 8 | quint8(bytes.at(offset + i));
    return value;
}

void writeNumber(QByteArray& bytes, qsizetype offset, int size, quint32 value)
{
    // Fills from the last byte back, taking the low 8 bits each time: 3000 is 0x0BB8, so two bytes
    // become 0x0B, 0xB8. Bits that do not fit in size bytes are dropped.
    for (int i = size - 1; i >= 0; --i, value >>= 8)
        bytes[offset + i] = char(value & 0xff);
}

QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeAll(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(bytes) == bytes.size();
}

bool vacuum(const QString& path)
{
    return SqliteFixture::exec(path, u"VACUUM"_s);
}

/// A table of two levels (its root interior page is page 2) and an index:
/// by default 4 KiB pages and far more than a listing reads at once.
QByteArray makeTwoLevelDatabase(const QString& path, int pageSize = 4096, int rows = 3000)
{
    // The path must be free, as CREATE TABLE fails on a table that exists; callers remove the old
    // file first. Deleting every third row, with no VACUUM after it, leaves gaps inside the pages,
    // the unused space an estimate should find.
    SqliteFixture::exec(path, u"PRAGMA page_size = %1; CREATE TABLE t(id INTEGER PRIMARY KEY, body TEXT);"
                              "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %2)"
                              " INSERT INTO t(body) SELECT printf('%0120d', i * 7919 % 3001) FROM n;"
                              "CREATE INDEX t_body ON t(body); DELETE FROM t WHERE id % 3 = 0;"_s.arg(pageSize).arg(rows));
    return readAll(path);
}

/// The estimate a listing of the folder made of its only database.
DatabaseEstimate listedEstimate(const QString& folder)
{
    const SqliteDatabase::Listing listing =
        SqliteDatabase::listFolder(folder, SqliteDatabase::ListingDetail::Estimates);
    return listing.estimates.size() == 1 ? listing.estimates.front() : DatabaseEstimate();
}

/// Files of a folder, to see that nothing was made beside the database.
QStringList entriesOf(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

qint64 budgetOf(const QByteArray& database)
{
    // Offset 16 holds the page size in two bytes. The format writes 65536 as 1, so this serves
    // page sizes up to 32768, and it needs an unpatched header: a 0 there would be divided by.
    const qint64 pageSize = readNumber(database, 16, 2);
    const qint64 pages = database.size() / pageSize;
    // A small file may be read up to the minimum page count even where its share is less. A large
    // one is capped in bytes, so twice the page size allows half the pages.
    return std::min<qint64>(DatabaseEstimate::maxReadBytes / pageSize,
                            std::max<qint64>(DatabaseEstimate::minReadPages,
                                             qint64(double(pages) * DatabaseEstimate::maxReadShare)));
}

} // namespace

class TestDatabaseEstimate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void agedDatabases_data();
    void agedDatabases();
    void hostileFiles_data();
    void hostileFiles();
    void fuzzedHeaderAndInteriorPage_data();
    void fuzzedHeaderAndInteriorPage();
    void pendingChanges_data();
    void pendingChanges();
    void preallocatedTail();
    void formatShares();

private:
    // One home serves the whole run, so tests use folders of their own and remove the files an
    // earlier row left.
    std::unique_ptr<TestHome> home;
};

void TestDatabaseEstimate::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestDatabaseEstimate::agedDatabases_data()
{
    QTest::addColumn<int>("kind");
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("visitsPerDay");
    QTest::addColumn<int>("retentionDays");
    QTest::addRow("History") << int(AgedDatabase::Kind::ChromiumHistory) << u"History"_s << 300 << 90;
    QTest::addRow("places.sqlite") << int(AgedDatabase::Kind::FirefoxPlaces) << u"places.sqlite"_s << 150 << 365;
}

void TestDatabaseEstimate::agedDatabases()
{
    QFETCH(int, kind);
    QFETCH(QString, name);
    QFETCH(int, visitsPerDay);
    QFETCH(int, retentionDays);

    const QString folder = home->makeDir(u"aged/"_s + name);
    const QString path = folder + u'/' + name;
    AgedDatabase::Options options;
    options.kind = AgedDatabase::Kind(kind);
    options.visitsPerDay = visitsPerDay;
    options.retentionDays = retentionDays;
    QVERIFY(AgedDatabase::create(path, options));

    // The estimate reads and nothing else: no file appears, the database stays as it was.
    const QStringList entries = entriesOf(folder);
    const QByteArray hash = SqliteFixture::fileHash(path);
    const QDateTime modified = QFileInfo(path).lastModified();
    const DatabaseEstimate estimate = DatabaseEstimate::estimate(path);
    QVERIFY(estimate.isValid());
    QCOMPARE(entriesOf(folder), entries);
    QCOMPARE(SqliteFixture::fileHash(path), hash);
    QCOMPARE(QFileInfo(path).lastModified(), modified);
    QVERIFY(estimate.getPagesRead() <= budgetOf(readAll(path)));
    // The listing's estimate, through its own open of the file, is the same.
    const DatabaseEstimate listed = listedEstimate(folder);
    QVERIFY(listed.isValid());
    QCOMPARE(listed.getWin(), estimate.getWin());
    QCOMPARE(listed.getUnusedShare(), estimate.getUnusedShare());
    QCOMPARE(listed.getOutOfOrderShare(), estimate.getOutOfOrderShare());
    QCOMPARE(entriesOf(folder), entries);

    // dbstat on a copy, so that SQLite's own files stay out of the folder above.
    const QString copy = home->makeDir(u"aged/copies"_s) + u'/' + name;
    QFile::remove(copy);
    QVERIFY(QFile::copy(path, copy));
    const AgedDatabase::Measured measured = AgedDatabase::measure(copy);
    QVERIFY(measured.ok);
    QVERIFY2(std::abs(estimate.getOutOfOrderShare() - measured.outOfOrderShare) <= 0.02,
             qPrintable(u"out of order: estimated %1, dbstat %2"_s.arg(estimate.getOutOfOrderShare())
                            .arg(measured.outOfOrderShare)));
    // Guards the comparison above: two shares near 0 would agree without showing anything.
    QVERIFY(measured.outOfOrderShare > 0.5);
    QVERIFY2(std::abs(estimate.getUnusedShare() - measured.unusedShare) <= 0.02,
             qPrintable(u"unused: estimated %1, dbstat %2"_s.arg(estimate.getUnusedShare())
                            .arg(measured.unusedShare)));

    const qint64 before = QFileInfo(copy).size();
    QVERIFY(vacuum(copy));
    // The bytes VACUUM really took off the file are the yardstick: had it won 10,000,000, an
    // estimate from 8,500,000 to 11,500,000 would pass.
    const qint64 won = before - QFileInfo(copy).size();
    QVERIFY(won > 0);
    QVERIFY2(std::abs(double(estimate.getWin() - won)) <= 0.15 * double(won),
             qPrintable(u"estimated %1 bytes, won %2"_s.arg(estimate.getWin()).arg(won)));

    // Compacted, the copy has next to nothing left to win and its leaves in order.
    const DatabaseEstimate compacted = DatabaseEstimate::estimate(copy);
    QVERIFY(compacted.isValid());
    QVERIFY2(compacted.getWin() < compacted.getFileSize() / 50,
             qPrintable(u"%1 of %2 bytes"_s.arg(compacted.getWin()).arg(compacted.getFileSize())));
    QVERIFY(compacted.getOutOfOrderShare() < 0.02);
}

void TestDatabaseEstimate::hostileFiles_data()
{
    // Each row either writes value over size bytes at offset or cuts the file at truncateTo; a 0
    // in size or truncateTo turns that half off.
    QTest::addColumn<int>("offset");
    QTest::addColumn<int>("size");
    QTest::addColumn<quint32>("value");
    QTest::addColumn<int>("truncateTo");

    // Offsets below 100 are the file header; 4096 + n is byte n of page 2, the table's interior root.
    QTest::addRow("page count beyond the file") << 28 << 4 << 100000u << 0;
    // The file header stores the page count at 28, the free-list count at 36 and the page size at
    // 16. The number at 92 must equal the change counter at 24, or the stored page count does not
    // hold.
    QTest::addRow("free-list count beyond the page count") << 36 << 4 << 100000u << 0;
    QTest::addRow("page size not a power of two") << 16 << 2 << 3000u << 0;
    QTest::addRow("page size below 512") << 16 << 2 << 256u << 0;
    QTest::addRow("validity counter does not match") << 92 << 4 << 12345u << 0;
    QTest::addRow("payload fractions changed") << 21 << 1 << 65u << 0;
    QTest::addRow("file cut in an interior page") << 0 << 0 << 0u << 4096 + 2000;
    // The first byte of a B-tree page is its type: 2, 5, 10 and 13 exist, 7 does not.
    QTest::addRow("interior page type unknown") << 4096 << 1 << 7u << 0;
    // The cell count sits at byte 3 of the page; 3000 cells need 6000 bytes for their 2-byte
    // pointers alone, more than the 4096 of the page.
    QTest::addRow("interior page claims too many cells") << 4096 + 3 << 2 << 3000u << 0;
    // Byte 8 holds an interior page's right-most child. When page 2 names itself, a reader that
    // just follows the number would walk in a circle.
    QTest::addRow("interior page points at itself") << 4096 + 8 << 4 << 2u << 0;
    QTest::addRow("interior page points at page 1") << 4096 + 8 << 4 << 1u << 0;
    QTest::addRow("interior page points beyond the file") << 4096 + 8 << 4 << 0x7fffffffu << 0;
    QTest::addRow("interior page content area beyond the page") << 4096 + 5 << 2 << 4095u << 0;
}

void TestDatabaseEstimate::hostileFiles()
{
    QFETCH(int, offset);
    QFETCH(int, size);
    QFETCH(quint32, value);
    QFETCH(int, truncateTo);

    const QString path = home->makeDir(u"hostile"_s) + u"/db-"_s + QString::number(QTest::currentDataTag()[0]);
    QFile::remove(path);
    QByteArray bytes = makeTwoLevelDatabase(path);
    QVERIFY(bytes.size() > 8 * 4096);
    QVERIFY(DatabaseEstimate::estimate(path).isValid());
    QCOMPARE(quint8(bytes.at(4096)), quint8(5)); // the fixture's page 2 is the table's interior root

    if (size > 0)
        writeNumber(bytes, offset, size, value);
    if (truncateTo > 0)
        bytes.truncate(truncateTo);
    QVERIFY(writeAll(path, bytes));
    const DatabaseEstimate estimate = DatabaseEstimate::estimate(path);
    QVERIFY(!estimate.isValid());
    QCOMPARE(estimate.getWin(), 0);
}

void TestDatabaseEstimate::fuzzedHeaderAndInteriorPage_data()
{
    QTest::addColumn<int>("pageSize");
    QTest::addColumn<int>("rows");
    QTest::addRow("pages read one by one") << 4096 << 3000;
    // 512-byte pages and 200 rows keep the file within headReadBytes, while the larger fixture
    // goes beyond it. The test checks that this holds, since the two sizes are there to be read
    // along different paths.
    QTest::addRow("file read whole at once") << 512 << 200;
}

void TestDatabaseEstimate::fuzzedHeaderAndInteriorPage()
{
    QFETCH(int, pageSize);
    QFETCH(int, rows);

    // Every byte of the header and of the interior page's head, set to values
    // that break the most: whatever comes out, nothing crashes, no more is
    // read than allowed and no win exceeds the file.
    const QString path = home->makeDir(u"fuzz"_s) + u"/db"_s;
    QFile::remove(path);
    const QByteArray original = makeTwoLevelDatabase(path, pageSize, rows);
    QCOMPARE(quint8(original.at(pageSize)), quint8(5)); // page 2 is the table's interior root
    QCOMPARE(original.size() <= DatabaseEstimate::headReadBytes, pageSize == 512);
    // Taken from the unpatched bytes: some patches hit the page size, and 4096 with its first byte
    // set to 0 becomes 0, which budgetOf would divide by.
    const qint64 budget = budgetOf(original);
    // A fixed seed makes the sixth value for each offset the same on every run, so a failure can
    // be repeated.
    std::mt19937 random(7);
    QList<qsizetype> offsets;
    for (qsizetype i = 0; i < 100; ++i)
        offsets << i;
    for (qsizetype i = 0; i < 64; ++i)
        offsets << pageSize + i;
    for (qsizetype i = 0; i < 16; ++i)
        offsets << pageSize + pageSize - 1 - i; // the cells at the end of the page
    int valid = 0;
    // 180 offsets by 6 values make 1080 files, each at most one byte away from the original, so a
    // failure points at a single field.
    for (const qsizetype offset : offsets) {
        for (const int value : {0x00, 0x01, 0x7f, 0x80, 0xff, int(random() & 0xff)}) {
            QByteArray bytes = original;
            bytes[offset] = char(value);
            QVERIFY(writeAll(path, bytes));
            const DatabaseEstimate estimate = DatabaseEstimate::estimate(path);
            QVERIFY(estimate.getPagesRead() <= budget);
            QVERIFY(estimate.getWin() >= 0 && estimate.getWin() <= bytes.size());
            valid += estimate.isValid() ? 1 : 0;
            // Read whole at once or page by page, the same bytes give the same answer.
            const int fd = SqliteDatabase::openForReading(path);
            QVERIFY(fd >= 0);
            // This route starts from an open descriptor and a given size, and leaves closing to
            // the caller. The close comes before the checks, which return from the test when they
            // fail.
            const DatabaseEstimate pageByPage = DatabaseEstimate::estimateOpened(fd, bytes.size());
            ::close(fd);
            QCOMPARE(pageByPage.isValid(), estimate.isValid());
            QCOMPARE(pageByPage.getWin(), estimate.getWin());
            QCOMPARE(pageByPage.getOutOfOrderShare(), estimate.getOutOfOrderShare());
        }
    }
    // Bytes that do not matter (reserved header fields, cell contents) keep an estimate.
    QVERIFY(valid > 0);
}

void TestDatabaseEstimate::pendingChanges_data()
{
    QTest::addColumn<QString>("suffix");
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("valid");

    const QByteArray journalMagic("\xd9\xd5\x05\xf9\x20\xa1\x63\xd7", 8);
    // A -wal file is a 32-byte header, then 24 bytes and a page for each frame: 32 + 24 + 4096 =
    // 4152 bytes is one frame. Changes may still lie there, so the database file alone can't be
    // relied on; a header without frames holds none.
    QTest::addRow("-wal with frames") << u"-wal"_s << QByteArray(32 + 24 + 4096, '\x01') << false;
    QTest::addRow("-wal header only") << u"-wal"_s << QByteArray(32, '\x01') << true;
    // 8 + 504 = 512 bytes, the length of the zeroed journal below, so the two rows differ in their
    // first 8 bytes alone.
    QTest::addRow("hot journal") << u"-journal"_s << journalMagic + QByteArray(504, '\0') << false;
    QTest::addRow("zeroed journal") << u"-journal"_s << QByteArray(512, '\0') << true;
    QTest::addRow("empty journal") << u"-journal"_s << QByteArray() << true;
}

void TestDatabaseEstimate::pendingChanges()
{
    QFETCH(QString, suffix);
    QFETCH(QByteArray, contents);
    QFETCH(bool, valid);

    const QString folder = home->makeDir(u"pending"_s);
    const QString path = folder + u"/db"_s;
    QFile::remove(path);
    QFile::remove(path + suffix);
    makeTwoLevelDatabase(path);
    // The side file comes after the database is built, because SQLite would act on a -wal or
    // journal it found when opening it.
    QVERIFY(writeAll(path + suffix, contents));
    QCOMPARE(DatabaseEstimate::estimate(path).isValid(), valid);
    QCOMPARE(listedEstimate(folder).isValid(), valid);
}

void TestDatabaseEstimate::preallocatedTail()
{
    // Firefox's places.sqlite: 32 KiB pages, grown 5 MiB at a time.
    const QString path = home->makeDir(u"firefox"_s) + u"/places.sqlite"_s;
    QFile::remove(path);
    sqlite3* db = nullptr;
    QCOMPARE(sqlite3_open(path.toUtf8().constData(), &db), SQLITE_OK);
    int chunk = 5 * 1024 * 1024;
    QCOMPARE(sqlite3_exec(db, "PRAGMA page_size = 32768; CREATE TABLE moz_places(id INTEGER PRIMARY KEY, url TEXT)",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    // Set between the table and the rows, so that the inserts grow the file by whole chunks. About
    // 1.3 MB of rows then sit in 5242880 bytes, which leaves more than the 3 MiB of tail checked
    // below.
    QCOMPARE(sqlite3_file_control(db, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk), SQLITE_OK);
    QCOMPARE(sqlite3_exec(db, "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 6000)"
                              " INSERT INTO moz_places(url) SELECT printf('https://example.com/%0200d', i) FROM n",
                          nullptr, nullptr, nullptr),
             SQLITE_OK);
    sqlite3_close(db);
    QCOMPARE(QFileInfo(path).size(), 5242880);

    // Naming the program decides how the tail counts: with Firefox it is preallocated and not won,
    // with another program the same bytes are the win.
    const DatabaseEstimate asFirefox = DatabaseEstimate::estimate(path, u"Mozilla"_s, u"Firefox"_s);
    QVERIFY(asFirefox.isValid());
    QCOMPARE(asFirefox.getWin(), 0);
    QVERIFY(asFirefox.getPreallocated() > 3 * 1024 * 1024);
    QCOMPARE(asFirefox.getPreallocatingProgram(), u"Firefox"_s);

    // No other program regrows it: the tail is won.
    const DatabaseEstimate asOther = DatabaseEstimate::estimate(path, u"Chromium"_s);
    QCOMPARE(asOther.getPreallocated(), 0);
    QCOMPARE(asOther.getWin(), asFirefox.getPreallocated());
}

void TestDatabaseEstimate::formatShares()
{
    const QString path = home->makeDir(u"shares"_s) + u"/db"_s;
    QFile::remove(path);
    makeTwoLevelDatabase(path);
    const DatabaseEstimate estimate = DatabaseEstimate::estimate(path);
    QVERIFY(estimate.isValid());
    // Shares run from 0 to 1 and are shown as whole percents: 0.336 becomes 34.
    QCOMPARE(estimate.formatShares(), u"unused %1 %, out of order %2 %"_s
                                          .arg(qRound(estimate.getUnusedShare() * 100))
                                          .arg(qRound(estimate.getOutOfOrderShare() * 100)));
    QVERIFY(estimate.getUnusedShare() > 0.2); // a third of the rows were deleted
    QCOMPARE(DatabaseEstimate().formatShares(), QString());
}

QTEST_GUILESS_MAIN(TestDatabaseEstimate)
#include "tst_databaseestimate.moc"
