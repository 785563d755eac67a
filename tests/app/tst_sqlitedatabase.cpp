#include "app/SqliteDatabase.h"

#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

const QByteArray signature("SQLite format 3", 16);

/// A valid header over a body SQLite cannot read (page size 0xFFFF is invalid).
QByteArray headerOverGarbage()
{
    return signature + QByteArray(4080, '\xff');
}

bool writeFile(const QString& path, const QByteArray& contents)
{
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

    void excludedNames_data();
    void excludedNames();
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

private:
    /// A fresh, empty folder for the current test function.
    QString folder;
    std::unique_ptr<TestHome> home;
    int folderCount = 0;
};

void TestSqliteDatabase::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestSqliteDatabase::init()
{
    folder = home->makeDir(u"case%1"_s.arg(++folderCount));
}

void TestSqliteDatabase::headerTest_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::addColumn<bool>("isDatabase");

    QTest::addRow("empty") << QByteArray() << false;
    QTest::addRow("15 bytes of the header") << signature.left(15) << false;
    QTest::addRow("exactly the header") << signature << true;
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
    QVERIFY(!SqliteDatabase::checkFileIsDatabase(u"/dev/zero"_s));
    QVERIFY(!SqliteDatabase::checkFileIsDatabase(folder));
    QCOMPARE(SqliteDatabase::findInFolder(folder, false), QStringList{folder + u"/Cookies"_s});
}

void TestSqliteDatabase::excludedNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("listed");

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
    QVERIFY(SqliteFixture::exec(path, u"CREATE TABLE secrets(x)"_s));

    QCOMPARE(SqliteDatabase::findInFolder(folder, false).contains(path), listed);
}

void TestSqliteDatabase::listing()
{
    QVERIFY(QDir(folder).mkdir(u"sub"_s));
    for (const auto& name : {u"History"_s, u"favicons.sqlite"_s, u"Cookies"_s, u".hidden.db"_s,
                             u"sub/Nested.db"_s})
        QVERIFY(SqliteFixture::exec(folder + u'/' + name, u"CREATE TABLE t(x)"_s));
    // Not excluded by its name, but a journal has no database header.
    QVERIFY(writeFile(folder + u"/Login Data-journal"_s,
                      QByteArray::fromHex("d9d505f920a163d700000000")));
    QVERIFY(writeFile(folder + u"/empty"_s, {}));
    QVERIFY(writeFile(folder + u"/short"_s, signature.left(8)));

    const QStringList expected{folder + u"/Cookies"_s, folder + u"/favicons.sqlite"_s,
                               folder + u"/History"_s};
    QCOMPARE(SqliteDatabase::findInFolder(folder, false), expected);
}

void TestSqliteDatabase::listingOfNoFolder_data()
{
    QTest::addColumn<QString>("relative");

    QTest::addRow("empty path") << QString();
    QTest::addRow("a file") << u"Cookies"_s;
    QTest::addRow("missing folder") << u"missing"_s;
}

void TestSqliteDatabase::listingOfNoFolder()
{
    QFETCH(QString, relative);
    QVERIFY(SqliteFixture::exec(folder + u"/Cookies"_s, u"CREATE TABLE t(x)"_s));
    const QString path = relative.isEmpty() ? QString() : folder + u'/' + relative;

    QCOMPARE(SqliteDatabase::findInFolder(path, false), QStringList());
}

void TestSqliteDatabase::vacuumCompactsAndKeepsRows()
{
    const QString path = folder + u"/History"_s;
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
    QCOMPARE(rowsBefore.size(), 1000);
}

void TestSqliteDatabase::vacuumOfLockedFile()
{
    const QString path = folder + u"/Cookies"_s;
    QVERIFY(SqliteFixture::createFragmented(path, 200));
    const SqliteFixture::ExclusiveLock lock(path);
    QVERIFY(lock.isLocked());

    const auto result = SqliteDatabase::vacuum(path, nullptr);

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::Locked);
    QVERIFY(!result.message.isEmpty());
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
    QCOMPARE(SqliteFixture::fileHash(path), hashBefore);
}

void TestSqliteDatabase::vacuumOfVanishedFileCreatesNothing()
{
    const QString path = folder + u"/Gone"_s;

    const auto result = SqliteDatabase::vacuum(path, nullptr);

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::CannotOpen);
    QVERIFY(!result.message.isEmpty());
    QVERIFY(result.checkIsFatal());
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
    QVERIFY(QFile::setPermissions(folder + u"/sealed"_s, {}));

    const auto result = SqliteDatabase::vacuum(path, nullptr);
    QFile::setPermissions(folder + u"/sealed"_s,
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::CannotOpen);
    QVERIFY(!result.message.isEmpty());
    QVERIFY(result.checkIsFatal());
}

void TestSqliteDatabase::vacuumInterrupted_data()
{
    QTest::addColumn<bool>("fromAnotherThread");

    QTest::addRow("flag set before the call") << false;
    QTest::addRow("flag set while VACUUM runs") << true;
}

void TestSqliteDatabase::vacuumInterrupted()
{
    QFETCH(bool, fromAnotherThread);
    // Large enough that VACUUM runs for a good part of a second.
    const QString path = folder + u"/places.sqlite"_s;
    QVERIFY(SqliteFixture::createFragmented(path, fromAnotherThread ? 200000 : 2000));
    const QByteArray hashBefore = SqliteFixture::fileHash(path);
    std::atomic<bool> cancel{!fromAnotherThread};

    std::unique_ptr<QThread> canceller(QThread::create([&cancel] {
        QThread::msleep(20);
        cancel = true;
    }));
    if (fromAnotherThread)
        canceller->start();
    const auto result = SqliteDatabase::vacuum(path, &cancel);
    canceller->wait();

    QCOMPARE(result.type, SqliteDatabase::VacuumResult::Interrupted);
    QVERIFY(!result.checkIsFatal());
    QCOMPARE(SqliteFixture::fileHash(path), hashBefore);
    QVERIFY(!QFileInfo::exists(path + u"-journal"_s));
}

QTEST_GUILESS_MAIN(TestSqliteDatabase)

#include "tst_sqlitedatabase.moc"
