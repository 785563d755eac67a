/*
 * Checks the lookups that depend on the system around the program: where data folders lie, which
 * programs are running, and which desktop entries and icons are installed. One temporary home is
 * made before the first test and shared by all of them, so files written by one test are still
 * there for the next. Environment variables are changed through a scoped guard that restores them,
 * and running programs are imitated by renamed copies of a system binary that live as long as
 * their object. Table-driven tests pair a _data function with the test that fetches its rows.
 */
#include "browsers/InstalledPrograms.h"
#include "browsers/ProfileRoots.h"
#include "browsers/RunningPrograms.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QProcess>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

/// Sets or unsets one environment variable for a scope, then puts the old value back.
class ScopedVariable
{
public:
    // An empty optional unsets the variable, while an optional holding an empty array sets it to
    // an empty value; the tests need both cases. Only the pointer to the name is kept, so pass a
    // string literal or something else that outlives the object.
    ScopedVariable(const char* name, const std::optional<QByteArray>& value)
        : name(name)
    {
        // Stays without a value if the variable was not set, so the destructor can tell that from
        // one that was set but empty.
        if (qEnvironmentVariableIsSet(name))
            saved = qgetenv(name);
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    // Several guards in one scope are destroyed in reverse order, so even two for the same
    // variable would end with the first value restored.
    ~ScopedVariable()
    {
        if (saved)
            qputenv(name, *saved);
        else
            qunsetenv(name);
    }
    // A copy would put the old value back a second time, possibly while the original is still
    // meant to be in force.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    const char* name;
    std::optional<QByteArray> saved;
};

/// A copy of a small system binary under another name, running until destroyed.
class FakeProgram
{
public:
    // Reports failure through started instead of throwing, so each test must check that flag
    // before it relies on the process.
    FakeProgram(const QString& folder, const QString& fileName)
        : path(folder + u'/' + fileName)
    {
        // QFile::copy() does not overwrite, so a file left under this name would make it fail. The
        // destructor removes the copy for that reason too, as the home folder is shared between
        // tests.
        if (!QFile::copy(u"/bin/sleep"_s, path))
            return;
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // The kernel reports the resolved path, so compare against that.
        path = QFileInfo(path).canonicalFilePath();
        // Sleeps for 30 seconds: long enough for the checks, and short enough that a process left
        // behind by a crashed test soon ends by itself.
        process.start(path, {u"30"_s});
        // Waits until the process really runs, otherwise a lookup right after construction could
        // miss it.
        started = process.waitForStarted();
    }
    ~FakeProgram()
    {
        // Kill, wait, then remove: waiting collects the process, so it is gone from the process
        // list before the next test looks. If nothing was started, these calls simply have no
        // effect.
        process.kill();
        process.waitForFinished();
        QFile::remove(path);
    }
    FakeProgram(const FakeProgram&) = delete;
    FakeProgram& operator=(const FakeProgram&) = delete;

    // The resolved path once the copy has succeeded, and the path as requested if it has not.
    QString path;
    bool started = false;

private:
    QProcess process;
};

} // namespace

class TestSystemLookups : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once before all tests, not before each one, so tests that need their own files use
    // separate folders below the home.
    void initTestCase();

    void resolve_data();
    void resolve();
    void rootsFollowTheEnvironment();
    void dataFolders_data();
    void dataFolders();

    void findsRunningProgramIgnoringCase();
    void reportsRunningInTheCallersOrder();
    void findsProgramWhoseBinaryWasDeleted();
    void findRunningOfNoPrograms();
    void platformProcessNamesDropDuplicates();

    void findPath_data();
    void findPath();
    void getIcon_data();
    void getIcon();

private:
    // Returns the absolute path of the entry, or a null string if it could not be written. Without
    // a body, a minimal entry named after the id is written, so this helper cannot produce an
    // empty file.
    QString writeDesktopEntry(const QString& folder, const QString& id, const QString& body = {});

    // Created once and kept until the test object is destroyed.
    std::unique_ptr<TestHome> home;
};

void TestSystemLookups::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestSystemLookups::resolve_data()
{
    QTest::addColumn<QString>("root");
    QTest::addColumn<QString>("relative");
    QTest::addColumn<QString>("expected");
    QTest::addRow("plain") << u"/r"_s << u"a/b"_s << u"/r/a/b"_s;
    // Slashes on both sides of the join must collapse to one and the trailing one must go, so that
    // the same folder always has the same spelling.
    QTest::addRow("root with slash, relative with slash")
        << u"/r/"_s << u"Google/Chrome/"_s << u"/r/Google/Chrome"_s;
    QTest::addRow("several trailing slashes") << u"/r"_s << u"a//"_s << u"/r/a"_s;
    QTest::addRow("filesystem root") << u"/"_s << u"a"_s << u"/a"_s;
    // Joining an empty part would give the root itself and make a whole data root look like a
    // program's folder. The result is empty instead, and likewise for an empty root.
    QTest::addRow("empty relative is not the root") << u"/r"_s << QString() << QString();
    QTest::addRow("empty root") << QString() << u"a"_s << QString();
}

void TestSystemLookups::resolve()
{
    QFETCH(QString, root);
    QFETCH(QString, relative);
    QFETCH(QString, expected);
    QCOMPARE(ProfileRoots::resolve(root, relative), expected);
}

void TestSystemLookups::rootsFollowTheEnvironment()
{
    // TestHome supplies the expected values, so these four lines check that each function reads
    // its own root and not one of the others.
    QCOMPARE(ProfileRoots::getRoamingData(), home->configHome());
    QCOMPARE(ProfileRoots::getLocalData(), home->dataHome());
    QCOMPARE(ProfileRoots::getStateData(), home->stateHome());
    QCOMPARE(ProfileRoots::getMacLibrary(), home->path() + u"/Library"_s);

    const auto elsewhere = (home->path() + u"/elsewhere"_s).toUtf8();
    {
        // The inner block ends this override before the next one begins. The new value shows that
        // the variable is read at each call and not remembered from the calls above.
        const ScopedVariable config("XDG_CONFIG_HOME", elsewhere);
        QCOMPARE(ProfileRoots::getRoamingData(), QString::fromUtf8(elsewhere));
    }
    {
        // Unset, empty and relative values all fall back to the home folder's defaults.
        const ScopedVariable config("XDG_CONFIG_HOME", std::nullopt);
        // This sets the variable to an empty value, unlike nullopt above, which removes it. The
        // XDG rules treat both alike and ignore relative paths such as the one below.
        const ScopedVariable data("XDG_DATA_HOME", QByteArray());
        const ScopedVariable state("XDG_STATE_HOME", QByteArray("relative/state"));
        QCOMPARE(ProfileRoots::getRoamingData(), home->path() + u"/.config"_s);
        QCOMPARE(ProfileRoots::getLocalData(), home->path() + u"/.local/share"_s);
        QCOMPARE(ProfileRoots::getStateData(), home->path() + u"/.local/state"_s);
    }
}

void TestSystemLookups::dataFolders_data()
{
    QTest::addColumn<bool>("xdgSet");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("expected");
    // "~" and "XC" etc. in the expectations are replaced by the test's folders.
    for (const bool xdgSet : {true, false}) {
        // Each root is tried with the variables set and unset, and the suffix keeps the row names
        // apart.
        const auto suffix = xdgSet ? " (XDG set)" : " (XDG unset)";
        QTest::addRow("config root%s", suffix) << xdgSet << u"XC/google-chrome"_s
                                               << u"XC/google-chrome"_s;
        // Also covers the trailing slash, which is dropped from the result.
        QTest::addRow("state root%s", suffix) << xdgSet << u"XS/syncthing/"_s << u"XS/syncthing"_s;
        QTest::addRow("data root%s", suffix) << xdgSet << u"XD/app"_s << u"XD/app"_s;
        QTest::addRow("home relative%s", suffix)
            << xdgSet << u".var/app/com.google.Chrome/config/google-chrome"_s
            << u"~/.var/app/com.google.Chrome/config/google-chrome"_s;
        QTest::addRow("absolute%s", suffix) << xdgSet << u"/var/lib/plexmediaserver"_s
                                            << u"/var/lib/plexmediaserver"_s;
    }
    // Only "XC/" with its slash marks the config root. "XCfoo" is an ordinary name and so lies
    // below the home folder.
    QTest::addRow("root marker needs its slash") << true << u"XCfoo"_s << u"~/XCfoo"_s;
    QTest::addRow("empty is dropped") << true << QString() << QString();
    // Nothing follows the marker, so the result would be the whole config folder; it is left out,
    // as an empty entry is.
    QTest::addRow("bare root marker is dropped") << true << u"XC/"_s << QString();
}

void TestSystemLookups::dataFolders()
{
    QFETCH(bool, xdgSet);
    QFETCH(QString, folder);
    QFETCH(QString, expected);

    // Point the XDG variables away from the defaults, so a mixed-up root shows.
    const auto xdgRoot = [&](const QString& name) { return home->path() + u"/xdg/"_s + name; };
    // Gives nullopt for the unset rows, so that the guards below remove the variables that
    // TestHome may have set.
    const auto variable = [&](const QString& name) {
        return xdgSet ? std::optional(xdgRoot(name).toUtf8()) : std::nullopt;
    };
    const ScopedVariable config("XDG_CONFIG_HOME", variable(u"config"_s));
    const ScopedVariable state("XDG_STATE_HOME", variable(u"state"_s));
    const ScopedVariable data("XDG_DATA_HOME", variable(u"data"_s));

    // The expected roots are worked out here from the row's flag, not taken from ProfileRoots, so
    // the code under test does not confirm itself.
    const auto xc = xdgSet ? xdgRoot(u"config"_s) : home->path() + u"/.config"_s;
    const auto xs = xdgSet ? xdgRoot(u"state"_s) : home->path() + u"/.local/state"_s;
    const auto xd = xdgSet ? xdgRoot(u"data"_s) : home->path() + u"/.local/share"_s;
    // Cutting two characters keeps the slash: "XC/google-chrome" becomes the config root plus
    // "/google-chrome". The "~" is one character, so only one is cut there. Absolute and empty
    // expectations match no branch and stay as they are.
    if (expected.startsWith("XC/"_L1))
        expected = xc + expected.mid(2);
    else if (expected.startsWith("XS/"_L1))
        expected = xs + expected.mid(2);
    else if (expected.startsWith("XD/"_L1))
        expected = xd + expected.mid(2);
    else if (expected.startsWith("~/"_L1))
        expected = home->path() + expected.mid(1);

    // The first two arguments must not influence the result here; only the list in the third one
    // counts.
    const auto folders = ProfileRoots::dataFolders(u"/ignored"_s, u"Ignored"_s, {folder});
    // A dropped folder must give an empty list, not a list holding one empty string.
    QCOMPARE(folders, expected.isEmpty() ? QStringList() : QStringList{expected});
}

void TestSystemLookups::findsRunningProgramIgnoringCase()
{
    const FakeProgram firefox(home->makeDir(u"bin"_s), u"firefox"_s);
    QVERIFY(firefox.started);
    QVERIFY(RunningPrograms::getRunningExecutables().contains(firefox.path));

    // Every program listing the name is reported, each once, whatever the case.
    const std::vector<RunningPrograms::Program> programs{
        {u"Firefox"_s, {u"FIREFOX"_s}},
        {u"Idle"_s, {u"trimbo-test-not-running"_s}},
        {u"Firefox ESR"_s, {u"firefox-esr"_s, u"Firefox"_s}},
        {u"Firefox"_s, {u"firefox"_s}},
        // A process name must match whole, not by prefix or without its extension.
        {u"Prefix"_s, {u"fire"_s}},
    };
    // The one process matches three of the entries. Two of them share the name "Firefox", which is
    // reported once at its first position; "Firefox ESR" matches through its second process name.
    QCOMPARE(RunningPrograms::findRunning(programs),
             (QStringList{u"Firefox"_s, u"Firefox ESR"_s}));
}

void TestSystemLookups::reportsRunningInTheCallersOrder()
{
    // Started in the reverse order: the later one gets the higher process id.
    const FakeProgram chrome(home->makeDir(u"chrome"_s), u"chrome"_s);
    // Two processes run at once, in separate folders, so that an order taken from the process list
    // would differ from the callers' order in one of the two checks below.
    const FakeProgram esr(home->makeDir(u"esr"_s), u"firefox-esr"_s);
    QVERIFY(chrome.started && esr.started);

    const std::vector<RunningPrograms::Program> programs{
        {u"Firefox ESR"_s, {u"firefox-esr"_s}},
        {u"Google Chrome"_s, {u"chrome"_s}},
    };
    QCOMPARE(RunningPrograms::findRunning(programs),
             (QStringList{u"Firefox ESR"_s, u"Google Chrome"_s}));
    // The same processes with the list turned round: the result must turn with it, which rules out
    // process ids and alphabetical order as the sort key.
    const std::vector<RunningPrograms::Program> reversed(programs.rbegin(), programs.rend());
    QCOMPARE(RunningPrograms::findRunning(reversed),
             (QStringList{u"Google Chrome"_s, u"Firefox ESR"_s}));
}

void TestSystemLookups::findsProgramWhoseBinaryWasDeleted()
{
    const FakeProgram waterfox(home->makeDir(u"upgraded"_s), u"waterfox"_s);
    QVERIFY(waterfox.started);
    // A package upgrade replaces the file under the running process.
    QVERIFY(QFile::remove(waterfox.path));

    // For a deleted binary Linux appends " (deleted)" to the path it reports. The plain path is
    // expected here, since otherwise the file name would no longer match.
    QVERIFY(RunningPrograms::getRunningExecutables().contains(waterfox.path));
    QCOMPARE(RunningPrograms::findRunning({{u"Waterfox"_s, {u"waterfox"_s}}}),
             QStringList{u"Waterfox"_s});
}

void TestSystemLookups::findRunningOfNoPrograms()
{
    QVERIFY(RunningPrograms::findRunning({}).isEmpty());
    // The test program itself is running, so an empty list could only mean that the lookup failed.
    // This keeps the empty result above from passing for the wrong reason.
    QVERIFY(!RunningPrograms::getRunningExecutables().isEmpty());
}

void TestSystemLookups::platformProcessNamesDropDuplicates()
{
    // Duplicates are found without regard to case across both lists, and the first spelling stays
    // in its place: "chromium" and "CHROMIUM" both give way to "Chromium", leaving three of five
    // names.
    QCOMPARE(RunningPrograms::platformProcessNames({u"Chromium"_s, u"chromium"_s},
                                                   {u"chromium-browser"_s, u"CHROMIUM"_s,
                                                    u"chrome"_s}),
             (QStringList{u"Chromium"_s, u"chromium-browser"_s, u"chrome"_s}));
    QCOMPARE(RunningPrograms::platformProcessNames({u"vivaldi"_s}, {}), QStringList{u"vivaldi"_s});
}

QString TestSystemLookups::writeDesktopEntry(const QString& folder, const QString& id,
                                             const QString& body)
{
    const auto relative = folder + u'/' + id + u".desktop"_s;
    const auto contents = body.isEmpty() ? u"[Desktop Entry]\nName=%1\n"_s.arg(id) : body;
    // The helper writes relative to the home, so the home path is put in front for callers that
    // open the entry.
    return home->writeFile(relative, contents.toUtf8()) ? home->path() + u'/' + relative
                                                        : QString();
}

void TestSystemLookups::findPath_data()
{
    QTest::addColumn<QStringList>("ids");
    QTest::addColumn<QString>("expected"); // relative to the home, empty for none
    QTest::addRow("user entry before system entry")
        << QStringList{u"trimbo-both"_s} << u".local/share/applications/trimbo-both.desktop"_s;
    QTest::addRow("system folders in listed order")
        << QStringList{u"trimbo-system"_s} << u"sys1/applications/trimbo-system.desktop"_s;
    QTest::addRow("second system folder")
        << QStringList{u"trimbo-second"_s} << u"sys2/applications/trimbo-second.desktop"_s;
    // The ids are tried in turn, each through all folders. "trimbo-second" is found in the second
    // system folder before "trimbo-both" is tried, although that one lies in the user's own
    // folder.
    QTest::addRow("first id wins over an earlier folder")
        << QStringList{u"trimbo-missing"_s, u"trimbo-second"_s, u"trimbo-both"_s}
        << u"sys2/applications/trimbo-second.desktop"_s;
    QTest::addRow("user flatpak exports")
        << QStringList{u"trimbo-flatpak"_s}
        << u".local/share/flatpak/exports/share/applications/trimbo-flatpak.desktop"_s;
    QTest::addRow("a folder is no entry") << QStringList{u"trimbo-folder"_s} << QString();
    // An empty id must be passed over like one that is not installed.
    QTest::addRow("none installed") << QStringList{u"trimbo-missing"_s, QString()} << QString();
    QTest::addRow("no ids") << QStringList() << QString();
}

void TestSystemLookups::findPath()
{
    QFETCH(QStringList, ids);
    QFETCH(QString, expected);

    // Runs for every row and writes the same files again. An id in two places tests which folder
    // wins; an id in one place tests that the folder is searched at all.
    writeDesktopEntry(u".local/share/applications"_s, u"trimbo-both"_s);
    writeDesktopEntry(u"sys1/applications"_s, u"trimbo-both"_s);
    writeDesktopEntry(u"sys1/applications"_s, u"trimbo-system"_s);
    writeDesktopEntry(u"sys2/applications"_s, u"trimbo-system"_s);
    writeDesktopEntry(u"sys2/applications"_s, u"trimbo-second"_s);
    writeDesktopEntry(u".local/share/flatpak/exports/share/applications"_s, u"trimbo-flatpak"_s);
    // A folder with the name of an entry: existence alone is not enough, it has to be a file.
    home->makeDir(u".local/share/applications/trimbo-folder.desktop"_s);

    // An empty and a relative entry must be skipped, not searched from the working folder.
    const auto dataDirs =
        (home->path() + u"/sys1::relative:"_s + home->path() + u"/sys2/"_s).toUtf8();
    const ScopedVariable variable("XDG_DATA_DIRS", dataDirs);
    // The first argument must have no effect on this lookup, which goes by the desktop ids. The
    // trailing slash of sys2 in the variable must not show up as a double slash in the path found.
    const auto found = InstalledPrograms::findPath({u"Ignored"_s}, ids);
    QCOMPARE(found, expected.isEmpty() ? QString() : home->path() + u'/' + expected);
}

void TestSystemLookups::getIcon_data()
{
    QTest::addColumn<QString>("body"); // "%1" stands for a real PNG file
    QTest::addColumn<bool>("expectIcon");
    QTest::addRow("absolute icon file") << u"[Desktop Entry]\nName=X\nIcon=%1\n"_s << true;
    // Mixes line endings and pads the key and value with spaces, so the parser has to trim both
    // and skip the comment before the group.
    QTest::addRow("spaces around the key")
        << u"# comment\n[Desktop Entry]\r\n  Icon = %1  \r\n"_s << true;
    // The placeholder becomes the real file's path with ".missing" added, so the path is absolute
    // but leads nowhere.
    QTest::addRow("missing icon file")
        << u"[Desktop Entry]\nIcon=%1.missing\n"_s << false;
    QTest::addRow("only a localised key") << u"[Desktop Entry]\nIcon[de]=%1\n"_s << false;
    // The icon path is valid, but belongs to an action's group; only the main group counts.
    QTest::addRow("key of another group")
        << u"[Desktop Entry]\nName=X\n[Desktop Action new]\nIcon=%1\n"_s << false;
    QTest::addRow("relative path") << u"[Desktop Entry]\nIcon=icons/x.png\n"_s << false;
    QTest::addRow("unknown theme name")
        << u"[Desktop Entry]\nIcon=trimbo-test-no-such-icon\n"_s << false;
    QTest::addRow("no icon key") << u"[Desktop Entry]\nName=X\n"_s << false;
}

void TestSystemLookups::getIcon()
{
    QFETCH(QString, body);
    QFETCH(bool, expectIcon);

    const auto iconFile = home->path() + u"/icon.png"_s;
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::blue);
    // The image must really exist and load, otherwise the rows that expect an icon would fail for
    // lack of a file.
    QVERIFY(image.save(iconFile));

    // Most rows that fail still contain the real path, so what they test is the rule for the key
    // and not a missing image.
    const auto contents = QString(body).replace(u"%1"_s, iconFile);
    const auto entry = writeDesktopEntry(u"icons-test"_s, u"app"_s, contents);
    QVERIFY(!entry.isEmpty());
    // A lookup without a result gives a null icon, so each row comes down to one comparison with
    // its flag.
    QCOMPARE(!InstalledPrograms::getIcon(entry).isNull(), expectIcon);
}

// Icons need a GUI application object, which this macro creates; the variant without a GUI would
// not do here.
QTEST_MAIN(TestSystemLookups)

#include "tst_systemlookups.moc"
