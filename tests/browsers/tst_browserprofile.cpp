/*
 * Exercises the shared base of all programs and the profile class, using a stub program that
 * answers with constants and finds nothing by itself. Most cases add profiles by hand under paths
 * that the tests never create, because adding, looking up and naming work on the text of the path;
 * the cases about database files use real SQLite files in temporary folders. A profile added
 * through a browser stays with that browser, so the pointers used here are borrowed. One made-up
 * home is created before the first case and shared to the end, so a case that writes there has to
 * tidy up.
 */
#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"

#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

/// The smallest concrete program: fixed answers, no discovery of its own.
class TestBrowser : public Browser
{
public:
    // displayAndOwnerNames expects this very text as the owner of a profile that belongs to the
    // program.
    QString getName() const override { return u"Testium"_s; }
    QStringList getProcessNames() const override { return {u"testium"_s}; }
    QStringList getInstalledNames() const override { return {u"Testium"_s}; }
    // addProfile hands this family on to each profile it creates, whatever the folder holds.
    QString getFamilyName() const override { return u"Chromium"_s; }
    // Empty, so that a browser's list holds nothing but what the test itself adds.
    void findProfiles() override {}
    bool checkIsMyProfileFolder(const QString&) const override { return false; }
    // resolveInstalledPath looks for this name with ".desktop" appended, so it has to match the
    // file written in installedPathAndIconLookedUpOnce. The long prefix makes a clash with an
    // entry really installed on the machine unlikely.
    QStringList getDesktopEntries() const override { return {u"trimbo-test-testium"_s}; }
};

} // namespace

class TestBrowserProfile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void addProfileMergesSameFolder();
    void findAndRemoveProfiles();
    void normalizePath_data();
    void normalizePath();
    void checkFolderHasFile();

    void displayAndOwnerNames_data();
    void displayAndOwnerNames();
    void parseSettingsString_data();
    void parseSettingsString();
    void settingsStringRoundTrip();

    void databaseFilesCachedUntilForgotten();
    void totalSizeFollowsTheFiles();

    void installedPathAndIconLookedUpOnce();

private:
    // Made once in initTestCase and kept for all the cases, so a file left here is visible to the
    // later ones.
    std::unique_ptr<TestHome> home;
};

void TestBrowserProfile::initTestCase()
{
    home = std::make_unique<TestHome>();
    // Qt Test runs none of the cases if initTestCase fails, so they can use home without checking
    // it again.
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestBrowserProfile::addProfileMergesSameFolder()
{
    TestBrowser browser;
    auto* const first = browser.addProfile(u"Default"_s, u"/data/Chrome/Default"_s);
    QCOMPARE(first->path, u"/data/Chrome/Default"_s);
    QCOMPARE(first->browser, &browser);
    QCOMPARE(first->family, u"Chromium"_s);
    QVERIFY(!first->custom);
    QVERIFY(first->selected);

    // Same folder spelled differently: the known profile comes back with its first name.
    QCOMPARE(browser.addProfile(u"Other"_s, u"/data/Chrome/Default/"_s), first);
    QCOMPARE(browser.addProfile(u"Third"_s, u"/data/Chrome/Default//"_s), first);
    QCOMPARE(first->name, u"Default"_s);

    // The trailing slash is cut off before the path is stored, not merely ignored when paths are
    // compared.
    auto* const second = browser.addProfile(u"Profile 1"_s, u"/data/Chrome/Profile 1/"_s);
    QVERIFY(second != first);
    QCOMPARE(second->path, u"/data/Chrome/Profile 1"_s);
    // File names are case-sensitive: another case is another folder.
    auto* const upper = browser.addProfile(u"DEFAULT"_s, u"/data/Chrome/DEFAULT"_s);
    QVERIFY(upper != first);
    // Five calls of addProfile named three different folders; two of them only gave back the first
    // profile.
    QCOMPARE(browser.getProfiles().size(), size_t(3));
    // An exact match of the name wins, and only without one does the search ignore case. "default"
    // then fits both "Default" and "DEFAULT", and the profile added first is returned.
    QCOMPARE(browser.findProfileByName(u"DEFAULT"_s), upper);
    QCOMPARE(browser.findProfileByName(u"Default"_s), first);
    QCOMPARE(browser.findProfileByName(u"default"_s), first);
}

void TestBrowserProfile::findAndRemoveProfiles()
{
    TestBrowser browser;
    auto* const profile = browser.addProfile(u"Default"_s, u"/data/Default"_s);
    profile->displayName = u"Default (Work)"_s;

    QCOMPARE(browser.findProfileByPath(u"/data/Default/"_s), profile);
    // Paths are compared with regard to case, unlike names: the next line finds "Default" when
    // asked for "DEFAULT".
    QCOMPARE(browser.findProfileByPath(u"/Data/default"_s), nullptr);
    QCOMPARE(browser.findProfileByName(u"DEFAULT"_s), profile);
    // The display name is for people, not for lookups.
    QCOMPARE(browser.findProfileByName(u"Default (Work)"_s), nullptr);
    // The whole path has to be equal; a parent folder of a profile is no match.
    QCOMPARE(browser.findProfileByPath(u"/data"_s), nullptr);

    // A profile owned by another program must survive being handed to the wrong one.
    TestBrowser other;
    auto* const foreign = other.addProfile(u"Default"_s, u"/other/Default"_s);
    // The foreign profile has the same name as the browser's own, so a removal that went by name
    // would drop the wrong one and leave the count below at 0.
    browser.removeProfile(foreign);
    QCOMPARE(browser.getProfiles().size(), size_t(1));
    QCOMPARE(other.findProfileByPath(u"/other/Default"_s), foreign);

    // The pointer must not be followed after this call, so the checks below go by count and name.
    browser.removeProfile(profile);
    QVERIFY(browser.getProfiles().empty());
    QCOMPARE(browser.findProfileByName(u"Default"_s), nullptr);
}

void TestBrowserProfile::normalizePath_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    // Cutting every trailing slash would turn the root into an empty path, so a path made up of
    // slashes alone has to keep one.
    QTest::addRow("root stays") << u"/"_s << u"/"_s;
    QTest::addRow("double slash is root") << u"//"_s << u"/"_s;
    QTest::addRow("one trailing slash") << u"/a/b/"_s << u"/a/b"_s;
    QTest::addRow("two trailing slashes") << u"/a/b//"_s << u"/a/b"_s;
    QTest::addRow("nothing to do") << u"/a/b"_s << u"/a/b"_s;
    // Only the end of the path is trimmed, so "/a//b" and "/a/b" still differ after normalizing.
    QTest::addRow("inner slashes kept") << u"/a//b"_s << u"/a//b"_s;
    // An empty path stays empty and does not become the root.
    QTest::addRow("empty") << QString() << QString();
}

void TestBrowserProfile::normalizePath()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    QCOMPARE(Browser::normalizePath(path), expected);
}

void TestBrowserProfile::checkFolderHasFile()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    // One entry is a folder and the other an empty file: the check only asks whether something of
    // that name exists, whatever its type or size.
    QVERIFY(QDir(dir.path()).mkdir(u"Default"_s));
    QFile file(dir.filePath(u"Local State"_s));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    QVERIFY(Browser::checkFolderHasFile(dir.path(), u"Local State"_s));
    QVERIFY(Browser::checkFolderHasFile(dir.path(), u"Default"_s));
    QVERIFY(!Browser::checkFolderHasFile(dir.path(), u"profiles.ini"_s));
    // Without the guard "" + "/" + "tmp" would name the real /tmp.
    QVERIFY(!Browser::checkFolderHasFile(QString(), u"tmp"_s));
}

// The profile is called "Portable" in each row. The family column matters for custom profiles
// only, since a program's profile gets its family from the program.
void TestBrowserProfile::displayAndOwnerNames_data()
{
    QTest::addColumn<bool>("custom");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("displayName");
    QTest::addColumn<QString>("expectedDisplay");
    QTest::addColumn<QString>("expectedOwner");
    // With neither a program nor a family to name, the owner falls back to the profile's own name.
    QTest::addRow("custom without family")
        << true << QString() << QString() << u"Portable"_s << u"Portable"_s;
    // Two spaces stand between the name and the bracket, and the comparison is exact.
    QTest::addRow("custom with family")
        << true << u"Mozilla"_s << QString() << u"Portable  [Mozilla]"_s << u"Mozilla"_s;
    // A display name replaces the whole text, bracket included, while the owner still comes from
    // the family.
    QTest::addRow("custom with display name")
        << true << u"Mozilla"_s << u"Shown"_s << u"Shown"_s << u"Mozilla"_s;
    QTest::addRow("program profile never bracketed")
        << false << QString() << QString() << u"Portable"_s << u"Testium"_s;
    QTest::addRow("program profile with display name")
        << false << QString() << u"Default (Work)"_s << u"Default (Work)"_s << u"Testium"_s;
}

void TestBrowserProfile::displayAndOwnerNames()
{
    QFETCH(bool, custom);
    QFETCH(QString, family);
    QFETCH(QString, displayName);
    QFETCH(QString, expectedDisplay);
    QFETCH(QString, expectedOwner);

    TestBrowser browser;
    // A program's profile belongs to browser, a custom one to the unique_ptr below. Exactly one of
    // the two pointers is set in a row, and subject takes that one.
    auto* const profile = custom ? nullptr : browser.addProfile(u"Portable"_s, u"/p/Portable"_s);
    const auto owned = custom
        ? std::make_unique<BrowserProfile>(family, u"Portable"_s, u"/p/Portable"_s)
        : nullptr;
    auto* const subject = custom ? owned.get() : profile;
    QCOMPARE(subject->custom, custom);
    if (!custom)
        QCOMPARE(subject->family, u"Chromium"_s);
    subject->displayName = displayName;

    QCOMPARE(subject->getDisplayName(), expectedDisplay);
    QCOMPARE(subject->getOwnerName(), expectedOwner);
}

void TestBrowserProfile::parseSettingsString_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("family");
    QTest::addColumn<QString>("path");
    // Marks an output that the parser has to leave alone. parseSettingsString fills both variables
    // with the same text first, so the two spellings must stay equal.
    const auto untouched = u"<untouched>"_s;
    QTest::addRow("family and path") << u"Mozilla\t/p/x"_s << true << u"Mozilla"_s << u"/p/x"_s;
    QTest::addRow("no family") << u"\t/p/x"_s << true << QString() << u"/p/x"_s;
    // Only the first tab separates. A tab is legal in a Linux file name, so the rest is taken
    // whole: "/p/a", a tab and "b" make one path.
    QTest::addRow("later tabs stay in path")
        << u"Mozilla\t/p/a\tb"_s << true << u"Mozilla"_s << u"/p/a\tb"_s;
    QTest::addRow("no tab") << u"Chromium"_s << false << untouched << untouched;
    QTest::addRow("empty") << QString() << false << untouched << untouched;
    // Once a tab is found the family is written, even though the empty path then makes the call
    // fail. A caller has to go by the result and not by the outputs.
    QTest::addRow("no path") << u"Chromium\t"_s << false << u"Chromium"_s << QString();
}

void TestBrowserProfile::parseSettingsString()
{
    QFETCH(QString, text);
    QFETCH(bool, ok);
    QFETCH(QString, family);
    QFETCH(QString, path);

    QString parsedFamily = u"<untouched>"_s;
    QString parsedPath = u"<untouched>"_s;
    QCOMPARE(BrowserProfile::parseSettingsString(text, parsedFamily, parsedPath), ok);
    QCOMPARE(parsedFamily, family);
    QCOMPARE(parsedPath, path);
}

void TestBrowserProfile::settingsStringRoundTrip()
{
    for (const auto& family : {QString(), u"Mozilla"_s}) {
        // The space in the path shows that blanks do not separate. The name "x" is not part of the
        // stored text, so only family and path can come back.
        const BrowserProfile profile(family, u"x"_s, u"/p/x y"_s);
        QString parsedFamily;
        QString parsedPath;
        QVERIFY(BrowserProfile::parseSettingsString(profile.asSettingsString(), parsedFamily,
                                                    parsedPath));
        QCOMPARE(parsedFamily, family);
        QCOMPARE(parsedPath, profile.path);
    }
    // The tab is written even without a family. A bare "/p" would be refused on reading, like the
    // row "no tab" above.
    QCOMPARE(BrowserProfile(QString(), u"x"_s, u"/p"_s).asSettingsString(), u"\t/p"_s);
}

void TestBrowserProfile::databaseFilesCachedUntilForgotten()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const auto history = dir.filePath(u"History"_s);
    const auto places = dir.filePath(u"places.sqlite"_s);
    // Creating a table makes SQLite write the file; merely opening a new database would leave
    // nothing in it.
    QVERIFY(SqliteFixture::exec(history, u"CREATE TABLE t(x);"_s));
    QVERIFY(QDir(dir.path()).mkdir(u"sub"_s));
    // A real database one level down: it must stay out of the lists below, because subfolders are
    // not searched.
    QVERIFY(SqliteFixture::exec(dir.filePath(u"sub/nested.sqlite"_s), u"CREATE TABLE t(x);"_s));

    BrowserProfile profile(QString(), u"p"_s, dir.path());
    QCOMPARE(profile.getDatabaseFiles(), QStringList{history});

    // A file appearing later is not seen until the cache is dropped.
    QVERIFY(SqliteFixture::exec(places, u"CREATE TABLE t(x);"_s));
    QCOMPARE(profile.getDatabaseFiles(), QStringList{history});

    profile.forgetDatabaseFiles();
    // The order counts too, "History" before "places.sqlite". The extra parentheses keep the macro
    // from splitting its arguments at the comma inside the braces.
    QCOMPARE(profile.getDatabaseFiles(), (QStringList{history, places}));
}

void TestBrowserProfile::totalSizeFollowsTheFiles()
{
    QTemporaryDir dir;
    QVERIFY2(dir.isValid(), qPrintable(dir.errorString()));
    const auto first = dir.filePath(u"first.sqlite"_s);
    const auto second = dir.filePath(u"second.sqlite"_s);
    QVERIFY(SqliteFixture::createFragmented(first, 200));
    QVERIFY(SqliteFixture::createFragmented(second, 100));

    BrowserProfile profile(QString(), u"p"_s, dir.path());
    QCOMPARE(profile.getDatabaseFiles().size(), 2);
    QCOMPARE(profile.getTotalSize(), QFileInfo(first).size() + QFileInfo(second).size());

    // Sizes are measured anew: a compaction shrinks what the next call reports.
    QVERIFY(SqliteFixture::exec(first, u"VACUUM;"_s));
    // New QFileInfo objects are needed here, since one made before the VACUUM could still answer
    // with its cached size.
    QCOMPARE(profile.getTotalSize(), QFileInfo(first).size() + QFileInfo(second).size());

    QVERIFY(QFile::remove(first));
    QVERIFY(QFile::remove(second));
    // The cached list goes on naming both files after they are deleted. Each of them then adds 0
    // to the total instead of causing an error.
    QCOMPARE(profile.getDatabaseFiles().size(), 2);
    QCOMPARE(profile.getTotalSize(), qint64(0));

    // A folder that does not exist gives an empty list and a size of 0.
    BrowserProfile missing(QString(), u"m"_s, dir.filePath(u"no such folder"_s));
    QVERIFY(missing.getDatabaseFiles().isEmpty());
    QCOMPARE(missing.getTotalSize(), qint64(0));
}

void TestBrowserProfile::installedPathAndIconLookedUpOnce()
{
    TestBrowser missing;
    // Runs before the desktop entry exists. The empty result is remembered just as a found path
    // would be.
    missing.resolveInstalledPath();
    QVERIFY(missing.getInstalledPath().isEmpty());
    QVERIFY(missing.getIcon().isNull());

    // Given as an absolute path, the icon can be loaded without any icon theme.
    const auto iconFile = home->path() + u"/testium.png"_s;
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    QVERIFY(image.save(iconFile));
    const auto entry = u"[Desktop Entry]\nName=Testium\nIcon=%1\n"_s.arg(iconFile);
    // writeFile takes a path relative to the home, while the checks below name the same file
    // through dataHome(). The two agree as long as the data home is .local/share.
    QVERIFY(home->writeFile(u".local/share/applications/trimbo-test-testium.desktop"_s,
                            entry.toUtf8()));

    // Installed after the first lookup: the program keeps what it found then.
    missing.resolveInstalledPath();
    QVERIFY(missing.getInstalledPath().isEmpty());
    QVERIFY(missing.getIcon().isNull());

    // What a lookup found is kept per browser object and not per class, so a second object sees
    // the new entry.
    TestBrowser installed;
    installed.resolveInstalledPath();
    QCOMPARE(installed.getInstalledPath(),
             home->dataHome() + u"/applications/trimbo-test-testium.desktop"_s);
    QVERIFY(!installed.getIcon().isNull());
    // The home is shared by all the cases, so the entry must not stay behind.
    QVERIFY(QFile::remove(home->dataHome() + u"/applications/trimbo-test-testium.desktop"_s));
}

// Icons need a GUI application, so the guiless variant used by the other tests would not do here.
QTEST_MAIN(TestBrowserProfile)

#include "tst_browserprofile.moc"
