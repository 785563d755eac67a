/*
 * Tests how Safari, Viber, Syncthing and Plex recognise a profile folder by the files in it, and
 * how Viber and Syncthing search for theirs. The marker rows ask a program directly about one
 * folder, the search tests compare the names and paths found, and the last test lets the registry
 * assign a folder the user picked. One temporary home serves all tests, so init() clears the
 * searched folders before each test function and data row. Nearly all files are empty, since names
 * and places decide the outcome.
 */
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "browsers/PlexBrowser.h"
#include "browsers/SafariBrowser.h"
#include "browsers/SyncthingBrowser.h"
#include "browsers/ViberBrowser.h"

#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Any name not listed gives Plex, which is how the Plex rows get their program. A new program
// needs its own branch, or its rows would quietly test Plex.
std::unique_ptr<Browser> makeProgram(const QString& name)
{
    if (name == "Safari"_L1)
        return std::make_unique<SafariBrowser>();
    if (name == "Viber"_L1)
        return std::make_unique<ViberBrowser>();
    if (name == "Syncthing"_L1)
        return std::make_unique<SyncthingBrowser>();
    return std::make_unique<PlexBrowser>();
}

/// "name=path" of every profile, in discovery order.
QStringList describeProfiles(const Browser& browser)
{
    QStringList result;
    for (const auto& profile : browser.getProfiles())
        result.append(profile->name + u'=' + profile->path);
    return result;
}

} // namespace

class tst_SingleProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void markers_data();
    void markers();
    void viberAccounts();
    void syncthingIndex_data();
    void syncthingIndex();
    void plexCustomFolder();

private:
    // Created once in initTestCase() and kept until the test object goes, so whatever a test
    // writes stays there unless it is removed explicitly.
    std::unique_ptr<TestHome> home;
};

void tst_SingleProfile::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

// Each discovery test starts from a home without program folders.
void tst_SingleProfile::init()
{
    // Without this, rows would affect each other: the "config.xml" written for "main.db with
    // config.xml above" would still lie there for "main.db alone" and turn its expected miss into
    // a hit. A new search test with another folder must add that folder here.
    for (const auto& folder : {u".ViberPC"_s, u".local/state/syncthing"_s, u".config/syncthing"_s})
        QDir(home->path() + u'/' + folder).removeRecursively();
}

void tst_SingleProfile::markers_data()
{
    // Files are created below a fresh folder; "profile" is the folder tested.
    QTest::addColumn<QString>("program");
    // Paths that start with "profile/" lie in the tested folder; a bare name such as "config.xml"
    // lies in its parent.
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("expected");

    QTest::addRow("Safari history and bookmarks")
        << u"Safari"_s << QStringList{u"profile/History.db"_s, u"profile/Bookmarks.plist"_s} << true;
    QTest::addRow("Safari history and site preferences")
        << u"Safari"_s << QStringList{u"profile/History.db"_s, u"profile/PerSitePreferences.db"_s}
        << true;
    // The history file is required but not sufficient. It takes one of the two companions as well,
    // and the next row shows that both companions without the history do not count either.
    QTest::addRow("Safari history alone")
        << u"Safari"_s << QStringList{u"profile/History.db"_s} << false;
    QTest::addRow("Safari without history")
        << u"Safari"_s
        << QStringList{u"profile/Bookmarks.plist"_s, u"profile/PerSitePreferences.db"_s} << false;
    QTest::addRow("Viber data.db") << u"Viber"_s << QStringList{u"profile/data.db"_s} << true;
    QTest::addRow("Viber other files") << u"Viber"_s << QStringList{u"profile/config.db"_s}
                                       << false;
    QTest::addRow("Syncthing folder index, any case")
        << u"Syncthing"_s << QStringList{u"profile/main.db"_s, u"profile/FOLDER.abc.DB"_s}
        << true;
    // "config.xml" sits one level up, where it can vouch for a "main.db", but nothing replaces
    // "main.db" itself.
    QTest::addRow("Syncthing folder index without main.db")
        << u"Syncthing"_s << QStringList{u"profile/folder.abc.db"_s, u"config.xml"_s} << false;
    QTest::addRow("Plex blobs database")
        << u"Plex"_s << QStringList{u"profile/com.plexapp.plugins.library.blobs.db"_s} << true;
    QTest::addRow("Plex other database")
        << u"Plex"_s << QStringList{u"profile/com.plexapp.plugins.other.db"_s} << false;
}

void tst_SingleProfile::markers()
{
    QFETCH(QString, program);
    QFETCH(QStringList, files);
    QFETCH(bool, expected);

    // Gives each row a folder of its own and deletes it when the function returns, so the markers
    // of one row cannot satisfy the next.
    QTemporaryDir root(home->path() + u"/markers-XXXXXX"_s);
    QVERIFY2(root.isValid(), qPrintable(root.errorString()));
    // writeFile() is given paths below the home, while QTemporaryDir reports a full path, so the
    // home part is taken off.
    const auto relativeRoot = QDir(home->path()).relativeFilePath(root.path());
    for (const auto& file : files)
        QVERIFY(home->writeFile(relativeRoot + u'/' + file, {}));

    QCOMPARE(makeProgram(program)->checkIsMyProfileFolder(root.path() + u"/profile"_s), expected);
}

void tst_SingleProfile::viberAccounts()
{
    // "data" holds a "viber.db" just like a real account folder but must not be listed, so the
    // database alone does not make an account. The accounts cover both database names, and
    // "Avatars" is a folder without either.
    QVERIFY(home->writeFile(u".ViberPC/data/viber.db"_s, {}));
    QVERIFY(home->writeFile(u".ViberPC/491701234567/viber.db"_s, {}));
    QVERIFY(home->writeFile(u".ViberPC/15550001111/data.db"_s, {}));
    QVERIFY(home->writeFile(u".ViberPC/Avatars/photo.jpg"_s, {}));

    ViberBrowser viber;
    viber.findProfiles();

    const auto data = home->path() + u"/.ViberPC/"_s;
    // The accounts were created in the opposite order. The result has to be sorted by folder name,
    // with "15550001111" before "491701234567".
    QCOMPARE(describeProfiles(viber),
             QStringList({u"15550001111="_s + data + u"15550001111"_s,
                          u"491701234567="_s + data + u"491701234567"_s}));
}

void tst_SingleProfile::syncthingIndex_data()
{
    QTest::addColumn<QString>("dataFolder");
    QTest::addColumn<QStringList>("files");
    QTest::addColumn<bool>("found");

    const QStringList withFolderIndex{u"index-v2/main.db"_s, u"index-v2/folder.0001-abcd.db"_s};
    QTest::addRow("state folder, folder index")
        << u".local/state/syncthing"_s << withFolderIndex << true;
    QTest::addRow("config folder, folder index")
        << u".config/syncthing"_s << withFolderIndex << true;
    // "config.xml" lies beside "index-v2", one level above "main.db". It makes up for the missing
    // folder index, and the next row shows that without either of them "main.db" is not enough.
    QTest::addRow("main.db with config.xml above")
        << u".local/state/syncthing"_s << QStringList{u"index-v2/main.db"_s, u"config.xml"_s}
        << true;
    QTest::addRow("main.db alone") << u".local/state/syncthing"_s
                                   << QStringList{u"index-v2/main.db"_s} << false;
    // The same two files as in the row that is found, so only the name of the index folder makes
    // the difference.
    QTest::addRow("old index folder") << u".local/state/syncthing"_s
                                      << QStringList{u"index-v0.14.0.db/main.db"_s, u"config.xml"_s}
                                      << false;
}

void tst_SingleProfile::syncthingIndex()
{
    QFETCH(QString, dataFolder);
    QFETCH(QStringList, files);
    QFETCH(bool, found);

    for (const auto& file : files)
        QVERIFY(home->writeFile(dataFolder + u'/' + file, {}));

    SyncthingBrowser syncthing;
    syncthing.findProfiles();

    // The profile is the "index-v2" folder and not the data folder above it, and its name is
    // fixed, not taken from the path.
    const QStringList expected{u"Default="_s + home->path() + u'/' + dataFolder + u"/index-v2"_s};
    QCOMPARE(describeProfiles(syncthing), found ? expected : QStringList());
}

void tst_SingleProfile::plexCustomFolder()
{
    const auto folder = home->makeDir(u"backup/Plex Databases"_s);
    // A real database with a table, unlike the empty files of the other tests. The folder lies
    // outside Plex's usual place and its name is free, so the file in it has to reveal the
    // program.
    QVERIFY(SqliteFixture::exec(folder + u"/com.plexapp.plugins.library.db"_s,
                                u"CREATE TABLE metadata_items(id INTEGER PRIMARY KEY)"_s));

    BrowsersList registry;
    auto* const profile = registry.addCustomProfile(folder);

    // Ends the test if the folder was not accepted, before the pointer is used below.
    QVERIFY(profile);
    QCOMPARE(profile->family, u"Plex"_s);
    QCOMPARE(profile->getDisplayName(), u"Plex Databases  [Plex]"_s);
    const auto programs = registry.getProgramsToCheck({profile});
    // One profile must lead to one program to check. The size is tested first because front() on
    // an empty list is undefined.
    QCOMPARE(programs.size(), 1u);
    QCOMPARE(programs.front().name, u"Plex"_s);
    QCOMPARE(programs.front().processNames,
             QStringList({u"Plex Media Server"_s, u"Plex Media Scanner"_s, u"PlexScriptHost"_s}));
}

QTEST_GUILESS_MAIN(tst_SingleProfile)
#include "tst_singleprofile.moc"
