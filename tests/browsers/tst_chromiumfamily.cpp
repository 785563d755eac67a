/*
 * Tests profile discovery for Chromium-based browsers against a throwaway home folder on disk. A
 * test lays out a data folder from lists of paths and the bytes of a "Local State" file, builds a
 * browser from its table row, runs findProfiles() and compares the lines from describeProfiles()
 * with the expected ones. The layout has to be complete before findProfiles() runs, since that
 * call looks at the disk. Two sources of profiles are played against each other: the list in
 * "Local State" where it can be used, and a scan for folders with marker files where it cannot.
 * The tests share only the home member.
 */
#include "browsers/BrowserProfile.h"
#include "browsers/ChromiumFamilyBrowser.h"

#include "BrowserFixtures.h"
#include "FileOpenWatch.h"
#include "TestHome.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

ChromiumFamilyBrowser::Definition knownRow(const QString& name)
{
    // The explicit template argument selects the fixture template of the same name. A plain
    // knownRow(name) would pick this function again and recurse without end.
    return knownRow<ChromiumFamilyBrowser>(name);
}

// The files a Chromium profile folder holds after first use (Debian 12).
QStringList profileFolder(const QString& folder)
{
    // The paths are relative to the test's home. An entry that ends in a slash stands for a
    // folder, any other for a file; this list holds files only, and far more markers than the two
    // a profile needs.
    QStringList entries;
    for (const auto& file : {u"Cookies"_s, u"Cookies-journal"_s, u"History"_s, u"Favicons"_s,
                             u"Web Data"_s, u"Top Sites"_s, u"Shortcuts"_s, u"Login Data"_s,
                             u"Login Data For Account"_s, u"Preferences"_s,
                             u"Secure Preferences"_s, u"Network Persistent State"_s,
                             u"Local Storage/leveldb/CURRENT"_s})
        entries.append(folder + u'/' + file);
    return entries;
}

// A "Local State" whose profile list maps folder names to the users' names.
QByteArray localState(const QList<std::pair<QString, QString>>& profiles)
{
    // QJsonObject keeps its keys sorted, so the order of the profiles argument is lost here: a
    // test cannot use it to check the order of the results. A folder given twice would keep its
    // last name only.
    QJsonObject infoCache;
    for (const auto& [folder, name] : profiles)
        infoCache.insert(folder, QJsonObject{{u"name"_s, name}, {u"is_using_default_name"_s, false}});
    const QJsonObject root{{u"browser"_s, QJsonObject{{u"enabled_labs_experiments"_s, {}}}},
                           {u"profile"_s, QJsonObject{{u"info_cache"_s, infoCache},
                                                      {u"last_used"_s, u"Default"_s}}}};
    return QJsonDocument(root).toJson();
}

} // namespace

// Qt Test runs the private slots as test functions and pairs a slot with the one that has the same
// name plus "_data". A new test therefore needs its declaration under Q_SLOTS, or it is silently
// not run.
class TestChromiumFamily : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void knownBrowsers();
    void debianChromium();
    void discovery_data();
    void discovery();
    void hostileLocalState_data();
    void hostileLocalState();
    void folderThatIsNoUtf8IsReportedAsSkipped();
    void localStateNotARegularFile();
    void unreadableFolders();

private:
    // Holds a value only between init() and cleanup(); a test may use it without a null check,
    // because Qt Test skips the test function when init() fails.
    std::unique_ptr<TestHome> home;
};

// Runs before each test function and, for those with data, before each row, so files laid out by
// one row cannot turn up in the next.
void TestChromiumFamily::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestChromiumFamily::cleanup()
{
    // Destroys the old home before the next init() makes a new one. Without this, the assignment
    // in init() would build the new home while the old one still existed.
    home.reset();
}

void TestChromiumFamily::knownBrowsers()
{
    const auto rows = ChromiumFamilyBrowser::getKnownBrowsers();
    QStringList names;
    for (const auto& row : rows)
        names.append(row.name);
    // This comparison guards the fixed indexes below. A row added, removed or moved fails here and
    // leaves the function, before rows[9] or rows[17] could mean another browser or lie past the
    // end. Whoever changes the table has to adjust both the list and the indexes. The braces sit
    // inside parentheses because the macro would otherwise split its arguments at their commas.
    QCOMPARE(names,
             QStringList({u"Chrome"_s, u"Chrome Beta"_s, u"Chrome Dev"_s, u"Chrome Canary"_s,
                          u"Edge"_s, u"Edge Beta"_s, u"Edge Dev"_s, u"Edge Canary"_s, u"Brave"_s,
                          u"Brave Beta"_s, u"Brave Nightly"_s, u"Vivaldi"_s,
                          u"Vivaldi Snapshot"_s, u"Chromium"_s, u"Slimjet"_s, u"Opera"_s,
                          u"Opera GX"_s, u"Opera Air"_s}));

    const auto& braveBeta = rows[9];
    QCOMPARE(braveBeta.installedNames, QStringList({u"Brave Beta"_s, u"brave.exe"_s}));
    QCOMPARE(braveBeta.processNames, QStringList({u"brave"_s, u"Brave Browser Beta"_s}));

    const auto& operaGx = rows[16];
    QCOMPARE(operaGx.windowsDataPath, u"Opera Software/Opera GX Stable"_s);
    QCOMPARE(operaGx.macDataPath, u"com.operasoftware.OperaGX"_s);
    QCOMPARE(operaGx.processNames, QStringList({u"opera"_s, u"Opera GX"_s}));
    QCOMPARE(operaGx.installedNames, QStringList({u"Opera GX"_s, u"opera.exe"_s}));
    // With dataFolderIsProfile set, the data folder itself can be the profile, with no "Default"
    // folder below it. The Opera rows of discovery_data() show the effect.
    QVERIFY(operaGx.reservedFlag && operaGx.dataFolderIsProfile);
    QCOMPARE(operaGx.linuxDataPaths.first(), u"XC/opera-gx"_s);
    QVERIFY(!rows[0].dataFolderIsProfile);

    // No Linux build: nothing to search.
    QVERIFY(ChromiumFamilyBrowser(rows[7]).getDataPaths().isEmpty());
    QVERIFY(ChromiumFamilyBrowser(rows[17]).getDataPaths().isEmpty());

    const ChromiumFamilyBrowser chromium(rows[13]);
    QCOMPARE(chromium.getFamilyName(), u"Chromium"_s);
    // The raw table rows were compared above; from here on it is the built browser, whose paths
    // are absolute and start in the test's home.
    QCOMPARE(chromium.getDataPaths().first(), home->configHome() + u"/chromium"_s);
    QVERIFY(chromium.getProcessNames().contains(u"chromium-browser"_s));
    QCOMPARE(chromium.getDesktopEntries().first(), u"chromium"_s);
}

// What Debian's Chromium leaves in a fresh home after its first start.
void TestChromiumFamily::debianChromium()
{
    const QString data = u".config/chromium"_s;
    // The folders besides "Default" are there as noise: they lack the marker files and must not
    // come out as profiles. This call also has to come before the links below, as making a link
    // does not create its parent folder.
    QVERIFY(createEntries(*home, profileFolder(data + u"/Default"_s)
                                     + QStringList{data + u"/First Run"_s,
                                                   data + u"/Last Version"_s,
                                                   data + u"/Variations"_s,
                                                   data + u"/Crash Reports/settings.dat"_s,
                                                   data + u"/Safe Browsing/"_s,
                                                   data + u"/segmentation_platform/"_s,
                                                   data + u"/GrShaderCache/data_0"_s}));
    const QByteArray state = R"({
  "browser": {"last_redirect_origin": "", "shortcut_migration_version": "156.0.7512.4"},
  "profile": {
    "info_cache": {
      "Default": {
        "active_time": 1768920011.183312, "avatar_icon": "chrome://theme/IDR_PROFILE_AVATAR_26",
        "background_apps": false, "force_signin_profile_locked": false,
        "is_ephemeral": false, "is_using_default_avatar": true,
        "is_using_default_name": true, "managed_user_id": "", "metrics_bucket_index": 1,
        "name": "Person 1", "user_name": ""
      }
    },
    "last_active_profiles": ["Default"], "last_used": "Default", "profile_counts_reported": "13412345678"
  },
  "user_experience_metrics": {"low_entropy_source3": 4711, "stability": {"exited_cleanly": true}}
}
)"_ba;
    QVERIFY(home->writeFile(data + u"/Local State"_s, state));
    // The profile lock: dangling symlinks, as Chromium makes them.
    const QString dataFolder = home->path() + u'/' + data;
    // A link may point to a target that does not exist, so the lock's text is simply the target.
    // Code that follows links sees nothing here, while code that lists the folder sees the three
    // names.
    QVERIFY(QFile::link(u"debian-12345"_s, dataFolder + u"/SingletonLock"_s));
    QVERIFY(QFile::link(u"/tmp/.org.chromium.Chromium.Xy12Ab/SingletonSocket"_s,
                        dataFolder + u"/SingletonSocket"_s));
    QVERIFY(QFile::link(u"9876543210123456789"_s, dataFolder + u"/SingletonCookie"_s));

    ChromiumFamilyBrowser chromium(knownRow(u"Chromium"_s));
    chromium.findProfiles();
    // An expected line reads "name = shown name @ path", with the home folder shortened to "~".
    // The middle part is there only when the shown name differs, here through the user's name
    // "Person 1" in parentheses after the folder's name.
    QCOMPARE(describeProfiles(chromium, *home),
             QStringList{u"Default = Default (Person 1) @ ~/.config/chromium/Default"_s});
    // front() is valid because the comparison above has already proved that there is exactly one
    // profile.
    QCOMPARE(chromium.getProfiles().front()->family, u"Chromium"_s);
}

void TestChromiumFamily::discovery_data()
{
    // The names and types of the columns must match the QFETCH lines in discovery(), and the
    // values of a row must follow the order in which the columns are added.
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<QString>("localStateFolder");
    QTest::addColumn<QByteArray>("localState");
    QTest::addColumn<QStringList>("expected");

    const QString chrome = u".config/google-chrome"_s;
    QTest::addRow("two named profiles")
        << u"Chrome"_s
        << profileFolder(chrome + u"/Default"_s) + profileFolder(chrome + u"/Profile 1"_s)
        << chrome
        << localState({{u"Profile 1"_s, u"Work"_s}, {u"Default"_s, u"Person 1"_s}})
        << QStringList{u"Default = Default (Person 1) @ ~/.config/google-chrome/Default"_s,
                       u"Profile 1 = Profile 1 (Work) @ ~/.config/google-chrome/Profile 1"_s};

    // Two profiles may both be called "Work", since the folder's name in front keeps them apart.
    // "Profile 3" carries its own folder name and so gets no parentheses. "Profile 2" is listed
    // but has one marker file, and "Profile 4" has all files but is not listed; both stay out. A
    // usable list thus decides alone which folders are looked at.
    QTest::addRow("same names, name equal to folder, unmarked and unlisted folders")
        << u"Chrome"_s
        << profileFolder(chrome + u"/Default"_s) + profileFolder(chrome + u"/Profile 1"_s)
               + profileFolder(chrome + u"/Profile 3"_s) + profileFolder(chrome + u"/Profile 4"_s)
               + QStringList{chrome + u"/Profile 2/Preferences"_s}
        << chrome
        << localState({{u"Default"_s, u"Work"_s},
                       {u"Profile 1"_s, u"Work"_s},
                       {u"Profile 2"_s, u"Home"_s},
                       {u"Profile 3"_s, u"Profile 3"_s}})
        << QStringList{u"Default = Default (Work) @ ~/.config/google-chrome/Default"_s,
                       u"Profile 1 = Profile 1 (Work) @ ~/.config/google-chrome/Profile 1"_s,
                       u"Profile 3 @ ~/.config/google-chrome/Profile 3"_s};

    // Comparing with case would put "Profile 2" before "alice", as capitals sort first. The digits
    // are compared as text, so "profile 10" comes before "Profile 2": "1" is less than "2".
    // "Default" leads although "alice" sorts before it. The empty names add no parentheses.
    QTest::addRow("keys sorted ignoring case, then Default first")
        << u"Chrome"_s
        << profileFolder(chrome + u"/Default"_s) + profileFolder(chrome + u"/Profile 2"_s)
               + profileFolder(chrome + u"/profile 10"_s) + profileFolder(chrome + u"/alice"_s)
        << chrome
        << localState({{u"Profile 2"_s, {}}, {u"profile 10"_s, {}}, {u"Default"_s, {}},
                       {u"alice"_s, {}}})
        << QStringList{u"Default @ ~/.config/google-chrome/Default"_s,
                       u"alice @ ~/.config/google-chrome/alice"_s,
                       u"profile 10 @ ~/.config/google-chrome/profile 10"_s,
                       u"Profile 2 @ ~/.config/google-chrome/Profile 2"_s};

    // Without a list the folders are scanned. The guest and system folders hold every marker file
    // and are left out by name alone; "system profile" in small letters shows that case does not
    // matter.
    QTest::addRow("no Local State: marked folders but guest and system")
        << u"Chrome"_s
        << profileFolder(chrome + u"/Profile 3"_s) + profileFolder(chrome + u"/Guest Profile"_s)
               + profileFolder(chrome + u"/system profile"_s) + profileFolder(chrome + u"/Default"_s)
        << QString() << QByteArray()
        << QStringList{u"Default @ ~/.config/google-chrome/Default"_s,
                       u"Profile 3 @ ~/.config/google-chrome/Profile 3"_s};

    // Folder A has two markers and B has one. In C the second marker, "Web Data/", is made as a
    // folder and still counts, so the test for markers asks for the name and not for a regular
    // file.
    QTest::addRow("two markers make a profile, one does not")
        << u"Chrome"_s
        << QStringList{chrome + u"/A/History"_s, chrome + u"/A/Cookies"_s,
                       chrome + u"/B/Web Data"_s, chrome + u"/C/Preferences"_s,
                       chrome + u"/C/Web Data/"_s}
        << QString() << QByteArray()
        << QStringList{u"A @ ~/.config/google-chrome/A"_s, u"C @ ~/.config/google-chrome/C"_s};

    // The text lacks its last two closing braces. Nothing is saved from the readable start:
    // "Profile 5" appears without the name "x", and "Default" appears although the text does not
    // mention it.
    QTest::addRow("invalid JSON counts as absent")
        << u"Chrome"_s
        << profileFolder(chrome + u"/Default"_s) + profileFolder(chrome + u"/Profile 5"_s)
        << chrome << R"({"profile": {"info_cache": {"Profile 5": {"name": "x"}})"_ba
        << QStringList{u"Default @ ~/.config/google-chrome/Default"_s,
                       u"Profile 5 @ ~/.config/google-chrome/Profile 5"_s};

    // The value is an array where an object is expected. Had its "Default" been believed, "Profile
    // 5" would be missing from the result.
    QTest::addRow("Local State without info_cache counts as absent")
        << u"Chrome"_s << profileFolder(chrome + u"/Profile 5"_s) << chrome
        << R"({"profile": {"info_cache": ["Default"]}})"_ba
        << QStringList{u"Profile 5 @ ~/.config/google-chrome/Profile 5"_s};

    const QString snap = u"snap/chromium/common/chromium"_s;
    QTest::addRow("Chromium in its Snap folder")
        << u"Chromium"_s << profileFolder(snap + u"/Default"_s) << snap
        << localState({{u"Default"_s, u"Person 1"_s}})
        << QStringList{u"Default = Default (Person 1) @ ~/snap/chromium/common/chromium/Default"_s};

    const QString flatpak = u".var/app/org.chromium.Chromium/config/chromium"_s;
    // Both folders would be called "Default", so the one from Flatpak gets a suffix. The Snap row
    // above has a single data folder and needs none. The native folder comes first although it is
    // created last.
    QTest::addRow("native and Flatpak folders, in search order, Flatpak's name told apart")
        << u"Chromium"_s
        << profileFolder(flatpak + u"/Default"_s) + profileFolder(u".config/chromium/Default"_s)
        << QString() << QByteArray()
        << QStringList{u"Default @ ~/.config/chromium/Default"_s,
                       u"Default (Flatpak) @ ~/.var/app/org.chromium.Chromium/config/chromium/Default"_s};
    // A "Local State" counts only for the data folder it lies in: "Person 1" goes to the Snap
    // profile, and the native one stays without a user's name. The suffix is part of the name, so
    // it also stands before " = ".
    QTest::addRow("native and Snap folders, each with a named profile")
        << u"Chromium"_s
        << profileFolder(snap + u"/Default"_s) + profileFolder(u".config/chromium/Default"_s)
        << snap << localState({{u"Default"_s, u"Person 1"_s}})
        << QStringList{u"Default @ ~/.config/chromium/Default"_s,
                       u"Default (Snap) = Default (Snap) (Person 1) @ ~/snap/chromium/common/chromium/Default"_s};

    const QString opera = u".config/opera"_s;
    // The data folder has the markers itself and becomes "Default"; the name "Opera user" from
    // "Local State" is not shown. Side profiles are called after their folders and sorted, and
    // EMPTY01 drops out with its single marker.
    QTest::addRow("Opera with side profiles")
        << u"Opera"_s
        << profileFolder(opera) + profileFolder(opera + u"/_side_profiles/9C2D1A0E"_s)
               + profileFolder(opera + u"/_side_profiles/4B7F03A1"_s)
               + QStringList{opera + u"/_side_profiles/EMPTY01/Preferences"_s}
        << opera << localState({{u"Default"_s, u"Opera user"_s}})
        << QStringList{u"Default @ ~/.config/opera"_s,
                       u"4B7F03A1 @ ~/.config/opera/_side_profiles/4B7F03A1"_s,
                       u"9C2D1A0E @ ~/.config/opera/_side_profiles/9C2D1A0E"_s};

    // Here the markers lie one level deeper, so the Opera folder fails the test for a profile and
    // is treated like the data folder of Chrome, user's name included.
    QTest::addRow("Opera folder that is no profile reads Local State")
        << u"Opera"_s << profileFolder(opera + u"/Default"_s) << opera
        << localState({{u"Default"_s, u"Me"_s}})
        << QStringList{u"Default = Default (Me) @ ~/.config/opera/Default"_s};
}

void TestChromiumFamily::discovery()
{
    QFETCH(QString, browser);
    QFETCH(QStringList, entries);
    QFETCH(QString, localStateFolder);
    // This variable hides the localState() helper for the rest of the function, so the helper can
    // be called only in the data function.
    QFETCH(QByteArray, localState);
    QFETCH(QStringList, expected);

    QVERIFY(createEntries(*home, entries));
    // An empty folder name means that the row has no "Local State" at all, which is a different
    // case from an empty or broken file.
    if (!localStateFolder.isEmpty())
        QVERIFY(home->writeFile(localStateFolder + u"/Local State"_s, localState));

    ChromiumFamilyBrowser program(knownRow(browser));
    program.findProfiles();
    QCOMPARE(describeProfiles(program, *home), expected);
}

// "Local State" belongs to another program: whatever it holds may only
// cost profiles, never crash, hang, exhaust memory or leave the data folder.
void TestChromiumFamily::hostileLocalState_data()
{
    QTest::addColumn<QByteArray>("localState");
    QTest::addColumn<QStringList>("expected");

    // The outcome of the folder scan: both folders, neither with a user's name. Rows that expect
    // it prove that their "Local State" was dropped as a whole, for a list taken from it would add
    // a name or leave out a folder.
    const QStringList listed{u"Default @ ~/.config/google-chrome/Default"_s,
                             u"Profile 1 @ ~/.config/google-chrome/Profile 1"_s};

    // At 8 MiB this stays below the 16 MiB cap, so the size alone does not get it refused. The
    // numbers 7919 and 251 share no factor, so the bytes run through all values from 0 to 250
    // before they repeat.
    QByteArray garbage(8 * 1024 * 1024, '\0');
    for (qsizetype i = 0; i < garbage.size(); ++i)
        garbage[i] = char((i * 7919) % 251);
    QTest::addRow("megabytes of garbage") << garbage << listed;

    // A parser that called itself once per bracket without a limit would run out of stack here. In
    // the next row the nesting starts only inside the profile list, after a beginning that looks
    // right.
    QTest::addRow("deeply nested arrays") << QByteArray(100000, '[') << listed;
    QTest::addRow("deeply nested inside the profile list")
        << "{\"profile\": {\"info_cache\": {\"Default\": " + QByteArray(100000, '[') << listed;

    // Valid, but padded beyond the size cap: refused unread.
    QTest::addRow("larger than 16 MiB")
        << localState({{u"Profile 1"_s, u"Work"_s}}) + QByteArray(16 * 1024 * 1024, ' ')
        << listed;

    // Seen from ~/.config/google-chrome, "../../outside" is ~/outside, and so is
    // "Default/../../../outside": the first ".." merely undoes "Default". That folder exists with
    // all marker files, so a key that was followed would show up. "Profile 1" is missing from the
    // result because the list itself is accepted and does not name it; only the bad keys are
    // dropped.
    QTest::addRow("keys that climb out of the data folder")
        << localState({{u"../../outside"_s, u"x"_s},
                       {u".."_s, u"x"_s},
                       {u"."_s, u"x"_s},
                       {u"Default/../../../outside"_s, u"x"_s},
                       {u"/tmp"_s, u"x"_s},
                       {u"..\\..\\outside"_s, u"x"_s},
                       {u"Default"_s, u"Me"_s}})
        << QStringList{u"Default = Default (Me) @ ~/.config/google-chrome/Default"_s};

    // Names must come through unchanged, line break included. The "%2" would be replaced if a name
    // were put into a text by chained QString::arg() calls.
    QTest::addRow("names with quotes, newlines and other letters")
        << localState({{u"Default"_s, u"Jürgen \"Work\"\nZweite Zeile %2"_s},
                       {u"Profile 1"_s, u"仕事 '1'"_s}})
        << QStringList{u"Default = Default (Jürgen \"Work\"\nZweite Zeile %2) @ ~/.config/google-chrome/Default"_s,
                       u"Profile 1 = Profile 1 (仕事 '1') @ ~/.config/google-chrome/Profile 1"_s};

    // A number as the name, or a string in place of the profile's object, costs only the user's
    // name. The keys are still good, so both folders stay.
    QTest::addRow("names of the wrong type")
        << R"({"profile": {"info_cache": {"Default": {"name": 42}, "Profile 1": "Work"}}})"_ba
        << listed;
}

void TestChromiumFamily::hostileLocalState()
{
    QFETCH(QByteArray, localState);
    QFETCH(QStringList, expected);

    const QString chrome = u".config/google-chrome"_s;
    // The two "outside" folders are bait: complete profiles beyond the data folder, which would
    // appear in the result if a key led there.
    QVERIFY(createEntries(*home, profileFolder(chrome + u"/Default"_s)
                                     + profileFolder(chrome + u"/Profile 1"_s)
                                     + profileFolder(u"outside"_s)
                                     + profileFolder(u".config/outside"_s)));
    QVERIFY(home->writeFile(chrome + u"/Local State"_s, localState));

    ChromiumFamilyBrowser chromeBrowser(knownRow(u"Chrome"_s));
    chromeBrowser.findProfiles();
    QCOMPARE(describeProfiles(chromeBrowser, *home), expected);
}

// A FIFO would block a reader until someone writes; a folder cannot be read.
void TestChromiumFamily::localStateNotARegularFile()
{
    const QString chrome = u".config/google-chrome"_s;
    QVERIFY(createEntries(*home, profileFolder(chrome + u"/Profile 1"_s)));
    const QString localStatePath = home->path() + u'/' + chrome + u"/Local State"_s;
    // The name has to be in the file system's own encoding for this call, and the parent folder
    // must exist already. mkfifo() returns 0 on success.
    QCOMPARE(::mkfifo(QFile::encodeName(localStatePath).constData(), 0600), 0);
    // The watch has to start after the FIFO exists and before the first call under test, so that
    // it covers both the direct read and findProfiles().
    const FileOpenWatch watch(localStatePath);
    QVERIFY(ChromiumFamilyBrowser::readProfilesFromLocalState(home->path() + u'/' + chrome)
                .isEmpty());

    ChromiumFamilyBrowser chromeBrowser(knownRow(u"Chrome"_s));
    chromeBrowser.findProfiles();
    QCOMPARE(describeProfiles(chromeBrowser, *home),
             QStringList{u"Profile 1 @ ~/.config/google-chrome/Profile 1"_s});
    // Opening alone wakes a FIFO's writer; discovery only looks at the name.
    QVERIFY(watch.isValid());
    // This only means something after isValid(): a watch that never worked would also have seen no
    // opening.
    QVERIFY(!watch.checkWasOpened());
}

void TestChromiumFamily::unreadableFolders()
{
    // Permission bits do not stop root, so the folders below would stay readable and the
    // comparisons would fail for no good reason.
    if (::geteuid() == 0)
        QSKIP("root reads every folder");
    const QString chrome = u".config/google-chrome"_s;
    const QString dataFolder = home->path() + u'/' + chrome;
    QVERIFY(createEntries(*home, profileFolder(chrome + u"/Default"_s)
                                     + profileFolder(chrome + u"/Profile 1"_s)));
    // The list names only "Profile 1". If it were read after all, "Default" would vanish and
    // "Work" would appear, so the expected lines below tell the two cases apart.
    QVERIFY(home->writeFile(chrome + u"/Local State"_s, localState({{u"Profile 1"_s, u"Work"_s}})));

    // An unreadable "Local State" counts as absent.
    QVERIFY(QFile::setPermissions(dataFolder + u"/Local State"_s, {}));
    ChromiumFamilyBrowser first(knownRow(u"Chrome"_s));
    first.findProfiles();
    QCOMPARE(describeProfiles(first, *home),
             QStringList({u"Default @ ~/.config/google-chrome/Default"_s,
                          u"Profile 1 @ ~/.config/google-chrome/Profile 1"_s}));

    // A data folder the user may not enter gives nothing.
    const auto permissions = QFile::permissions(dataFolder);
    QVERIFY(QFile::setPermissions(dataFolder, {}));
    ChromiumFamilyBrowser second(knownRow(u"Chrome"_s));
    second.findProfiles();
    // Restored before the check, because a failing QVERIFY returns at once. A folder left without
    // permissions could not be emptied when the test's home is removed.
    QFile::setPermissions(dataFolder, permissions);
    QVERIFY(second.getProfiles().empty());
}

// The byte 0xE9 is not valid UTF-8 where it stands at the end of these names, so QString cannot
// hold them unchanged. The test makes and removes such folders through raw helpers and expects the
// profile to be listed, with the byte written out as the four characters \xe9.
void TestChromiumFamily::folderThatIsNoUtf8IsReportedAsSkipped()
{
    const QString data = home->makeDir(u".config/google-chrome"_s);
    QVERIFY(createEntries(*home, profileFolder(u".config/google-chrome/Default"_s)));
    // Two markers, the fewest that make a profile. The other folder, with only notes.txt, must not
    // be reported, or unrelated folders would be announced as skipped profiles.
    const QList<QByteArray> markers{"Preferences", "History"};
    QVERIFY(makeRawFolder(data, "Profil\xe9", markers));
    QVERIFY(makeRawFolder(data, "Notes\xe9", {"notes.txt"}));
    // Runs on every way out, including a comparison that fails below, so the raw folders do not
    // outlive the test.
    const auto removeFolders = qScopeGuard([&] {
        removeRawFolder(data, "Profil\xe9", markers);
        removeRawFolder(data, "Notes\xe9", {"notes.txt"});
    });
    ChromiumFamilyBrowser chrome(knownRow(u"Chrome"_s));

    chrome.findProfiles();

    QCOMPARE(describeProfiles(chrome, *home),
             (QStringList{u"Default @ ~/.config/google-chrome/Default"_s,
                          u"Profil\\xe9 @ ~/.config/google-chrome/Profil\\xe9"_s}));
    // back() is the skipped folder, since "Default" sorts first. The whole folder is listed as one
    // entry, with a slash at its end, rather than file by file.
    QCOMPARE(chrome.getProfiles().back()->getUnreachableFiles(),
             QStringList{data + u"/Profil\\xe9/"_s});
}

// Guiless means a QCoreApplication, so no display is needed. The moc file has to be included below
// because the Q_OBJECT class is defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestChromiumFamily)
#include "tst_chromiumfamily.moc"
