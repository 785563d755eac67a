/*
 * Tests how Firefox-based programs find their profiles through "profiles.ini", using a throwaway
 * home folder on disk. Several tests hand the ini text, the entries to create and the expected
 * lines to findIn(), which lays them out, runs findProfiles() and compares; the others do these
 * steps themselves or call the reader or the folder check directly. In contrast to a scan, only
 * folders named in the ini file can become profiles, so a file that is refused leaves an empty
 * result. The tests share only the home member.
 */
#include "browsers/BrowserProfile.h"
#include "browsers/FirefoxFamilyBrowser.h"

#include "BrowserFixtures.h"
#include "FileOpenWatch.h"
#include "TestHome.h"

#include <QFile>
#include <QScopeGuard>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

namespace {

FirefoxFamilyBrowser::Definition knownRow(const QString& name)
{
    // The template argument is needed: without it the call would resolve to this very function and
    // never end.
    return knownRow<FirefoxFamilyBrowser>(name);
}

// The files of a Firefox profile folder after first use (Debian 12).
QStringList profileFolder(const QString& folder)
{
    // An entry with a slash at its end stands for a folder, as with "bookmarkbackups/". The paths
    // are relative to the test's home.
    QStringList entries;
    for (const auto& file : {u"places.sqlite"_s, u"favicons.sqlite"_s, u"cookies.sqlite"_s,
                             u"formhistory.sqlite"_s, u"permissions.sqlite"_s,
                             u"content-prefs.sqlite"_s, u"webappsstore.sqlite"_s,
                             u"key4.db"_s, u"cert9.db"_s, u"prefs.js"_s, u"times.json"_s,
                             u"bookmarkbackups/"_s, u"storage/default/"_s})
        entries.append(folder + u'/' + file);
    return entries;
}

} // namespace

// Qt Test finds the private slots by name and runs a "_data" slot ahead of its partner to get the
// rows. findIn() is kept out of Q_SLOTS because it is a helper with arguments and no test.
class TestFirefoxFamily : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void knownBrowsers();
    void debianFirefoxEsr();
    void dataFolders_data();
    void dataFolders();
    void profilesIni_data();
    void profilesIni();
    void hostileProfilesIni_data();
    void hostileProfilesIni();
    void profilesIniNotARegularFile();
    void relativePathsFollowLinksOnlyInside();
    void pathThatIsNoUtf8IsReportedAsSkipped();
    void unreadableFolders();
    void profileFolderMarkers_data();
    void profileFolderMarkers();

private:
    // The data argument is the data folder relative to the home; entries are relative to the home
    // too, not to data.
    void findIn(const QString& data, const QByteArray& ini, const QStringList& entries,
                const QStringList& expected);

    std::unique_ptr<TestHome> home;
};

void TestFirefoxFamily::init()
{
    // Called again for each row of a test with data, so every row starts with an empty home. If
    // the check below fails, Qt Test skips the test function.
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestFirefoxFamily::cleanup()
{
    // Removes the old home first; the assignment in init() alone would have two homes alive for a
    // moment.
    home.reset();
}

void TestFirefoxFamily::knownBrowsers()
{
    const auto rows = FirefoxFamilyBrowser::getKnownBrowsers();
    QStringList names;
    for (const auto& row : rows)
        names.append(row.name);
    // The indexes further down depend on this order: 3 is Zen, 6 is Pale Moon, 8 is Thunderbird. A
    // changed table fails here and returns before a wrong row is looked at.
    QCOMPARE(names, QStringList({u"Firefox"_s, u"Waterfox"_s, u"SeaMonkey"_s, u"Zen"_s,
                                 u"LibreWolf"_s, u"Floorp"_s, u"Pale Moon"_s, u"Basilisk"_s,
                                 u"Thunderbird"_s, u"Betterbird"_s}));

    QCOMPARE(rows[3].installedNames, QStringList({u"zen.exe"_s, u"Zen"_s, u"Zen Browser"_s}));
    QVERIFY(rows[6].macDataPath.isEmpty());
    QCOMPARE(rows[8].macDataPath, u"Thunderbird"_s);

    const FirefoxFamilyBrowser firefox(rows[0]);
    QCOMPARE(firefox.getFamilyName(), u"Mozilla"_s);
    // Only the first two paths are fixed, so more may follow. Their order matters: it is the
    // search order, and the first row of dataFolders_data() relies on it.
    QCOMPARE(firefox.getDataPaths().mid(0, 2),
             QStringList({home->path() + u"/.mozilla/firefox"_s,
                          home->configHome() + u"/mozilla/firefox"_s}));
    QVERIFY(firefox.getProcessNames().contains(u"firefox-esr"_s));
}

// What Firefox ESR leaves in a fresh Debian home after its first start.
void TestFirefoxFamily::debianFirefoxEsr()
{
    const QString data = u".config/mozilla/firefox"_s;
    // Profile1 stands before Profile0, and the result keeps the order of the file. The Install
    // section also has a "Default" key with a path but adds no third profile, since only the
    // Profile sections count. The same goes for installs.ini and the "Profile Groups" folder
    // created below.
    const QByteArray ini = "[Profile1]\n"
                           "Name=default\n"
                           "IsRelative=1\n"
                           "Path=ayllofla.default\n"
                           "Default=1\n"
                           "\n"
                           "[Profile0]\n"
                           "Name=default-esr\n"
                           "IsRelative=1\n"
                           "Path=pq2oomdb.default-esr\n"
                           "\n"
                           "[General]\n"
                           "StartWithLastProfile=1\n"
                           "Version=2\n"
                           "\n"
                           "[Install3B6073811A6ABF12]\n"
                           "Default=pq2oomdb.default-esr\n"
                           "Locked=1\n"
                           "\n";
    QVERIFY(home->writeFile(data + u"/installs.ini"_s,
                            "[3B6073811A6ABF12]\nDefault=pq2oomdb.default-esr\nLocked=1\n\n"));
    findIn(data, ini,
           profileFolder(data + u"/ayllofla.default"_s)
               + profileFolder(data + u"/pq2oomdb.default-esr"_s)
               + QStringList{data + u"/Profile Groups/3f1c5b6e-8d2a-4c7b-9e0f-1a2b3c4d5e6f.sqlite"_s},
           {u"default @ ~/.config/mozilla/firefox/ayllofla.default"_s,
            u"default-esr @ ~/.config/mozilla/firefox/pq2oomdb.default-esr"_s});
}

void TestFirefoxFamily::dataFolders_data()
{
    QTest::addColumn<QString>("browser");
    QTest::addColumn<QStringList>("dataFolders");
    QTest::addColumn<QStringList>("expected");

    // The folders are given in the opposite order from the expected lines, which shows that the
    // search order decides and not the order of creation. Both profiles are called "main" and both
    // are kept, as their paths differ.
    QTest::addRow("Firefox in the old and the XDG folder, in search order")
        << u"Firefox"_s << QStringList{u".config/mozilla/firefox"_s, u".mozilla/firefox"_s}
        << QStringList{u"main @ ~/.mozilla/firefox/p.main"_s,
                       u"main @ ~/.config/mozilla/firefox/p.main"_s};
    QTest::addRow("Thunderbird") << u"Thunderbird"_s << QStringList{u".thunderbird"_s}
                                 << QStringList{u"main @ ~/.thunderbird/p.main"_s};
    // The folder holds a complete profile that the Thunderbird row finds. Betterbird must report
    // nothing, or the same profile would be listed under two programs.
    QTest::addRow("Betterbird leaves the shared folder to Thunderbird")
        << u"Betterbird"_s << QStringList{u".thunderbird"_s} << QStringList{};
}

void TestFirefoxFamily::dataFolders()
{
    QFETCH(QString, browser);
    QFETCH(QStringList, dataFolders);
    QFETCH(QStringList, expected);

    for (const auto& data : dataFolders) {
        // The same small ini file goes into each data folder. It has no IsRelative line, so p.main
        // is looked for beside it.
        QVERIFY(home->writeFile(data + u"/profiles.ini"_s, "[Profile0]\nName=main\nPath=p.main\n"));
        QVERIFY(createEntries(*home, profileFolder(data + u"/p.main"_s)));
    }
    FirefoxFamilyBrowser program(knownRow(browser));
    program.findProfiles();
    QCOMPARE(describeProfiles(program, *home), expected);
}

// Profile folders are created below ~/.mozilla/firefox; "$HOME" in the file
// stands for the test's home folder.
void TestFirefoxFamily::profilesIni_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QStringList>("expected");

    QTest::addRow("relative path below Profiles")
        << "[Profile0]\nName=default-release\nIsRelative=1\nPath=Profiles/abc.default-release\n"_ba
        << QStringList{u"Profiles/abc.default-release"_s}
        << QStringList{u"default-release @ ~/.mozilla/firefox/Profiles/abc.default-release"_s};
    // The folder entry climbs two levels from ~/.mozilla/firefox, which gives ~/portable/profile,
    // the same place as the path after "$HOME" has been filled in. An absolute path may lie
    // outside the data folder.
    QTest::addRow("absolute path")
        << "[Profile0]\nName=elsewhere\nIsRelative=0\nPath=$HOME/portable/profile\n"_ba
        << QStringList{u"../../portable/profile"_s}
        << QStringList{u"elsewhere @ ~/portable/profile"_s};
    QTest::addRow("no IsRelative means relative")
        << "[Profile0]\nName=x\nPath=x.default\n"_ba << QStringList{u"x.default"_s}
        << QStringList{u"x @ ~/.mozilla/firefox/x.default"_s};
    // A value that is no number counts as 0 here, while a missing key counts as 1, as the row
    // above shows.
    QTest::addRow("IsRelative=yes is no number, so absolute")
        << "[Profile0]\nName=abs\nIsRelative=yes\nPath=$HOME/abs\n"_ba
        << QStringList{u"../../abs"_s}
        << QStringList{u"abs @ ~/abs"_s};
    // Only the last part of the path becomes the name; "Profiles/" is dropped.
    QTest::addRow("no Name: named after its folder")
        << "[Profile0]\nPath=Profiles/k3j4.dev-edition-default\n"_ba
        << QStringList{u"Profiles/k3j4.dev-edition-default"_s}
        << QStringList{u"k3j4.dev-edition-default @ ~/.mozilla/firefox/Profiles/k3j4.dev-edition-default"_s};
    // The [General] line between the two matters. "[Profile2" opens no section, so the keys after
    // it belong to General and are ignored. Without [General] they would fall to profile1, and its
    // later keys would replace "a" with "b".
    QTest::addRow("lower-case header accepted, unclosed header is none")
        << "[profile1]\nName=a\nPath=a\n[General]\n[Profile2\nName=b\nPath=b\n"_ba
        << QStringList{u"a"_s, u"b"_s} << QStringList{u"a @ ~/.mozilla/firefox/a"_s};
    // The folder "early" exists, so it would be found if its path were carried into Profile0. That
    // section has no Path of its own and yields nothing.
    QTest::addRow("keys before the first section ignored")
        << "Name=early\nPath=early\n[Profile0]\nName=late\n"_ba << QStringList{u"early"_s}
        << QStringList{};
    // "NAME" and "Name" are the same key, so "first" is replaced by "spaced name". Spaces around
    // headers, keys and values are cut off, but the one inside the name stays. The line with an
    // empty key and the line without an equals sign are passed over and do not end the section.
    QTest::addRow("spaces, key case, comments, CRLF, later key wins")
        << "; written by hand\r\n  [ Profile0 ]  \r\n# note\r\nNAME = first\r\npath = Profiles/x\r\n"
           "Name = spaced name\r\n=orphan\r\nno equals sign\r\n"_ba
        << QStringList{u"Profiles/x"_s}
        << QStringList{u"spaced name @ ~/.mozilla/firefox/Profiles/x"_s};
    // The folder "here2" exists, so only the section's header keeps it out:
    // "BackgroundTasksProfiles" contains the word but does not start with it.
    QTest::addRow("deleted folder not shown, other sections ignored")
        << "[Profile0]\nName=gone\nPath=gone\n[Profile1]\nName=here\nPath=here\n"
           "[BackgroundTasksProfiles]\nPath=here2\n"_ba
        << QStringList{u"here"_s, u"here2"_s} << QStringList{u"here @ ~/.mozilla/firefox/here"_s};
    // "same" and "same/" are one folder once the trailing slash is gone. It is listed once, and
    // the second name is lost.
    QTest::addRow("two sections, one folder: named by the first")
        << "[Profile0]\nName=first\nPath=same\n[Profile1]\nName=second\nPath=same/\n"_ba
        << QStringList{u"same"_s} << QStringList{u"first @ ~/.mozilla/firefox/same"_s};
}

void TestFirefoxFamily::profilesIni()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, folders);
    QFETCH(QStringList, expected);

    const QString data = u".mozilla/firefox"_s;
    QStringList entries;
    // The folders are made empty, without a single marker file. A folder listed in the ini file
    // only has to exist; profileFolderMarkers() tests the check for folders that are looked at on
    // their own.
    for (const auto& folder : folders)
        entries.append(data + u'/' + folder + u'/');
    // The ini text is bytes, so the home path goes in with the file system's encoding. The
    // replacement changes this function's own fetched copy, not the row.
    findIn(data, ini.replace("$HOME", QFile::encodeName(home->path())), entries, expected);
}

// "profiles.ini" belongs to another program: whatever it holds may only
// cost profiles, never crash, hang, exhaust memory or leave the data folder.
void TestFirefoxFamily::hostileProfilesIni_data()
{
    QTest::addColumn<QByteArray>("ini");
    QTest::addColumn<QStringList>("expected");

    // At 256 KiB it is below the 1 MiB cap, so its size is no reason to refuse it. As 7919 is odd,
    // a run of 256 bytes takes every value once, line breaks and brackets among them.
    QByteArray binary(256 * 1024, '\0');
    for (qsizetype i = 0; i < binary.size(); ++i)
        binary[i] = char((i * 7919) % 256);
    QTest::addRow("binary") << binary << QStringList{};

    // Bad bytes spoil only what they touch. The 0xFF in the name turns into the replacement
    // character U+FFFD, while the header and the path next to it still work.
    QTest::addRow("invalid UTF-8 around a valid section")
        << "\xc3\x28\x80\n[Profile0]\nName=ok\xff\nPath=inside\n\xc3\x28\n"_ba
        << QStringList{u"ok\uFFFD @ ~/.mozilla/firefox/inside"_s};

    // Valid, but padded beyond the 1 MiB cap: refused unread.
    QTest::addRow("larger than 1 MiB")
        << "[Profile0]\nName=ok\nPath=inside\n"_ba + QByteArray(1024 * 1024, ';')
        << QStringList{};

    // Below the cap, unlike the row above, so the length of the line itself is what gets tested.
    QTest::addRow("one endless line") << QByteArray(900 * 1024, 'x') << QStringList{};

    // From ~/.mozilla/firefox both "../../outside" and "inside/../../../outside" lead to
    // ~/outside, and ".." leads to ~/.mozilla. "/inside" is not marked as absolute, so it is taken
    // below the data folder in spite of its slash. "gone/../inside" points to that same folder and
    // adds no second entry.
    QTest::addRow("relative paths that climb out")
        << "[Profile0]\nName=up\nPath=../../outside\n"
           "[Profile1]\nName=sneaky\nPath=inside/../../../outside\n"
           "[Profile2]\nName=dot\nPath=..\n"
           "[Profile3]\nName=rooted\nPath=/inside\n"
           "[Profile4]\nName=detour\nPath=gone/../inside\n"_ba
        << QStringList{u"rooted @ ~/.mozilla/firefox/inside"_s};

    // Quotes are part of the name and are not stripped, and "%1" must survive when the name is put
    // into other texts.
    QTest::addRow("names with quotes and other letters")
        << "[Profile0]\nName=\"Jürgen's\" 仕事 %1\nPath=inside\n"_ba
        << QStringList{u"\"Jürgen's\" 仕事 %1 @ ~/.mozilla/firefox/inside"_s};
}

void TestFirefoxFamily::hostileProfilesIni()
{
    QFETCH(QByteArray, ini);
    QFETCH(QStringList, expected);
    // "inside" is the one good target. The two "outside" folders are complete profiles beyond the
    // data folder, so a path that got out would show up in the result instead of failing
    // unnoticed.
    findIn(u".mozilla/firefox"_s, ini,
           profileFolder(u".mozilla/firefox/inside"_s) + profileFolder(u"outside"_s)
               + profileFolder(u".mozilla/outside"_s),
           expected);
}

// A FIFO would block a reader until someone writes; a folder cannot be read.
void TestFirefoxFamily::profilesIniNotARegularFile()
{
    const QString data = home->makeDir(u".mozilla/firefox"_s);
    QCOMPARE(::mkfifo(QFile::encodeName(data + u"/profiles.ini"_s).constData(), 0600), 0);
    // Started once the FIFO exists and before the read, or an opening could be missed. A reader
    // that did open the FIFO would make the test hang here rather than fail.
    const FileOpenWatch watch(data + u"/profiles.ini"_s);
    QVERIFY(FirefoxFamilyBrowser::readIniSections(data + u"/profiles.ini"_s).empty());
    // Opening alone wakes a FIFO's writer; only the name is looked at.
    QVERIFY(watch.isValid());
    QVERIFY(!watch.checkWasOpened());
    // The second case is a folder that has the file's name. It exists, so a check for existence
    // alone would let it through.
    home->makeDir(u".thunderbird/profiles.ini"_s);
    QVERIFY(FirefoxFamilyBrowser::readIniSections(home->path() + u"/.thunderbird/profiles.ini"_s)
                .empty());
}

// The ".." test sees only the text; a link inside the data folder may lead
// anywhere. Absolute paths are the user's own choice and stay allowed.
void TestFirefoxFamily::relativePathsFollowLinksOnlyInside()
{
    // This folder is used twice: reached through the "escape" link it has to be refused, named by
    // its absolute path it has to be accepted.
    QVERIFY(createEntries(*home, profileFolder(u"outside"_s)));
    const QString data = home->makeDir(u"moved/firefox"_s);
    QVERIFY(QFile::link(home->path() + u"/outside"_s, data + u"/escape"_s));
    // The link dangles until the next line creates its target.
    QVERIFY(QFile::link(home->path() + u"/moved/firefox/inside"_s, data + u"/alias"_s));
    QVERIFY(createEntries(*home, profileFolder(u"moved/firefox/inside"_s)));
    // The data folder itself may be a link: people move it to other disks.
    home->makeDir(u".mozilla"_s);
    // Both sides have to be resolved before they are compared. "alias" leads to
    // ~/moved/firefox/inside, which is not below ~/.mozilla/firefox as text, but is below
    // ~/moved/firefox, where this link leads. Resolving only the profile's path would refuse
    // "alias" as well.
    QVERIFY(QFile::link(data, home->path() + u"/.mozilla/firefox"_s));

    // The ini file is written through the link and lands in ~/moved/firefox. The expected path of
    // "alias" is the one from the ini file, not the target of the link. No entries are passed, as
    // the folders exist already.
    findIn(u".mozilla/firefox"_s,
           "[Profile0]\nName=escape\nPath=escape\n"
           "[Profile1]\nName=alias\nPath=alias\n"
           "[Profile2]\nName=absolute\nIsRelative=0\nPath=%1/outside\n"_ba.replace(
               "%1", QFile::encodeName(home->path())),
           {},
           {u"alias @ ~/.mozilla/firefox/alias"_s, u"absolute @ ~/outside"_s});
}

// Qt cannot reach such a folder; it must be said, not silently left out.
void TestFirefoxFamily::pathThatIsNoUtf8IsReportedAsSkipped()
{
    const QString data = home->makeDir(u".mozilla/firefox"_s);
    // The byte 0xE9 at the end of the name is not valid UTF-8, so the raw helper has to make the
    // folder.
    QVERIFY(makeRawFolder(data, "caf\xe9", {"prefs.js"}));
    // Removes the folder on every way out, also when a check below fails. The guard is declared
    // after data and so runs while data still exists.
    const auto removeFolder = qScopeGuard([&data] { removeRawFolder(data, "caf\xe9", {"prefs.js"}); });
    QVERIFY(home->writeFile(u".mozilla/firefox/profiles.ini"_s,
                            "[Profile0]\nPath=caf\xe9\n[Profile1]\nName=gone\nPath=gon\xe9\n"));
    FirefoxFamilyBrowser firefox(knownRow(u"Firefox"_s));

    firefox.findProfiles();

    // Profile0 has no Name and is called after its folder, with the byte written out as \xe9.
    // "gon\xe9" is unreadable in the same way but has no folder, so it is left out like any
    // deleted profile and not reported as skipped.
    QCOMPARE(describeProfiles(firefox, *home), QStringList{u"caf\\xe9 @ ~/.mozilla/firefox/caf\\xe9"_s});
    BrowserProfile& profile = *firefox.getProfiles().front();
    // No database may be offered from a folder that cannot be reached; the folder itself is named
    // as the part that was missed.
    QVERIFY(profile.getDatabaseFiles().isEmpty());
    QCOMPARE(profile.getUnreachableFiles(), QStringList{data + u"/caf\\xe9/"_s});
}

void TestFirefoxFamily::unreadableFolders()
{
    // Root passes all permission checks, so the closed file and folder below would still be read.
    if (::geteuid() == 0)
        QSKIP("root reads every folder");
    const QString data = u".mozilla/firefox"_s;
    QVERIFY(home->writeFile(data + u"/profiles.ini"_s, "[Profile0]\nName=main\nPath=p.main\n"));
    QVERIFY(createEntries(*home, profileFolder(data + u"/p.main"_s)));
    const QString dataFolder = home->path() + u'/' + data;

    QVERIFY(QFile::setPermissions(dataFolder + u"/profiles.ini"_s, {}));
    FirefoxFamilyBrowser first(knownRow(u"Firefox"_s));
    first.findProfiles();
    // The profile folder is intact and readable, yet nothing is found: without the ini file there
    // is no scan to fall back on.
    QVERIFY(first.getProfiles().empty());

    // Makes the ini file readable again, so that the second half can fail only because of the
    // closed folder.
    QVERIFY(QFile::setPermissions(dataFolder + u"/profiles.ini"_s, QFile::ReadOwner));
    const auto permissions = QFile::permissions(dataFolder);
    QVERIFY(QFile::setPermissions(dataFolder, {}));
    FirefoxFamilyBrowser second(knownRow(u"Firefox"_s));
    second.findProfiles();
    // Has to come before the check, which returns when it fails and would leave behind a folder
    // that cannot be emptied.
    QFile::setPermissions(dataFolder, permissions);
    QVERIFY(second.getProfiles().empty());
}

void TestFirefoxFamily::profileFolderMarkers_data()
{
    QTest::addColumn<QStringList>("entries");
    QTest::addColumn<bool>("isProfile");

    // One marker is enough here, be it a file or the bookmarkbackups folder. Cookie and key
    // databases do not count, not even two of them together.
    QTest::addRow("prefs.js only") << QStringList{u"prefs.js"_s} << true;
    QTest::addRow("places.sqlite only") << QStringList{u"places.sqlite"_s} << true;
    QTest::addRow("bookmarkbackups folder") << QStringList{u"bookmarkbackups/"_s} << true;
    QTest::addRow("other databases only")
        << QStringList{u"cookies.sqlite"_s, u"key4.db"_s} << false;
}

void TestFirefoxFamily::profileFolderMarkers()
{
    QFETCH(QStringList, entries);
    QFETCH(bool, isProfile);
    for (auto& entry : entries)
        entry.prepend(u"custom/"_s);
    // The extra "custom/" entry makes sure that the folder itself exists. The check is called on
    // it directly, with no "profiles.ini" involved.
    QVERIFY(createEntries(*home, entries + QStringList{u"custom/"_s}));
    const FirefoxFamilyBrowser firefox(knownRow(u"Firefox"_s));
    QCOMPARE(firefox.checkIsMyProfileFolder(home->path() + u"/custom"_s), isProfile);
}

void TestFirefoxFamily::findIn(const QString& data, const QByteArray& ini,
                               const QStringList& entries, const QStringList& expected)
{
    // A failed check in this helper returns only from the helper, not from the test that called
    // it. Its callers therefore make it their last step, and nothing after it may rely on its
    // success.
    QVERIFY(home->writeFile(data + u"/profiles.ini"_s, ini));
    QVERIFY(createEntries(*home, entries));
    FirefoxFamilyBrowser firefox(knownRow(data.startsWith(".thunderbird"_L1) ? u"Thunderbird"_s
                                                                            : u"Firefox"_s));
    firefox.findProfiles();
    QCOMPARE(describeProfiles(firefox, *home), expected);
}

QTEST_GUILESS_MAIN(TestFirefoxFamily)
#include "tst_firefoxfamily.moc"
