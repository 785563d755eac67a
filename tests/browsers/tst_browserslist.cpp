/*
 * Checks a registry of programs and their profiles: its fixed order, the lookup of command-line
 * arguments, the detection of a folder's family, the saving and restoring of ticks and custom
 * folders, and the choice of programs to check. One home folder with two Chrome profiles is built
 * first and shared, so folders a test adds stay on disk for later tests unless it removes them.
 * Before each test or data row, a new registry is populated from that home and the settings file
 * deleted, so ticks and custom profiles don't carry over. Data functions run before that registry
 * exists and work from the home folder alone.
 */
#include "browsers/BrowsersList.h"

#include "app/TrimboPreferences.h"
#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "core/AppSettings.h"

#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Relative to the home folder: pass it through homePath() where an absolute path is needed, but
// not to TestHome's own functions.
const auto chromeData = u".config/google-chrome"_s;

// Keeps the order of the profiles, so comparing the result with a list checks their order as well
// as their paths.
QStringList pathsOf(const std::vector<BrowserProfile*>& profiles)
{
    QStringList result;
    for (const auto* profile : profiles)
        result.append(profile->path);
    return result;
}

// Drops the process names; tests that care about those look into the entries themselves.
QStringList namesOf(const std::vector<RunningPrograms::Program>& programs)
{
    QStringList result;
    for (const auto& program : programs)
        result.append(program.name);
    return result;
}

} // namespace

class tst_BrowsersList : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void programOrder();
    void argument_data();
    void argument();
    void folderArgumentAddsCustomProfile();
    void folderArgumentWithTrailingSlash();
    void detectFamily_data();
    void detectFamily();
    void restoreSelection_data();
    void restoreSelection();
    void emptySelectionSurvives();
    void saveAndRestoreCustomProfiles();
    void customFolderFoundByDiscovery();
    void programsToCheck();
    void programsSharingANameGuardTogether();

private:
    // Only joins the strings: the path need not exist, which the row with a vanished folder relies
    // on.
    QString homePath(const QString& relative) const { return home->path() + u'/' + relative; }
    /// A folder holding one SQLite file plus the given empty marker files.
    QString makeProfileFolder(const QString& relative, const QStringList& markers) const;
    std::unique_ptr<AppSettings> openSettings() const;

    // Made once in initTestCase(), before the first data function asks for a path in it.
    std::unique_ptr<TestHome> home;
    // Replaced before each test or data row. The tests get plain profile pointers from it, so
    // these must not be kept beyond cleanup().
    std::unique_ptr<BrowsersList> registry;
};

void tst_BrowsersList::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));

    // Two Chrome profiles found by their marker files, shown with their users' names.
    for (const auto& profile : {u"Default"_s, u"Profile 1"_s})
        makeProfileFolder(chromeData + u'/' + profile, {u"Preferences"_s});
    // Gives the profile folders their users' names. "Profile 1" with the user "Work" is what the
    // argument rows later address as "Profile 1 (Work)".
    QVERIFY(home->writeFile(chromeData + u"/Local State"_s,
                            R"({"profile":{"info_cache":{"Default":{"name":"Person 1"},)"
                            R"("Profile 1":{"name":"Work"}}}})"));
    // Exists but holds no database, for the argument row that expects an error about exactly that.
    home->makeDir(u"empty folder"_s);
}

void tst_BrowsersList::init()
{
    // The result is ignored on purpose: when the previous test opened no settings there may be
    // nothing to remove.
    QFile::remove(homePath(u"settings.ini"_s));
    registry = std::make_unique<BrowsersList>();
    registry->populate();
}

void tst_BrowsersList::cleanup()
{
    registry.reset();
}

// Returns the absolute folder, while the markers are written through the relative one. Safe to
// repeat for the same folder, as two tests do with guard/chromium: the table is created only if it
// doesn't exist yet. Markers from an earlier call stay, so a test needing an exact set must use a
// folder of its own.
QString tst_BrowsersList::makeProfileFolder(const QString& relative,
                                            const QStringList& markers) const
{
    const auto folder = home->makeDir(relative);
    // "History" is both a Chromium marker and a real database here.
    SqliteFixture::exec(folder + u"/History"_s, u"CREATE TABLE IF NOT EXISTS urls(url TEXT)"_s);
    for (const auto& marker : markers)
        home->writeFile(relative + u'/' + marker, {});
    return folder;
}

// Registered as the application registers them at start-up.
std::unique_ptr<AppSettings> tst_BrowsersList::openSettings() const
{
    auto settings = std::make_unique<AppSettings>(homePath(u"settings.ini"_s));
    BrowsersList::registerSettings(*settings);
    return settings;
}

void tst_BrowsersList::programOrder()
{
    const auto& browsers = registry->getBrowsers();
    // Must come before the loop below: it ends the test on a wrong size, so the unsigned
    // subtraction of 4 can't wrap around and the fixed indexes stay in range.
    QCOMPARE(browsers.size(), 32u);
    QCOMPARE(browsers[0]->getName(), u"Firefox"_s);
    // Index 10 is the first program after the ten of the Mozilla family, so a program added to
    // that family moves this index and the limits in the last loop.
    QCOMPARE(browsers[10]->getName(), u"Chrome"_s);
    QStringList lastFour;
    for (auto i = browsers.size() - 4; i < browsers.size(); ++i)
        lastFour.append(browsers[i]->getName());
    QCOMPARE(lastFour,
             QStringList({u"Safari"_s, u"Viber"_s, u"Syncthing"_s, u"Plex Media Server"_s}));
    // Family order decides which family a folder with both kinds of markers gets.
    for (std::size_t i = 0; i < 28; ++i)
        QCOMPARE(browsers[i]->getFamilyName(), i < 10 ? u"Mozilla"_s : u"Chromium"_s);
}

void tst_BrowsersList::argument_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QStringList>("paths");

    const auto chromeDefault = homePath(chromeData + u"/Default"_s);
    const auto chromeProfile1 = homePath(chromeData + u"/Profile 1"_s);
    const auto syntax = u"Error: invalid command line syntax near %1"_s;

    // Neither part depends on case: "chrome" finds Chrome and "default" finds Default.
    QTest::addRow("profile name, any case")
        << u"/chrome:default"_s << QString() << QStringList{chromeDefault};
    // The tree shows a Chrome profile with its user's name: that name works too.
    QTest::addRow("shown name") << u"/Chrome:Profile 1 (Work)"_s << QString()
                                << QStringList{chromeProfile1};
    QTest::addRow("shown name, any case") << u"/chrome:profile 1 (WORK)"_s << QString()
                                          << QStringList{chromeProfile1};
    QTest::addRow("user's name alone is no profile")
        << u"/Chrome:Work"_s << u"Error: no profile Work found for Chrome"_s << QStringList();
    // "-" introduces an argument as well as "/", and "All" means both profiles, expected in the
    // order Default, Profile 1.
    QTest::addRow("all, dash prefix") << u"-CHROME:All"_s << QString()
                                      << QStringList{chromeDefault, chromeProfile1};
    // With nothing to expand to, "all" is reported like any profile name that was not found.
    QTest::addRow("all without profiles")
        << u"/Chrome Beta:all"_s << u"Error: no profile all found for Chrome Beta"_s
        << QStringList();
    // Syntax errors quote the whole argument back, prefix included.
    QTest::addRow("no prefix") << u"Chrome:Default"_s << syntax.arg(u"Chrome:Default"_s)
                               << QStringList();
    QTest::addRow("empty program") << u"/:Default"_s << syntax.arg(u"/:Default"_s)
                                   << QStringList();
    QTest::addRow("no colon") << u"/Chrome"_s << syntax.arg(u"/Chrome"_s) << QStringList();
    // The two spaces in the message are intended: the empty profile name stands between them.
    QTest::addRow("empty target") << u"/Chrome:"_s << u"Error: no profile  found for Chrome"_s
                                  << QStringList();
    QTest::addRow("unknown program") << u"/Nosuch:x"_s << u"Error: unknown program name Nosuch"_s
                                     << QStringList();
    // The argument is split at its first colon after the program, so the target here is
    // "Default:x" and not "Default".
    QTest::addRow("unknown profile keeps later colons")
        << u"/Chrome:Default:x"_s << u"Error: no profile Default:x found for Chrome"_s
        << QStringList();
    // A folder that is already a discovered profile is returned as that profile, even under
    // another program's name; argument() checks that no custom profile is added for it.
    QTest::addRow("folder of another program")
        << u"/Safari:"_s + chromeDefault << QString() << QStringList{chromeDefault};
    QTest::addRow("folder without databases")
        << u"/Chrome:"_s + homePath(u"empty folder"_s)
        << u"Error: no SQLite databases found in "_s
               + QDir::toNativeSeparators(homePath(u"empty folder"_s))
        << QStringList();
}

void tst_BrowsersList::argument()
{
    QFETCH(QString, argument);
    QFETCH(QString, error);
    QFETCH(QStringList, paths);

    QString actualError;
    const auto profiles = registry->findProfilesByArgument(argument, actualError);

    QCOMPARE(actualError, error);
    QCOMPARE(pathsOf(profiles), paths);
    // Holds for the failing rows too: an argument that is refused must leave no custom profile
    // behind.
    QVERIFY(registry->getCustomProfiles().empty());
}

void tst_BrowsersList::folderArgumentAddsCustomProfile()
{
    // No markers besides "History", which alone is too little to settle a family.
    const auto folder = makeProfileFolder(u"portable/My Profile"_s, {});

    QString error;
    const auto first = registry->findProfilesByArgument(u"/Firefox:"_s + folder, error);
    const auto second = registry->findProfilesByArgument(u"/Chrome:"_s + folder, error);

    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(registry->getCustomProfiles().size(), 1u);
    auto* const custom = registry->getCustomProfiles().front().get();
    // Compares pointers, not contents: naming the same folder under a second program must give the
    // existing object, not a copy.
    QCOMPARE(first, std::vector<BrowserProfile*>{custom});
    QCOMPARE(second, first);
    QCOMPARE(custom->name, u"My Profile"_s);
    QCOMPARE(custom->path, folder);
    // The program named in the argument does not set the family. Neither "/Firefox:" nor
    // "/Chrome:" leaves a mark on the profile.
    QVERIFY(custom->family.isEmpty());
}

// The registry's own lookup keeps a trailing '/', so this is a new folder to it.
void tst_BrowsersList::folderArgumentWithTrailingSlash()
{
    const auto folder = homePath(chromeData + u"/Default/"_s);

    QString error;
    const auto profiles = registry->findProfilesByArgument(u"/Chrome:"_s + folder, error);

    QVERIFY2(error.isEmpty(), qPrintable(error));
    QCOMPARE(registry->getCustomProfiles().size(), 1u);
    const auto* const custom = registry->getCustomProfiles().front().get();
    QCOMPARE(pathsOf(profiles), QStringList{folder});
    QCOMPARE(custom->path, folder);
    // The name is what follows the last '/', which is nothing here. The family is still found,
    // from "History" and "Preferences" in the folder.
    QVERIFY(custom->name.isEmpty());
    QCOMPARE(custom->family, u"Chromium"_s);
}

void tst_BrowsersList::detectFamily_data()
{
    QTest::addColumn<QStringList>("markers");
    QTest::addColumn<QString>("family");

    // Every folder also holds the SQLite file "History", one Chromium marker.
    QTest::addRow("Chromium") << QStringList{u"Web Data"_s} << u"Chromium"_s;
    // A Mozilla marker decides although the Chromium marker "History" is present as well.
    QTest::addRow("Firefox") << QStringList{u"places.sqlite"_s} << u"Mozilla"_s;
    QTest::addRow("Firefox and Chromium, Firefox wins")
        << QStringList{u"prefs.js"_s, u"Preferences"_s} << u"Mozilla"_s;
    QTest::addRow("Viber") << QStringList{u"viber.db"_s} << u"Viber"_s;
    QTest::addRow("none") << QStringList() << QString();
}

void tst_BrowsersList::detectFamily()
{
    QFETCH(QStringList, markers);
    QFETCH(QString, family);

    // The row's name makes a separate folder for each row. In a shared one, markers of earlier
    // rows would remain and change the result.
    const auto folder = makeProfileFolder(u"detect/"_s + QString::fromLatin1(QTest::currentDataTag()), markers);
    QCOMPARE(registry->detectFamilyByFolder(folder), family);
    const auto* const custom = registry->addCustomProfile(folder);
    QVERIFY(custom);
    QCOMPARE(custom->family, family);
}

void tst_BrowsersList::restoreSelection_data()
{
    QTest::addColumn<QStringList>("stored");
    QTest::addColumn<bool>("saved");
    QTest::addColumn<QList<bool>>("selected");

    const auto profile1 = homePath(chromeData + u"/Profile 1"_s);
    // The rows list the ticks in the order Default, Profile 1. An empty list is ambiguous, so the
    // flag decides there: false ticks both, true ticks none. A list with entries is followed
    // whatever the flag says, as the two "exact path" rows show.
    QTest::addRow("nothing stored ticks everything")
        << QStringList() << false << QList<bool>{true, true};
    QTest::addRow("nothing ticked stays unticked")
        << QStringList() << true << QList<bool>{false, false};
    QTest::addRow("exact path") << QStringList{profile1} << true << QList<bool>{false, true};
    QTest::addRow("exact path, older settings") << QStringList{profile1} << false << QList<bool>{false, true};
    // Paths are compared with their case, so the upper-case path matches no profile and nothing is
    // ticked.
    QTest::addRow("path in another case is another folder")
        << QStringList{profile1.toUpper()} << true << QList<bool>{false, false};
    QTest::addRow("only vanished paths")
        << QStringList{homePath(u"gone"_s)} << true << QList<bool>{false, false};
}

void tst_BrowsersList::restoreSelection()
{
    QFETCH(QStringList, stored);
    QFETCH(bool, saved);
    QFETCH(QList<bool>, selected);

    const auto settings = openSettings();
    settings->setStringList(PREF_SELECTED_PROFILES, stored);
    settings->setBool(PREF_SELECTION_STORED, saved);
    registry->restoreFromSettings(settings.get());

    QList<bool> actual;
    for (const auto* profile : registry->getAllProfiles())
        actual.append(profile->selected);
    QCOMPARE(actual, selected);
}

// Unticking everything is a choice too: a new run must not tick all again.
void tst_BrowsersList::emptySelectionSurvives()
{
    const auto settings = openSettings();
    for (auto* const profile : registry->getAllProfiles())
        profile->selected = false;
    registry->saveToSettings(settings.get());

    // A second registry plays the next run. It reads the same settings object, so what is tested
    // is the stored values rather than reopening the file.
    BrowsersList next;
    next.populate();
    next.restoreFromSettings(settings.get());
    QCOMPARE(next.getAllProfiles().size(), 2u);
    QVERIFY(next.getSelectedProfiles().empty());
}

void tst_BrowsersList::saveAndRestoreCustomProfiles()
{
    const auto kept = makeProfileFolder(u"custom/kept"_s, {u"places.sqlite"_s});
    const auto gone = makeProfileFolder(u"custom/gone"_s, {});
    const auto settings = openSettings();
    // The stored family is stale on purpose: restoring detects it again.
    settings->setStringList(PREF_CUSTOM_PROFILES,
                            {u"Chromium\t"_s + kept, u"\t"_s + gone, u"no tab"_s});
    QVERIFY(QDir(gone).removeRecursively());

    registry->restoreFromSettings(settings.get());
    // Of three stored entries only "kept" becomes a profile: "gone" has no folder now and "no tab"
    // lacks the tab between family and path.
    QCOMPARE(registry->getCustomProfiles().size(), 1u);
    // The first profile is Chrome's Default, as discovered profiles come before custom ones. No
    // selection was stored, so restoring had ticked everything; unticking this one leaves Profile
    // 1 and "kept" to be saved.
    registry->getAllProfiles().front()->selected = false;
    registry->saveToSettings(settings.get());

    // The vanished folder (an unplugged drive) stays stored; a malformed entry does not.
    QCOMPARE(settings->getStringList(PREF_CUSTOM_PROFILES),
             QStringList({u"Mozilla\t"_s + kept, u"\t"_s + gone}));
    QCOMPARE(settings->getStringList(PREF_SELECTED_PROFILES),
             QStringList({homePath(chromeData + u"/Profile 1"_s), kept}));

    // A new run restores the same ticks and folders.
    BrowsersList next;
    next.populate();
    next.restoreFromSettings(settings.get());
    QCOMPARE(pathsOf(next.getSelectedProfiles()), settings->getStringList(PREF_SELECTED_PROFILES));
}

// A stored custom folder that discovery now finds stays the program's profile only.
void tst_BrowsersList::customFolderFoundByDiscovery()
{
    const auto chromeDefault = homePath(chromeData + u"/Default"_s);
    const auto settings = openSettings();
    // The family is right and the folder exists, so the entry can only be dropped because
    // discovery already lists that path.
    settings->setStringList(PREF_CUSTOM_PROFILES, {u"Chromium\t"_s + chromeDefault});

    registry->restoreFromSettings(settings.get());
    registry->saveToSettings(settings.get());

    QVERIFY(registry->getCustomProfiles().empty());
    QVERIFY(settings->getStringList(PREF_CUSTOM_PROFILES).isEmpty());
}

void tst_BrowsersList::programsToCheck()
{
    auto* const unknown = registry->addCustomProfile(makeProfileFolder(u"guard/plain"_s, {}));
    auto* const chromium =
        registry->addCustomProfile(makeProfileFolder(u"guard/chromium"_s, {u"Cookies"_s}));
    QVERIFY(unknown && chromium);
    auto profiles = registry->getAllProfiles();
    // Two discovered Chrome profiles plus the two custom folders.
    QCOMPARE(profiles.size(), 4u);

    const auto programs = registry->getProgramsToCheck(profiles);

    // Four profiles give two entries: both Chrome profiles share one, the folder of unknown family
    // adds none, and the custom Chromium folder is listed under its family's name.
    QCOMPARE(namesOf(programs), QStringList({u"Chrome"_s, u"Chromium"_s}));
    QCOMPARE(programs[0].processNames,
             registry->findBrowserByName(u"Chrome"_s)->getProcessNames());
    // The custom Chromium folder is guarded by every Chromium-family program.
    for (const auto& browser : registry->getBrowsers()) {
        if (browser->getFamilyName() != "Chromium"_L1)
            continue;
        for (const auto& name : browser->getProcessNames())
            QVERIFY2(programs[1].processNames.contains(name, Qt::CaseInsensitive),
                     qPrintable(name));
    }
    // Without a family there is no program to look for, so the list is empty rather than naming
    // every program.
    QVERIFY(registry->getProgramsToCheck({unknown}).empty());
}

// The program "Chromium" and a custom Chromium-family folder share a name: in
// either order their one entry guards with the process names of both.
void tst_BrowsersList::programsSharingANameGuardTogether()
{
    makeProfileFolder(u".config/chromium/Default"_s, {u"Preferences"_s});
    // init() populated the registry before this folder existed, so discovery has to run again to
    // find the profile.
    registry->populate();
    auto* const program = registry->findBrowserByName(u"Chromium"_s)->findProfileByName(u"Default"_s);
    auto* const custom =
        registry->addCustomProfile(makeProfileFolder(u"guard/chromium"_s, {u"Cookies"_s}));
    QVERIFY(program && custom);
    // Stands for the rest of the family: its process names can reach the shared entry only through
    // the custom folder, not through the program Chromium.
    const auto* const brave = registry->findBrowserByName(u"Brave"_s);

    for (const auto& profiles : {std::vector{program, custom}, std::vector{custom, program}}) {
        const auto programs = registry->getProgramsToCheck(profiles);
        QCOMPARE(namesOf(programs), QStringList{u"Chromium"_s});
        for (const auto& name : registry->findBrowserByName(u"Chromium"_s)->getProcessNames()
                 + brave->getProcessNames())
            QVERIFY2(programs[0].processNames.contains(name, Qt::CaseInsensitive), qPrintable(name));
    }
    // A program named on the command line guards its folder target under its own name.
    QCOMPARE(namesOf(registry->getProgramsToCheck({custom}, {brave})),
             QStringList({u"Chromium"_s, u"Brave"_s}));
    // The home folder outlives the test. Left in place, this profile would be discovered by any
    // test run afterwards and break counts such as the two profiles in emptySelectionSurvives().
    QDir(homePath(u".config/chromium"_s)).removeRecursively();
}

QTEST_GUILESS_MAIN(tst_BrowsersList)
#include "tst_browserslist.moc"
