// End-to-end tests of the console mode: they run the built trimbo binary on
// fixture homes and compare what it prints, its exit code and the files.

#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include "app/CommandLine.h"
#include "app/DatabaseEstimate.h"
#include "app/MinimumGain.h"
#include "app/Optimizer.h"
#include "browsers/RunningPrograms.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSettings>
#include <QTest>

#include <csignal>
#include <cstdio>
#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

// Sizes are read from disk at the moment of the call, so the same list asked before and after a
// run gives the two figures of the report. A file that does not exist adds 0 instead of failing.
qint64 totalSize(const QStringList& files)
{
    qint64 bytes = 0;
    for (const QString& file : files)
        bytes += QFileInfo(file).size();
    return bytes;
}

// Expected texts pass their paths through here because the binary prints native separators. On
// Linux the path comes back unchanged.
QString native(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

// Holds an exclusive lock in a child process: `tst_commandline --hold-lock <db>`
// prints "locked" and keeps the lock until its standard input closes.
int holdLock(const char* path)
{
    sqlite3* db = nullptr;
    // A plain BEGIN would take no lock until the first read or write, while BEGIN EXCLUSIVE takes
    // it at once. On failure nothing is printed, so the waiting parent sees no "locked" line.
    if (sqlite3_open(path, &db) != SQLITE_OK
        || sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) != SQLITE_OK)
        return 1;
    std::puts("locked");
    // Standard output is fully buffered on a pipe. Without the flush the word would stay in this
    // process while it blocks below, and the parent would wait in vain.
    std::fflush(stdout);
    // Whatever arrives is thrown away; the end of the input is the signal. It comes when the
    // parent closes its write channel, or when the parent dies, so the helper does not outlive the
    // test.
    while (std::getchar() != EOF) {
    }
    // Closing the connection rolls back the open transaction, which wrote nothing, and so frees
    // the lock with the database unchanged.
    sqlite3_close(db);
    return 0;
}

} // namespace

// Qt Test runs the private slots in the order of their declaration and calls init() and cleanup()
// around each test function, and around each row of those that have a _data twin. Every row
// therefore starts from a fresh fixture home, and no test may count on what an earlier one left
// behind.
class TestCommandLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void usage_data();
    void usage();
    void bareEnvironmentPrintsOnlyItsOwnLines();
    void listShowsProgramsAndCustomProfiles();
    void listWithoutPrograms();
    void upperCaseListIsAProfileArgument();
    void compactsSeveralPrograms();
    void resolutionErrors_data();
    void resolutionErrors();
    void profileNamedTwiceIsCompactedOnce();
    void folderArgumentIsCustomForThisRunOnly();
    void runningProgramRefusesTheJob();
    void lockedDatabaseStopsTheJob();
    void interruptCancelsRunningVacuum();

private:
    void buildFixture();
    void requireNotRunning(const QStringList& processNames);
    QString chromiumProfile() const { return home->configHome() + u"/chromium/Default"_s; }
    QString firefoxProfile() const { return home->path() + u"/.mozilla/firefox/abc.default-release"_s; }
    QString settingsFile() const { return home->configHome() + u"/quellix/Trimbo.conf"_s; }

    // Empty between cleanup() and the next init(). The path helpers above dereference it, so they
    // may be called from tests and from buildFixture(), but not from the _data functions.
    std::unique_ptr<TestHome> home;
};

// A failure here makes Qt Test leave out all the test functions, so a missing binary shows as one
// clear message and not as a row of odd comparisons.
void TestCommandLine::initTestCase()
{
    QVERIFY2(QFileInfo(TrimboProcess::binary()).isExecutable(), "TRIMBO_BINARY must name the built binary");
}

void TestCommandLine::init()
{
    // The home has to stand before buildFixture(), which writes through it and asks it for the
    // profile paths.
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    buildFixture();
}

// A Chromium and a Firefox profile as the browsers leave them on Debian,
// with credential stores and a database in a subfolder that must stay untouched.
void TestCommandLine::buildFixture()
{
    // The info cache ties the folder Default to the name Person 1. Compaction headings show both,
    // as "Default (Person 1)", while the list shows the folder name alone.
    QVERIFY(home->writeFile(u".config/chromium/Local State"_s,
                            R"({"profile":{"info_cache":{"Default":{"name":"Person 1"}}}})"));
    QVERIFY(home->writeFile(u".config/chromium/Default/Preferences"_s, "{}"));
    // The first four are the databases that runs on this profile list and compact. The two login
    // stores and the one under IndexedDB are there to prove that they are left alone.
    for (const QString& name : {u"Cookies"_s, u"Favicons"_s, u"History"_s, u"Web Data"_s,
                                u"Login Data"_s, u"Login Data For Account"_s,
                                u"IndexedDB/store.sqlite"_s}) {
        // SQLite creates a missing file but not a missing folder, so IndexedDB has to be made
        // first. For the other names the folder is already there and the call changes nothing.
        QDir().mkpath(QFileInfo(chromiumProfile() + u'/' + name).path());
        QVERIFY(SqliteFixture::createFragmented(chromiumProfile() + u'/' + name, 400));
    }

    // Path is relative to the folder of profiles.ini, which makes it the folder that
    // firefoxProfile() returns. The profile goes by its Name, default-release, in arguments and
    // output, not by the folder name.
    QVERIFY(home->writeFile(u".mozilla/firefox/profiles.ini"_s,
                            "[Profile0]\nName=default-release\nIsRelative=1\n"
                            "Path=abc.default-release\nDefault=1\n\n[General]\nVersion=2\n"));
    QVERIFY(home->writeFile(u".mozilla/firefox/abc.default-release/prefs.js"_s, "// prefs\n"));
    // Runs on this profile compact places.sqlite and cookies.sqlite, so the reports say 2
    // databases although five lie here.
    for (const QString& name : {u"places.sqlite"_s, u"cookies.sqlite"_s, u"key4.db"_s,
                                u"cert9.db"_s, u"logins.db"_s})
        QVERIFY(SqliteFixture::createFragmented(firefoxProfile() + u'/' + name, 400));
}

// The home goes before the next one is made: each restores the environment it found.
void TestCommandLine::cleanup()
{
    home.reset();
}

// The tests that really compact need this, since a browser of the person running them would trip
// the binary's own guard. The label "browser" is a mere placeholder: the answer is just tested for
// being empty.
void TestCommandLine::requireNotRunning(const QStringList& processNames)
{
    if (!RunningPrograms::findRunning({{u"browser"_s, processNames}}).isEmpty())
        QSKIP("a real browser runs on this machine; its profiles cannot be compacted now");
}

void TestCommandLine::usage_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("/?") << QStringList{u"/?"_s};
    QTest::addRow("-h") << QStringList{u"-h"_s};
    QTest::addRow("--help") << QStringList{u"--help"_s};
    QTest::addRow("/help") << QStringList{u"/help"_s};
    // Help has to win wherever it stands: here it comes last, after a list request and a profile
    // argument that would otherwise start work.
    QTest::addRow("help wins over list and profiles")
        << QStringList{u"/list"_s, u"/Chromium:all"_s, u"--help"_s};
    // The serial number must neither be reported as bad syntax nor hide the request behind it, as
    // usage() demands an empty error stream and exit code 0.
    QTest::addRow("a process serial number alone is no work") << QStringList{u"-psn_0_1"_s, u"/?"_s};
}

void TestCommandLine::usage()
{
    QFETCH(QStringList, arguments);
    const auto before = TrimboProcess::treeHashes(home->path());

    const TrimboRun run = TrimboProcess::run(arguments);

    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.err, QString());
    // The text comes from the same function the binary uses, so this proves that it is printed
    // whole, not that its wording is right. The next check pins the last line literally, with two
    // line breaks: one closes the text, the other is added after it.
    QCOMPARE(run.out, u"Trimbo 3.0.4\n\n"_s + CommandLine::getUsageText() + u'\n');
    QVERIFY(run.out.endsWith(u"  trimbo \"/Firefox:/media/usb/PortableFirefox/profile\"\n\n"_s));
    QCOMPARE(TrimboProcess::treeHashes(home->path()), before);
}

void TestCommandLine::bareEnvironmentPrintsOnlyItsOwnLines()
{
    // As under cron: no display, no runtime folder, no desktop variables.
    QProcessEnvironment bare;
    // An environment built from nothing, so the child gets these two variables and inherits none.
    // HOME keeps it inside the fixture. The error stream must stay empty because Qt itself may
    // warn there, for instance when no runtime folder is set.
    bare.insert(u"HOME"_s, home->path());
    bare.insert(u"PATH"_s, u"/usr/bin:/bin"_s);

    for (const QStringList& arguments : {QStringList{u"--help"_s}, QStringList{u"/list"_s}}) {
        const TrimboRun run = TrimboProcess::run(arguments, bare);
        QCOMPARE(run.exitCode, 0);
        QCOMPARE(run.err, QString());
        QVERIFY(run.out.startsWith(u"Trimbo 3.0.4\n\n"_s));
    }
}

void TestCommandLine::listShowsProgramsAndCustomProfiles()
{
    // A third profile outside the browsers' own folders, known to the program just through the
    // stored setting below.
    const QString portable = home->makeDir(u"Portable/Data"_s);
    QVERIFY(SqliteFixture::createFragmented(portable + u"/places.sqlite"_s, 50));
    QVERIFY(home->writeFile(u"Portable/Data/prefs.js"_s, ""));
    {
        // The block ends the life of the settings object, whose destructor writes the file.
        // Without it the child process could read the settings before they reach the disk.
        QSettings stored(settingsFile(), QSettings::IniFormat);
        // An entry is a family, a tab and a folder, and the family may be empty. The second entry
        // names a folder that does not exist: it must appear neither in the list nor as an error.
        stored.setValue(u"CustomProfiles"_s,
                        QStringList{u"Mozilla\t"_s + portable,
                                    u"\t"_s + home->path() + u"/gone"_s});
    }
    // Taken after the settings are written, so that the comparison at the end covers the settings
    // file too.
    const auto before = TrimboProcess::treeHashes(home->path());

    const TrimboRun run = TrimboProcess::run({u"/list"_s});

    // Each profile's size and what its databases would win, from the files themselves.
    qint64 allSize = 0;
    qint64 allWin = 0;
    // Returns the text for one profile and adds its bytes to the running totals as a side effect.
    // It must therefore run once per profile, and all three calls must be over before the total
    // line is built.
    const auto size = [&allSize, &allWin](const QString& folder, const QStringList& names) {
        QStringList files;
        qint64 win = 0;
        for (const QString& name : names) {
            files << folder + u'/' + name;
            const DatabaseEstimate estimate = DatabaseEstimate::estimate(files.last());
            // A database that counts as already compact adds nothing, even if its estimate is
            // above zero: with estimates of 300 and 200 bytes and the second judged compact, the
            // profile wins 300.
            win += MinimumGain().checkIsAlreadyCompact(estimate) ? 0 : estimate.getWin();
        }
        allSize += totalSize(files);
        allWin += win;
        return u"%1, about %2 to win"_s.arg(Optimizer::formatSize(totalSize(files)), Optimizer::formatSize(win));
    };
    // Names are padded to 26 characters so that the counts line up: default-release has 15 and
    // gets 11 spaces, Default has 7 and gets 19. All six values go into one arg() call, so a
    // percent sign inside a path is not taken for a placeholder.
    QString expected =
        u"Trimbo 3.0.4\n"
        "\n"
        "Firefox\n"
        "    default-release           2 databases, %1\n"
        "        %2\n"
        "\n"
        "Chromium\n"
        "    Default                   4 databases, %3\n"
        "        %4\n"
        "\n"
        "Custom profiles\n"
        "    Data                      1 databases, %5  (custom)\n"
        "        %6\n"
        "\n"_s.arg(size(firefoxProfile(), {u"cookies.sqlite"_s, u"places.sqlite"_s}),
                  native(firefoxProfile()),
                  size(chromiumProfile(), {u"Cookies"_s, u"Favicons"_s, u"History"_s, u"Web Data"_s}),
                  native(chromiumProfile()), size(portable, {u"places.sqlite"_s}), native(portable));
    // 2, 4 and 1 databases make 7, so custom profiles count in the total. The sums are kept in
    // bytes and formatted at the end, since adding the rounded texts could give another figure.
    expected += u"Total: 7 databases, %1, about %2 to win\n"_s.arg(Optimizer::formatSize(allSize),
                                                                  Optimizer::formatSize(allWin));
    QCOMPARE(run.err, QString());
    QCOMPARE(run.out, expected);
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(TrimboProcess::treeHashes(home->path()), before); // listing changes nothing

    // The texts are English: so are the numbers, whatever the system's language.
    for (const auto& language : {u"ru_RU.UTF-8"_s, u"de_DE.UTF-8"_s}) {
        auto environment = TrimboProcess::consoleEnvironment();
        environment.insert(u"LANG"_s, language);
        // LC_ALL outranks LANG and the single LC_ variables, so no setting taken over from the
        // machine can undo the language under test.
        environment.insert(u"LC_ALL"_s, language);
        QCOMPARE(TrimboProcess::run({u"/list"_s}, environment).out, expected);
    }
}

void TestCommandLine::listWithoutPrograms()
{
    QVERIFY(QDir(home->configHome() + u"/chromium"_s).removeRecursively());
    QVERIFY(QDir(home->path() + u"/.mozilla"_s).removeRecursively());

    // The list request wins over the profile argument: Firefox is gone from this home, yet
    // /Firefox:all is not reported as an error and the exit code stays 0.
    const TrimboRun run = TrimboProcess::run({u"--list"_s, u"/Firefox:all"_s});

    QCOMPARE(run.out, u"Trimbo 3.0.4\n\nNo supported programs found on this computer.\n"_s);
    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
}

// Options are case-sensitive, unlike program and profile names. /LIST is read as a profile
// argument without a colon, which gives the syntax error, and the second error follows because no
// profile is left.
void TestCommandLine::upperCaseListIsAProfileArgument()
{
    const TrimboRun run = TrimboProcess::run({u"/LIST"_s});

    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, u"Error: invalid command line syntax near /LIST\n"
                      "Error: no profiles to optimize, run trimbo --help to see its command line help\n"_s);
    QCOMPARE(run.exitCode, 5);
}

void TestCommandLine::compactsSeveralPrograms()
{
    requireNotRunning({u"firefox"_s, u"firefox-esr"_s, u"firefox-bin"_s, u"chromium"_s,
                       u"chromium-browser"_s, u"chrome"_s});
    const QStringList firefoxFiles{firefoxProfile() + u"/cookies.sqlite"_s,
                                   firefoxProfile() + u"/places.sqlite"_s};
    const QStringList chromiumFiles{chromiumProfile() + u"/Cookies"_s, chromiumProfile() + u"/Favicons"_s,
                                    chromiumProfile() + u"/History"_s, chromiumProfile() + u"/Web Data"_s};
    const QStringList compacted = firefoxFiles + chromiumFiles;
    QMap<QString, QStringList> rows;
    // The contents are dumped before the run because compacting rewrites the files: their hashes
    // may change, their rows may not.
    for (const QString& file : compacted)
        rows.insert(file, SqliteFixture::dump(file));
    // Hashes of the whole home less the six files that are meant to change. The keys are paths
    // relative to the home, hence the conversion before each removal.
    auto untouched = TrimboProcess::treeHashes(home->path());
    for (const QString& file : compacted)
        untouched.remove(QDir(home->path()).relativeFilePath(file));
    const qint64 firefoxBefore = totalSize(firefoxFiles);
    const qint64 chromiumBefore = totalSize(chromiumFiles);

    // Covers both prefixes, the slash and the dash, and shows that case does not matter in program
    // names, in "all" or in profile names.
    const TrimboRun run = TrimboProcess::run({u"/firefox:ALL"_s, u"-Chromium:default"_s});

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    const qint64 firefoxAfter = totalSize(firefoxFiles);
    const qint64 chromiumAfter = totalSize(chromiumFiles);
    QVERIFY(firefoxAfter < firefoxBefore);
    QVERIFY(chromiumAfter < chromiumBefore);
    // Three pieces with an arg() call each, because the numbering of placeholders starts again at
    // %1 in every piece. The programs come in the order of the arguments, and the files of a
    // profile in alphabetical order.
    const QString expected =
        u"Starting optimization\n"
        "Optimizing Firefox: default-release\n"
        "Path: %1\n"
        "cookies.sqlite...\n"
        "places.sqlite...\n"
        "Optimized 2 files, new size: %2 (was %3)%4\n"_s.arg(
            native(firefoxProfile()), Optimizer::formatSize(firefoxAfter),
            Optimizer::formatSize(firefoxBefore),
            Optimizer::formatSaving(firefoxAfter, firefoxBefore))
        + u"Optimizing Chromium: Default (Person 1)\n"
          "Path: %1\n"
          "Cookies...\n"
          "Favicons...\n"
          "History...\n"
          "Web Data...\n"
          "Optimized 4 files, new size: %2 (was %3)%4\n"_s.arg(
              native(chromiumProfile()), Optimizer::formatSize(chromiumAfter),
              Optimizer::formatSize(chromiumBefore),
              Optimizer::formatSaving(chromiumAfter, chromiumBefore))
        + u"Total: optimized 6 files, new size: %1 (was %2)%3\n"_s.arg(
            Optimizer::formatSize(firefoxAfter + chromiumAfter),
            Optimizer::formatSize(firefoxBefore + chromiumBefore),
            Optimizer::formatSaving(firefoxAfter + chromiumAfter, firefoxBefore + chromiumBefore));
    // Just the beginning is compared, as the closing line holds a duration that differs from run
    // to run. The pattern below checks its form: 0.42 fits, 0.4 does not.
    QVERIFY2(run.out.startsWith(expected), qPrintable(run.out));
    QVERIFY2(QRegularExpression(u"\nCompleted in \\d+\\.\\d\\d seconds\n$"_s).match(run.out).hasMatch(),
             qPrintable(run.out));

    for (const QString& file : compacted)
        QCOMPARE(SqliteFixture::dump(file), rows.value(file));
    auto after = TrimboProcess::treeHashes(home->path());
    for (const QString& file : compacted)
        after.remove(QDir(home->path()).relativeFilePath(file));
    QCOMPARE(after, untouched); // credential stores, subfolders, everything else
}

void TestCommandLine::resolutionErrors_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("errors");
    QTest::addColumn<int>("exitCode");

    // This line follows the specific error whenever no argument led to a profile, and goes
    // together with exit code 5.
    const QString none =
        u"Error: no profiles to optimize, run trimbo --help to see its command line help\n"_s;
    QTest::addRow("no prefix") << QStringList{u"Chromium:Default"_s}
                               << u"Error: invalid command line syntax near Chromium:Default\n"_s + none << 5;
    QTest::addRow("unknown program") << QStringList{u"/Nosuch:x"_s}
                                     << u"Error: unknown program name Nosuch\n"_s + none << 5;
    QTest::addRow("unknown profile") << QStringList{u"/Chromium:Work"_s}
                                     << u"Error: no profile Work found for Chromium\n"_s + none << 5;
    // Chrome is a known program without a profile in this home, so the complaint is about the
    // profile and not about the program name.
    QTest::addRow("program without profiles") << QStringList{u"/Chrome:all"_s}
                                              << u"Error: no profile all found for Chrome\n"_s + none << 5;
    // Qt Test calls this function before init(), when no home exists yet. The rows therefore carry
    // {home}, which resolutionErrors() replaces once the folder is known.
    QTest::addRow("folder without databases")
        << QStringList{u"/Firefox:{home}/Empty"_s}
        << u"Error: no SQLite databases found in {home}/Empty\n"_s + none << 5;
    // One good argument is enough for the run to go on: the bad one is reported, the general error
    // is left out and the exit code is 0.
    QTest::addRow("unknown program among good ones")
        << QStringList{u"/Nosuch:x"_s, u"/Firefox:all"_s} << u"Error: unknown program name Nosuch\n"_s << 0;
}

void TestCommandLine::resolutionErrors()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, errors);
    QFETCH(int, exitCode);
    // The last row does compact the Firefox profile, so a real Firefox would turn its result into
    // the guard's error.
    requireNotRunning({u"firefox"_s, u"firefox-esr"_s, u"firefox-bin"_s});
    home->makeDir(u"Empty"_s);
    for (QString& argument : arguments)
        argument.replace(u"{home}"_s, home->path());

    const TrimboRun run = TrimboProcess::run(arguments);

    QCOMPARE(run.err, errors.replace(u"{home}"_s, native(home->path())));
    QCOMPARE(run.exitCode, exitCode);
    // A run that fails at this stage prints nothing to standard output, not even the starting
    // line. The row that ends with 0 must print its report there.
    QCOMPARE(run.out.isEmpty(), exitCode != 0);
}

void TestCommandLine::profileNamedTwiceIsCompactedOnce()
{
    requireNotRunning({u"firefox"_s, u"firefox-esr"_s, u"firefox-bin"_s});

    // Once more through a link to its folder: the same folder, compacted and counted once.
    const QString alias = home->path() + u"/alias"_s;
    QVERIFY(QFile::link(firefoxProfile(), alias));
    // Four ways to name one folder: all profiles, the profile name, the path and the link to it.
    const TrimboRun run = TrimboProcess::run({u"/Firefox:all"_s, u"/Firefox:default-release"_s,
                               u"/Firefox:"_s + firefoxProfile(), u"/Firefox:"_s + alias});
    // This deletes the link itself, not the profile behind it, and does so before the checks,
    // since a failed one returns at once.
    QFile::remove(alias);

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    // The capital letter and the trailing space make this match the profile headings alone, not
    // "Starting optimization" or "Total: optimized".
    QCOMPARE(run.out.count(u"Optimizing "_s), 1);
    QVERIFY(run.out.contains(u"Total: optimized 2 files"_s));
}

void TestCommandLine::folderArgumentIsCustomForThisRunOnly()
{
    // The argument names Safari, but the expected heading says [Chromium]: the family is taken
    // from what lies in the folder.
    const QString portable = home->makeDir(u"Portable/Chromium Data"_s);
    QVERIFY(SqliteFixture::createFragmented(portable + u"/History"_s, 200));
    QVERIFY(home->writeFile(u"Portable/Chromium Data/Preferences"_s, "{}"));
    // An empty file is not a database to compact. Cookies would come before History in the report,
    // so History right after the path line proves that it was passed over.
    QVERIFY(home->writeFile(u"Portable/Chromium Data/Cookies"_s, ""));

    const TrimboRun run = TrimboProcess::run({u"/Safari:"_s + portable});

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(u"Starting optimization\nOptimizing Chromium Data  [Chromium]\nPath: %1\nHistory...\n"_s
                                    .arg(native(portable))),
             qPrintable(run.out));
    // The stored entries hold more than the bare path, so the list is joined and searched for the
    // folder as a part of the text.
    QVERIFY(!QSettings(settingsFile(), QSettings::IniFormat)
                 .value(u"CustomProfiles"_s).toStringList().join(u'\n').contains(portable));
}

void TestCommandLine::runningProgramRefusesTheJob()
{
    const QString fakeChromium = home->makeDir(u"bin"_s) + u"/chromium"_s;
    // The guard goes by the name of the process, so a copy of sleep called chromium passes for the
    // browser. The copy keeps its permission to run, and its 60 seconds bound its life should the
    // test die.
    QVERIFY(QFile::copy(u"/bin/sleep"_s, fakeChromium));
    QProcess chromium;
    chromium.start(fakeChromium, {u"60"_s});
    QVERIFY(chromium.waitForStarted());
    const auto before = TrimboProcess::treeHashes(home->path());

    const TrimboRun run = TrimboProcess::run({u"/Chromium:all"_s});
    // Ended before the checks, because a failed one leaves the function at once.
    chromium.kill();
    chromium.waitForFinished();

    QCOMPARE(run.err, u"Error: Chromium still running, please close it first\n"_s);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.exitCode, 1);
    QCOMPARE(TrimboProcess::treeHashes(home->path()), before);
}

void TestCommandLine::lockedDatabaseStopsTheJob()
{
    requireNotRunning({u"chromium"_s, u"chromium-browser"_s, u"chrome"_s});
    QProcess locker;
    // The test program starts itself; main() sees the option and goes to holdLock() without
    // running any test.
    locker.start(QCoreApplication::applicationFilePath(),
                 {u"--hold-lock"_s, chromiumProfile() + u"/Favicons"_s});
    // The run may start only after the word has arrived, as until then the lock may not be held.
    QVERIFY(locker.waitForReadyRead(10000));
    QCOMPARE(locker.readLine().trimmed(), QByteArray("locked"));

    // One at a time: the files before the locked one are compacted, none after it.
    const TrimboRun run = TrimboProcess::run({u"--jobs=1"_s, u"/Chromium:Default"_s});
    // Ends the input of the helper, which then lets go of the lock and exits. It comes before the
    // checks so that a failure does not skip it.
    locker.closeWriteChannel();
    QVERIFY(locker.waitForFinished());

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 1);
    // History and Web Data are absent: the run gives up at the locked file. The error stream stays
    // empty, as the reason is part of the report.
    QCOMPARE(run.out,
             u"Starting optimization\n"
             "Optimizing Chromium: Default (Person 1)\n"
             "Path: %1\n"
             "Cookies...\n"
             "Favicons...\n"
             "Error: the file is locked, Chromium seems to be still running\n"
             "Operation not completed\n"_s.arg(native(chromiumProfile())));
}

void TestCommandLine::interruptCancelsRunningVacuum()
{
    requireNotRunning({u"firefox"_s, u"firefox-esr"_s, u"firefox-bin"_s});
    const QString big = firefoxProfile() + u"/places.sqlite"_s;
    QVERIFY(QFile::remove(big));
    QVERIFY(SqliteFixture::createFragmented(big, 300000, 512)); // large enough to catch mid-VACUUM
    // Taken from the finished large file, to compare with what the interrupted run leaves.
    const QByteArray hashBefore = SqliteFixture::fileHash(big);

    QProcess trimbo;
    trimbo.setProcessEnvironment(TrimboProcess::consoleEnvironment());
    // One at a time, so that cookies.sqlite is done before the large one starts.
    trimbo.start(TrimboProcess::binary(), {u"--jobs=1"_s, u"/Firefox:default-release"_s});
    QVERIFY(trimbo.waitForStarted());
    // The signal must fall into the work on this file. Sent earlier it would stop the run before
    // the VACUUM, and the test would prove nothing about cancelling one.
    QVERIFY2(TrimboProcess::waitForCompactionOf(trimbo, big), "the VACUUM was not seen running");
    // The file's line comes from the report's next turn; a stop before it leaves the line out.
    QByteArray seen;
    // Output already read is kept in seen, because the process object hands it out once. The loop
    // also ends when 30 seconds pass without output or the process has finished.
    while (!seen.contains("places.sqlite...\n") && trimbo.waitForReadyRead(30000))
        seen += trimbo.readAllStandardOutput();
    ::kill(static_cast<pid_t>(trimbo.processId()), SIGINT);
    QVERIFY(trimbo.waitForFinished(60000));

    const QString out = QString::fromUtf8(seen + trimbo.readAllStandardOutput());
    // A normal exit shows that the program handled the signal and ended by itself; without a
    // handler SIGINT would kill it and this would read CrashExit. Code 3 stands for a run stopped
    // by the user.
    QCOMPARE(trimbo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbo.exitCode(), 3);
    // cookies.sqlite was compacted before the stop, and is reported so.
    QVERIFY2(QRegularExpression(u"\nplaces\\.sqlite\\.\\.\\.\nTotal: optimized 1 file, 1 file left as it was, [^\n]*\n"
                                u"Operation terminated\n$"_s)
                 .match(out)
                 .hasMatch(),
             qPrintable(out));
    // SQLite builds the compacted copy in a temporary file first, so a cancelled VACUUM must leave
    // the database identical to the last byte.
    QCOMPARE(SqliteFixture::fileHash(big), hashBefore);
}

int main(int argc, char** argv)
{
    // Checked before Qt Test sees the arguments, since it would reject the unknown option. This
    // branch is why the file has its own main() instead of a Qt Test macro.
    if (argc == 3 && qstrcmp(argv[1], "--hold-lock") == 0)
        return holdLock(argv[2]);
    QCoreApplication app(argc, argv);
    TestCommandLine test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_commandline.moc"
