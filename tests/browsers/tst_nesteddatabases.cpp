// The databases below a Firefox-family profile's top folder: which are
// listed, which never are, and the bounds of the walk that finds them.

#include "app/DatabaseEstimate.h"
#include "browsers/BrowserProfile.h"
#include "browsers/FirefoxFamilyBrowser.h"
#include "browsers/NestedDatabaseWalker.h"

#include "NestedStorageFixture.h"
#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Keeps the order of the input, so comparing its result with an expected list also checks how the
// profile sorts its files.
QStringList relativeNames(const BrowserProfile& profile, const QStringList& files)
{
    QStringList names;
    for (const QString& file : files)
        names << profile.getDatabaseName(file);
    return names;
}

} // namespace

// Qt Test runs init() and cleanup() around each test function and each data row, so every case
// starts from an empty home folder and may reuse profile names such as abc.default-release.
class TestNestedDatabases : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void firefoxProfileListsItsStorage();
    void nestedDatabasesAreEstimatedAsByPath();
    void calendarsOfTheMailPrograms();
    void otherFamiliesKeepTheTopLevel_data();
    void otherFamiliesKeepTheTopLevel();
    void entryBoundSkipsTheRestWithOneLine();
    void blobsAndCacheEntriesDoNotSpendTheBound();
    void namesThatAreNoUtf8AreReported();

private:
    // Returns the absolute path of a new profile that holds two top-level databases. The tests
    // expect places.sqlite in the listing; key4.db is there to be left out, as the exact
    // comparison with a list of places.sqlite alone shows.
    QString makeProfile(const QString& name) const;

    std::unique_ptr<TestHome> home;
    // A temporary folder that is not below the profile. It is handed to the storage fixture, and
    // must outlive the test that uses the layout, because QTemporaryDir deletes its folder when
    // destroyed.
    std::unique_ptr<QTemporaryDir> outside;
};

void TestNestedDatabases::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    outside = std::make_unique<QTemporaryDir>();
    QVERIFY2(outside->isValid(), qPrintable(outside->errorString()));
}

// Also runs after a failed test, and resetting an empty pointer does nothing, so an init() that
// stopped halfway needs no special case.
void TestNestedDatabases::cleanup()
{
    outside.reset();
    home.reset();
}

QString TestNestedDatabases::makeProfile(const QString& name) const
{
    const QString profile = home->makeDir(u".mozilla/firefox/"_s + name);
    SqliteFixture::createFragmented(profile + u"/places.sqlite"_s, 200);
    SqliteFixture::createFragmented(profile + u"/key4.db"_s, 20);
    return profile;
}

// Checks names, order, warning and sizes against one storage tree. Because the whole list is
// compared, a database that should be left out fails the test just as a missing one does.
void TestNestedDatabases::firefoxProfileListsItsStorage()
{
    const QString folder = makeProfile(u"abc.default-release"_s);
    NestedStorageFixture::Layout layout;
    QVERIFY(NestedStorageFixture::buildFirefoxStorage(folder, outside->path(), layout));

    BrowserProfile profile(FirefoxFamilyBrowser::familyName(), u"abc"_s, folder);
    // The fixture knows only the nested databases, so the top-level one is added and the whole
    // sorted without regard to case, the order in which the profile must return them.
    QStringList expected = layout.databases + QStringList{u"places.sqlite"_s};
    expected.sort(Qt::CaseInsensitive);
    QCOMPARE(relativeNames(profile, profile.getDatabaseFiles()), expected);
    QVERIFY(profile.getUnreachableFiles().isEmpty());
    // The tree also reaches deeper than the walk goes. That must give a warning but cost none of
    // the expected databases, and entries skipped for depth do not count as unreachable files.
    QCOMPARE(profile.getListingWarning(),
             u"Warning: entries more than 8 levels below the profile folder were skipped"_s);

    // The sum is taken from the file system, independently of the profile. The size noted while
    // listing and the size measured afterwards must both match it.
    qint64 total = 0;
    for (const QString& file : profile.getDatabaseFiles())
        total += QFileInfo(file).size();
    QCOMPARE(profile.getListedSize(), total);
    QCOMPARE(profile.getTotalSize(), total);
}

// The walk estimates each database through its own open of it: the same
// figures as an estimate by path, and none while changes wait in a -wal file.
void TestNestedDatabases::nestedDatabasesAreEstimatedAsByPath()
{
    const QString folder = makeProfile(u"abc.default-release"_s);
    NestedStorageFixture::Layout layout;
    QVERIFY(NestedStorageFixture::buildFirefoxStorage(folder, outside->path(), layout));
    // This has to be a database the fixture creates and the profile lists, since its estimate is
    // dereferenced at the end of the test.
    const QString pending = folder + u"/storage/default/https+++example.com/ls/data.sqlite"_s;
    // The helper takes a path relative to the home, hence the conversion. The 100 bytes are no
    // real log; a -wal file that is not empty is enough to rule out an estimate.
    home->writeFile(QDir(home->path()).relativeFilePath(pending + u"-wal"_s), QByteArray(100, 'w'));

    BrowserProfile profile(FirefoxFamilyBrowser::familyName(), u"abc"_s, folder);
    profile.listWithEstimates();
    int estimated = 0;
    for (const QString& file : profile.getDatabaseFiles()) {
        // A listed file must have an entry even where no estimate was possible: the pending
        // database gives a pointer to an invalid estimate, not null.
        const DatabaseEstimate* listed = profile.getListedEstimate(file);
        QVERIFY2(listed, qPrintable(file));
        const DatabaseEstimate byPath = DatabaseEstimate::estimate(file, profile.family, profile.getOwnerName());
        QCOMPARE(listed->isValid(), byPath.isValid());
        QCOMPARE(listed->getWin(), byPath.getWin());
        QCOMPARE(listed->getUnusedShare(), byPath.getUnusedShare());
        QCOMPARE(listed->getOutOfOrderShare(), byPath.getOutOfOrderShare());
        // The conditional covers the whole && expression, so a file adds 1 only if its estimate is
        // valid and promises a gain.
        estimated += listed->isValid() && listed->getWin() > 0 ? 1 : 0;
    }
    // Each fixture database is fragmented and so has something to win; the one with the -wal file
    // is the single exception. Without this count, the comparisons above would also pass if every
    // estimate were invalid.
    QCOMPARE(estimated, profile.getDatabaseFiles().size() - 1);
    QVERIFY(!profile.getListedEstimate(pending)->isValid());
    // The -wal counts with its database, as when measured anew.
    QCOMPARE(profile.getListedSize(), profile.getTotalSize());
}

void TestNestedDatabases::calendarsOfTheMailPrograms()
{
    const QString folder = makeProfile(u"xyz.default"_s);
    NestedStorageFixture::Layout layout;
    QVERIFY(NestedStorageFixture::buildCalendars(folder, layout));
    // Only the files directly in calendar-data are the calendars.
    QVERIFY(QDir().mkpath(folder + u"/calendar-data/old"_s));
    // Right kind of file, but one folder too deep. The next one lies at the right depth, but its
    // name is not that of a calendar. Neither may appear in the list.
    QVERIFY(SqliteFixture::createFragmented(folder + u"/calendar-data/old/local.sqlite"_s, 20));
    QVERIFY(SqliteFixture::createFragmented(folder + u"/calendar-data/attachments.db"_s, 20));

    BrowserProfile profile(FirefoxFamilyBrowser::familyName(), u"xyz"_s, folder);
    // Nothing is sorted here: the calendar-data names come before places.sqlite already, so the
    // fixture's list followed by that name is the expected order.
    QCOMPARE(relativeNames(profile, profile.getDatabaseFiles()),
             layout.databases + QStringList{u"places.sqlite"_s});
    QVERIFY(profile.getListingWarning().isEmpty());
}

// The empty family stands for a profile whose family is not known; it must behave like a family
// without nested rules.
void TestNestedDatabases::otherFamiliesKeepTheTopLevel_data()
{
    QTest::addColumn<QString>("family");
    QTest::addRow("Chromium") << u"Chromium"_s;
    QTest::addRow("no family") << QString();
}

void TestNestedDatabases::otherFamiliesKeepTheTopLevel()
{
    QFETCH(QString, family);
    const QString folder = makeProfile(u"Default"_s);
    NestedStorageFixture::Layout layout;
    QVERIFY(NestedStorageFixture::buildFirefoxStorage(folder, outside->path(), layout));

    BrowserProfile profile(family, u"Default"_s, folder);
    // The same tree gives a Firefox profile many databases and a depth warning. Here there is
    // neither, which shows that the folders below the top are not walked at all.
    QCOMPARE(relativeNames(profile, profile.getDatabaseFiles()), QStringList{u"places.sqlite"_s});
    QVERIFY(profile.getListingWarning().isEmpty());
}

void TestNestedDatabases::entryBoundSkipsTheRestWithOneLine()
{
    const QString folder = makeProfile(u"many"_s);
    constexpr int origins = 30;
    QVERIFY(NestedStorageFixture::addOrigins(folder, origins));
    const QStringList roots = FirefoxFamilyBrowser::getNestedDatabaseFolders();

    NestedDatabaseWalker whole(folder, FirefoxFamilyBrowser::nestedDatabaseRules);
    whole.walk(roots);
    // Every fifth origin has a second database, so 30 origins give 30 + 30 / 5 = 36. This
    // unbounded result is the reference for the bounded walk below.
    QCOMPARE(whole.getDatabases().size(), origins + origins / 5);
    QVERIFY(whole.getWarning().isEmpty());

    // storage, default, and per origin at least its folder and three entries.
    NestedDatabaseWalker bounded(folder, FirefoxFamilyBrowser::nestedDatabaseRules, {8, 40});
    // The limits are 8 levels and 40 entries. Two entries go to the upper folders, and the other
    // 38, at four or more per origin, reach about nine origins, hence at most 10 databases.
    bounded.walk(roots);
    QCOMPARE(bounded.getWarning(),
             u"Warning: more than 40 entries below the profile folder, the rest was skipped"_s);
    QVERIFY(!bounded.getDatabases().isEmpty());
    QVERIFY(bounded.getDatabases().size() <= 10);
    // Reaching the bound may shorten the result but not put anything into it that the full walk
    // would not list.
    for (const QString& database : bounded.getDatabases())
        QVERIFY(whole.getDatabases().contains(database));
}

// A page's many blobs, cache entries and files lie below its client folders; the
// walk does not read them, so the databases of other origins stay within the
// entry bound. About twenty entries lead to the three databases here.
void TestNestedDatabases::blobsAndCacheEntriesDoNotSpendTheBound()
{
    const QString folder = makeProfile(u"heavy"_s);
    const QString heavy = u"storage/default/https+++heavy.example"_s;
    // Written in sorted order, because the names found are sorted before the comparison. The third
    // belongs to another origin and would be the one lost if the first used up the bound.
    const QStringList databases{heavy + u"/cache/caches.sqlite"_s, heavy + u"/idb/1234567890abcdefg.sqlite"_s,
                                u"storage/default/https+++later.example/ls/data.sqlite"_s};
    for (const QString& database : databases) {
        QVERIFY(QDir().mkpath(QFileInfo(folder + u'/' + database).path()));
        QVERIFY(SqliteFixture::createFragmented(folder + u'/' + database, 20));
    }
    // Five folders with 60 files each make 300 entries, far above the bound of 40, so reading even
    // one of them would set off the warning.
    for (const QString& entries : {heavy + u"/cache/morgue/12"_s, heavy + u"/idb/1234567890abcdefg.files"_s,
                                   heavy + u"/fs/files/00"_s, heavy + u"/sdb/sub"_s, heavy + u"/asmjs/sub"_s}) {
        QVERIFY(QDir().mkpath(folder + u'/' + entries));
        for (int i = 0; i < 60; ++i)
            QVERIFY(QFile(folder + u'/' + entries + u"/%1"_s.arg(i)).open(QIODevice::WriteOnly));
    }

    NestedDatabaseWalker walker(folder, FirefoxFamilyBrowser::nestedDatabaseRules, {8, 40});
    walker.walk(FirefoxFamilyBrowser::getNestedDatabaseFolders());
    // Comparing with an empty string instead of testing for emptiness makes a failure print the
    // warning itself.
    QCOMPARE(walker.getWarning(), QString());
    QStringList found;
    for (const QString& database : walker.getDatabases())
        found << QDir(folder).relativeFilePath(database);
    found.sort();
    QCOMPARE(found, databases);
}

void TestNestedDatabases::namesThatAreNoUtf8AreReported()
{
    const QString folder = makeProfile(u"raw"_s);
    // The byte e9 followed by a dot is not valid UTF-8, so a QString cannot carry this name
    // unchanged. The path is therefore built as bytes and passed straight to the system calls.
    const QByteArray origin = QFile::encodeName(folder) + "/storage/default/https+++caf\xe9.example";
    QVERIFY(QDir().mkpath(folder + u"/storage/default"_s));
    QCOMPARE(::mkdir(origin.constData(), 0700), 0);
    QCOMPARE(::mkdir((origin + "/ls").constData(), 0700), 0);
    // The fixture takes a QString, so the database is made under a readable name first and then
    // moved into the raw folder with rename().
    QVERIFY(SqliteFixture::createFragmented(folder + u"/storage/default/data.sqlite"_s, 20));
    QCOMPARE(::rename(QFile::encodeName(folder + u"/storage/default/data.sqlite"_s).constData(),
                      (origin + "/ls/data.sqlite").constData()),
             0);

    BrowserProfile profile(FirefoxFamilyBrowser::familyName(), u"raw"_s, folder);
    QCOMPARE(relativeNames(profile, profile.getDatabaseFiles()), QStringList{u"places.sqlite"_s});
    // The file is kept out of the databases but still reported, with the bad byte spelled out as
    // the four characters \xe9 so that the name can be shown.
    QCOMPARE(profile.getUnreachableFiles(),
             QStringList{u"storage/default/https+++caf\\xe9.example/ls/data.sqlite"_s});
    ::unlink((origin + "/ls/data.sqlite").constData());
    ::rmdir((origin + "/ls").constData());
    ::rmdir(origin.constData());
}

// These tests need only a core application, so they run without a display. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestNestedDatabases)
#include "tst_nesteddatabases.moc"
