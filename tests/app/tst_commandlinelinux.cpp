// End-to-end tests of the command line's running-program guard and of its
// habits on Linux: they run the built trimbo binary on fixture homes, with
// stand-in processes named like the browsers.

#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include "app/CommandLine.h"
#include "browsers/RunningPrograms.h"

#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The usual number of the unprivileged user nobody on Linux. One test uses it both as the owner of
// a process and as the owner of the home.
constexpr int nobody = 65534;
const QString noDisplay = u"Error: no display found, run trimbo --help to see its command line help\n"_s;

QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

} // namespace

// Each test function, and each row of a data-driven one, gets a home of its own from init() and
// loses it in cleanup(). The _data functions run outside that span, so they write {home} where a
// path is needed and the test fills it in.
class TestCommandLineLinux : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void guardRefusesTheRun_data();
    void guardRefusesTheRun();
    void profileNameWinsOverFolder_data();
    void profileNameWinsOverFolder();
    void otherUsersProgramsDoNotCount();
    void qtOptionsBelongToTheWindow_data();
    void qtOptionsBelongToTheWindow();
    void windowWithoutDisplaySaysSo_data();
    void windowWithoutDisplaySaysSo();
    void singleInstanceNameIsLeftAlone();
    void sandboxedProfileIsNamedApart();
    void customProfilesAloneAreSetApart();
    void linesReachAPipeAsTheyAreWritten();

private:
    void requireNotRunning(const QStringList& processNames);
    QString path(const QString& relative) const { return home->path() + u'/' + relative; }
    QString chromiumProfile() const { return path(u".config/chromium/Default"_s); }
    // Given to some runs as their working directory. It holds a folder called Default, so that
    // /Chromium:Default could mean either this folder or the browser's profile.
    QString workFolder() const { return path(u"work"_s); }

    std::unique_ptr<TestHome> home;
};

void TestCommandLineLinux::initTestCase()
{
    QVERIFY2(QFileInfo(TrimboProcess::binary()).isExecutable(), "TRIMBO_BINARY must name the built binary");
}

// A Chromium and a Thunderbird profile, a folder that shows no family, and a
// working folder holding a Chromium-like folder called "Default".
void TestCommandLineLinux::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    QVERIFY(home->writeFile(u".config/chromium/Local State"_s,
                            R"({"profile":{"info_cache":{"Default":{"name":"Person 1"}}}})"));
    // Both folders get the same contents on purpose: nothing but the path tells which of them a
    // run has worked on.
    for (const QString& folder : {u".config/chromium/Default"_s, u"work/Default"_s}) {
        QVERIFY(home->writeFile(folder + u"/Preferences"_s, "{}"));
        QVERIFY(SqliteFixture::createFragmented(path(folder + u"/History"_s), 200));
    }
    QVERIFY(home->writeFile(u".thunderbird/profiles.ini"_s,
                            "[Profile0]\nName=default\nIsRelative=1\nPath=abc.default\n"));
    QVERIFY(home->writeFile(u".thunderbird/abc.default/prefs.js"_s, ""));
    QVERIFY(SqliteFixture::createFragmented(path(u".thunderbird/abc.default/global-messages-db.sqlite"_s), 200));
    // Has a database but neither Preferences nor prefs.js, so its contents do not show which
    // browser family it belongs to.
    home->makeDir(u"Loose"_s);
    QVERIFY(SqliteFixture::createFragmented(path(u"Loose/data.sqlite"_s), 200));
}

void TestCommandLineLinux::cleanup()
{
    home.reset();
}

// Wraps the names into a single program for the lookup; its label is never shown. An empty answer
// lets the test go on.
void TestCommandLineLinux::requireNotRunning(const QStringList& processNames)
{
    if (!RunningPrograms::findRunning({{u"browser"_s, processNames}}).isEmpty())
        QSKIP("a real browser runs on this machine; its profiles cannot be compacted now");
}

void TestCommandLineLinux::guardRefusesTheRun_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<QString>("error");

    // If the name were taken for the folder in the working directory, a profile outside the
    // browser's own place would be meant. The refusal has to come for the plain name all the same.
    QTest::addRow("profile name, with a folder of that name in the working directory")
        << QStringList{u"/Chromium:Default"_s} << u"chromium"_s
        << u"Error: Chromium still running, please close it first\n"_s;
    // With no family to go by, the program named in the argument decides which processes count,
    // here Brave.
    QTest::addRow("folder without a family marker, guarded by the program named")
        << QStringList{u"/Brave:{home}/Loose"_s} << u"brave"_s
        << u"Error: Brave still running, please close it first\n"_s;
    // The folder belongs to Chromium, but the argument says Vivaldi, and a running Vivaldi is
    // enough to refuse. The process is called vivaldi-bin, so process and program names need not
    // be the same.
    QTest::addRow("another program's profile named by folder")
        << QStringList{u"/Vivaldi:{home}/.config/chromium/Default"_s} << u"vivaldi-bin"_s
        << u"Error: Vivaldi still running, please close it first\n"_s;
    // Betterbird works on the same profiles, so its process blocks them too, while the error names
    // the program from the argument.
    QTest::addRow("native Betterbird on Thunderbird's profiles")
        << QStringList{u"/Thunderbird:all"_s} << u"betterbird"_s
        << u"Error: Thunderbird still running, please close it first\n"_s;
}

// A refused run touches nothing.
void TestCommandLineLinux::guardRefusesTheRun()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, standIn);
    QFETCH(QString, error);
    for (QString& argument : arguments)
        argument.replace(u"{home}"_s, home->path());
    // Has to stay in scope until the run is over, as the object stands for the running process.
    const StandInProcess program(standIn);
    QVERIFY(program.isRunning());
    const auto before = TrimboProcess::treeHashes(home->path());

    const TrimboRun run = TrimboProcess::run(arguments, TrimboProcess::consoleEnvironment(), workFolder());

    QCOMPARE(run.err, error);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(TrimboProcess::treeHashes(home->path()), before);
}

void TestCommandLineLinux::profileNameWinsOverFolder_data()
{
    QTest::addColumn<QString>("argument");
    QTest::addColumn<QString>("compacted");

    // Without a separator the text is a profile name first, even though the working directory has
    // a folder called that.
    QTest::addRow("a profile name") << u"/Chromium:Default"_s << u"{home}/.config/chromium/Default"_s;
    // The leading ./ turns the name into a path, and the report shows it as it was typed, not made
    // absolute.
    QTest::addRow("a folder in the working directory") << u"/Chromium:./Default"_s << u"./Default"_s;
    QTest::addRow("an absolute path") << u"/Chromium:{home}/work/Default"_s << u"{home}/work/Default"_s;
}

void TestCommandLineLinux::profileNameWinsOverFolder()
{
    QFETCH(QString, argument);
    QFETCH(QString, compacted);
    requireNotRunning({u"chromium"_s, u"chromium-browser"_s, u"chrome"_s});

    const TrimboRun run = TrimboProcess::run({argument.replace(u"{home}"_s, home->path())},
                                             TrimboProcess::consoleEnvironment(), workFolder());

    QCOMPARE(run.exitCode, 0);
    // The third row's {home} is filled in here as it was in the argument; in the second row there
    // is nothing to replace.
    const QString shownPath = native(compacted.replace(u"{home}"_s, home->path()));
    QVERIFY2(run.out.contains(u"\nPath: %1\nHistory...\n"_s.arg(shownPath)), qPrintable(run.out));
    // A single path line means that the other Default folder was not compacted along with the
    // right one.
    QCOMPARE(run.out.count(u"Path: "_s), 1);
}

// On a shared computer another user's browser holds none of this user's profiles.
void TestCommandLineLinux::otherUsersProgramsDoNotCount()
{
    // Both starting a process under another user's number and giving the home away with chown need
    // root.
    if (::geteuid() != 0)
        QSKIP("starting a process as another user needs root");
    requireNotRunning({u"chromium"_s, u"chromium-browser"_s, u"chrome"_s});
    const StandInProcess othersChromium(u"chromium"_s, nobody);
    QVERIFY(othersChromium.isRunning());

    QCOMPARE(TrimboProcess::run({u"/list"_s}).out.count(u"(running)"_s), 0);
    QCOMPARE(TrimboProcess::run({u"/Chromium:all"_s}).exitCode, 0);

    // Run as root (sudo) for that user's home, the user's programs count.
    QCOMPARE(::chown(QFile::encodeName(home->path()).constData(), nobody, nobody), 0);
    // The same process now blocks the run. Nothing but the owner of the home folder has changed,
    // and chown touched that folder alone, not the files inside, so the folder's owner decides
    // whose programs count.
    const TrimboRun run = TrimboProcess::run({u"/Chromium:all"_s});
    QCOMPARE(run.err, u"Error: Chromium still running, please close it first\n"_s);
    QCOMPARE(run.exitCode, 1);
}

void TestCommandLineLinux::qtOptionsBelongToTheWindow_data()
{
    QTest::addColumn<QStringList>("arguments");
    // True means console mode, false means that the arguments are left to the window.
    QTest::addColumn<bool>("commandLine");

    QTest::addRow("no arguments") << QStringList{} << false;
    QTest::addRow("-style fusion") << QStringList{u"-style"_s, u"fusion"_s} << false;
    QTest::addRow("--style=fusion") << QStringList{u"--style=fusion"_s} << false;
    QTest::addRow("-reverse") << QStringList{u"-reverse"_s} << false;
    // Options with a separate value: xcb and :1 must be taken as values, not as profile arguments
    // that would switch to console mode.
    QTest::addRow("-platform xcb -display :1")
        << QStringList{u"-platform"_s, u"xcb"_s, u"-display"_s, u":1"_s} << false;
    QTest::addRow("a process serial number") << QStringList{u"-psn_0_1"_s} << false;
    // One real console argument is enough for console mode, even behind a Qt option and its value.
    QTest::addRow("a Qt option before /list") << QStringList{u"-style"_s, u"fusion"_s, u"/list"_s} << true;
    // The colon makes the difference: -style is Qt's option, while -style:x has the form of a
    // program and a profile.
    QTest::addRow("a profile named like an option") << QStringList{u"-style:x"_s} << true;
    QTest::addRow("--help") << QStringList{u"--help"_s} << true;
}

void TestCommandLineLinux::qtOptionsBelongToTheWindow()
{
    QFETCH(QStringList, arguments);
    QFETCH(bool, commandLine);
    // Calls the decision directly, without starting the binary. The first element stands for the
    // program name, as in argv, and is not an argument.
    QCOMPARE(CommandLine::checkIsCommandLineMode(QStringList{u"trimbo"_s} + arguments), commandLine);
}

void TestCommandLineLinux::windowWithoutDisplaySaysSo_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("no arguments") << QStringList{};
    QTest::addRow("-style fusion") << QStringList{u"-style"_s, u"fusion"_s};
    QTest::addRow("-platform xcb") << QStringList{u"-platform"_s, u"xcb"_s};
}

void TestCommandLineLinux::windowWithoutDisplaySaysSo()
{
    QFETCH(QStringList, arguments);
    // These arguments ask for the window, and the test's environment offers no display. The run
    // has to end with one plain error line and code 1.
    const TrimboRun run = TrimboProcess::run(arguments);
    QCOMPARE(run.err, noDisplay);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 1);
}

// A cron job must not make a window that opens meanwhile take itself for a second copy.
void TestCommandLineLinux::singleInstanceNameIsLeftAlone()
{
    // Plays the open window by listening on its socket in the runtime folder of the fixture.
    QLocalServer window;
    const QString serverPath = home->runtimeDir() + u"/trimbo_single_instance"_s;
    QVERIFY(window.listen(serverPath));

    QCOMPARE(TrimboProcess::run({u"--help"_s}).exitCode, 0);
    QCOMPARE(TrimboProcess::run({u"/list"_s}).exitCode, 0);

    // A connection made during either run would still be waiting in the queue of the socket, so
    // asking afterwards is enough. The file must also still be there, as a run that took the name
    // over would have removed or replaced it.
    QVERIFY(!window.waitForNewConnection(100));
    QVERIFY(QFileInfo::exists(serverPath));
}

void TestCommandLineLinux::sandboxedProfileIsNamedApart()
{
    requireNotRunning({u"chromium"_s, u"chromium-browser"_s, u"chrome"_s});
    // A second Chromium profile called Default, in the place where Flatpak keeps an application's
    // settings. The native one from init() stays, so the two must be told apart.
    const QString flatpak = u".var/app/org.chromium.Chromium/config/chromium/Default"_s;
    QVERIFY(home->writeFile(flatpak + u"/Preferences"_s, "{}"));
    QVERIFY(SqliteFixture::createFragmented(path(flatpak + u"/History"_s), 200));

    const TrimboRun list = TrimboProcess::run({u"/list"_s});
    QVERIFY2(list.out.contains(u"\n    Default (Flatpak)         1 databases, "_s), qPrintable(list.out));

    // The suffix is part of the name to type, and its case does not matter. The path line proves
    // that the Flatpak folder was chosen and not the native one.
    const TrimboRun run = TrimboProcess::run({u"/Chromium:default (flatpak)"_s});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(u"Starting optimization\nOptimizing Chromium: Default (Flatpak)\nPath: %1\n"_s
                                    .arg(native(path(flatpak)))),
             qPrintable(run.out));
}

void TestCommandLineLinux::customProfilesAloneAreSetApart()
{
    for (const QString& folder : {u".config/chromium"_s, u".thunderbird"_s})
        QVERIFY(QDir(path(folder)).removeRecursively());
    // The temporary settings object dies at the end of this statement and writes its file then,
    // before the run below reads it. The entry starts with the tab, so its family is empty.
    QSettings(home->configHome() + u"/quellix/Trimbo.conf"_s, QSettings::IniFormat)
        .setValue(u"CustomProfiles"_s, QStringList{u"\t"_s + path(u"Loose"_s)});

    const TrimboRun run = TrimboProcess::run({u"/list"_s});

    // Custom profiles do not count as programs found: the message appears and their section still
    // follows it.
    QVERIFY2(run.out.startsWith(u"Trimbo 3.0.4\n\nNo supported programs found on this computer.\n"
                                "\nCustom profiles\n    Loose "_s),
             qPrintable(run.out));
}

// A log or a progress reader on a pipe sees each line when it is written.
void TestCommandLineLinux::linesReachAPipeAsTheyAreWritten()
{
    requireNotRunning({u"chromium"_s, u"chromium-browser"_s, u"chrome"_s});
    const QString history = chromiumProfile() + u"/History"_s;
    QVERIFY(QFile::remove(history));
    QVERIFY(SqliteFixture::createFragmented(history, 300000, 512)); // a VACUUM of a second or more

    QProcess trimbo;
    trimbo.setProcessEnvironment(TrimboProcess::consoleEnvironment());
    trimbo.start(TrimboProcess::binary(), {u"/Chromium:Default"_s});
    QByteArray seen;
    // Reads until the line for the file arrives. The wait also ends when the process finishes or
    // stays silent for 30 seconds, so a failure cannot hang the test.
    while (!seen.contains("History...\n") && trimbo.waitForReadyRead(30000))
        seen += trimbo.readAllStandardOutput();
    // Noted before the signal is sent. A program that held its lines back until the end would
    // deliver them as it exits, and this would then be false.
    const bool stillRunning = trimbo.state() == QProcess::Running;
    // A process that has already ended has no id, and kill(0) would hit this test's whole process group.
    if (trimbo.processId() > 0)
        ::kill(static_cast<pid_t>(trimbo.processId()), SIGINT);
    // The signal above spares the rest of the VACUUM. The process must be gone before cleanup()
    // takes the home away.
    QVERIFY(trimbo.waitForFinished(60000));

    QVERIFY2(seen.startsWith("Starting optimization\nOptimizing Chromium: Default (Person 1)\n"), seen.constData());
    QVERIFY2(stillRunning, "the lines came only when the run had ended");
}

// Creates a core application without a window system, so the tests themselves need no display.
QTEST_GUILESS_MAIN(TestCommandLineLinux)
#include "tst_commandlinelinux.moc"
