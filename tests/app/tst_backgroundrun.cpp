// End-to-end tests of the background run (--scheduled) and of --skip-running:
// a running program's profiles are left as they were and the others are
// compacted. They run the built binary in a process namespace of their own,
// with stand-in processes named like the browsers.

#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include "app/LastRunRecord.h"
#include "app/TrimboPreferences.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "core/AppSettings.h"
#include "core/ProcessHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTest>

#include <thread>

#include <sys/syscall.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

class TestBackgroundRun : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init();
    void cleanup();

    void storedSelectionSkipsRunningProgram();
    void weeklyRunTakesThePreferredThreshold();
    void storedSelectionWithoutRunningPrograms();
    void nothingStoredCompactsEveryProfile();
    void nothingTickedCompactsNothing();
    void scheduledTakesNoProfiles();
    void skipRunningWithArguments_data();
    void skipRunningWithArguments();
    void lockEndsOnlyThatProgram_data();
    void lockEndsOnlyThatProgram();
    void backgroundPriority();

private:
    QString path(const QString& relative) const { return home->path() + u'/' + relative; }
    QString settingsFile() const { return home->configHome() + u"/quellix/Trimbo.conf"_s; }
    /// Ticks exactly the profiles of these programs, saved as the window saves them.
    void storeSelection(const QStringList& programs);
    // The map's keys are file paths relative to the folder, so two results are equal only if the
    // same files have the same hashes.
    QMap<QString, QByteArray> hashesBelow(const QString& relative) const
    {
        return TrimboProcess::treeHashes(path(relative));
    }
    qint64 sizeBelow(const QString& relative) const;

    // path() and settingsFile() dereference this, so they work only between init() and cleanup();
    // data functions run before init().
    std::unique_ptr<TestHome> home;
};

namespace {

const QString chrome = u".config/google-chrome"_s;
const QString chromium = u".config/chromium"_s;
const QString firefox = u".mozilla/firefox"_s;

} // namespace

// Chrome, Chromium and two Firefox profiles, each with two fragmented
// databases, and a folder that shows no family.
void TestBackgroundRun::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    // Two browsers with two databases each, and two Firefox profiles with two each, make the 4
    // profiles and 8 files that nothingStoredCompactsEveryProfile() counts.
    for (const QString& browser : {chrome, chromium}) {
        QVERIFY(home->writeFile(browser + u"/Local State"_s, "{}"));
        QVERIFY(home->writeFile(browser + u"/Default/Preferences"_s, "{}"));
        for (const QString& name : {u"Cookies"_s, u"History"_s})
            QVERIFY(SqliteFixture::createFragmented(path(browser + u"/Default/"_s + name), 300));
    }
    // lockEndsOnlyThatProgram() checks that "Firefox: work" is absent from the output, so renaming
    // that profile here would let the check pass without testing anything.
    QVERIFY(home->writeFile(firefox + u"/profiles.ini"_s,
                            "[Profile0]\nName=default-release\nIsRelative=1\nPath=a.default-release\n\n"
                            "[Profile1]\nName=work\nIsRelative=1\nPath=b.work\n"));
    for (const QString& profile : {u"/a.default-release"_s, u"/b.work"_s}) {
        QVERIFY(home->writeFile(firefox + profile + u"/prefs.js"_s, ""));
        for (const QString& name : {u"/cookies.sqlite"_s, u"/places.sqlite"_s})
            QVERIFY(SqliteFixture::createFragmented(path(firefox + profile + name), 300));
    }
    home->makeDir(u"Loose"_s);
    QVERIFY(SqliteFixture::createFragmented(path(u"Loose/data.sqlite"_s), 300));
}

void TestBackgroundRun::cleanup()
{
    // Without this, init() would build the next home while the old one still existed, since
    // assigning to the pointer releases the old object only afterwards.
    home.reset();
}

// The keys are registered before saveToSettings() uses them. Each profile found has its tick set
// or cleared by its program's name, whatever populate() left there. An empty list therefore stores
// a selection with nothing ticked, which differs from storing none.
void TestBackgroundRun::storeSelection(const QStringList& programs)
{
    AppSettings settings(settingsFile());
    settings.registerValueStringList(PREF_SELECTED_PROFILES, {});
    settings.registerValueStringList(PREF_CUSTOM_PROFILES, {});
    settings.registerValueBool(PREF_SELECTION_STORED, false);
    BrowsersList list;
    list.populate();
    for (auto* const profile : list.getAllProfiles())
        profile->selected = programs.contains(profile->getOwnerName());
    list.saveToSettings(&settings);
}

// Takes the file names from the hash map but reads their sizes from disk, so the sum reflects the
// moment of the call.
qint64 TestBackgroundRun::sizeBelow(const QString& relative) const
{
    qint64 size = 0;
    for (const auto& [file, hash] : hashesBelow(relative).asKeyValueRange())
        size += QFileInfo(path(relative) + u'/' + file).size();
    return size;
}

// The stored threshold of 1GB is a gain that no fixture database is expected to reach, so the
// files are reported as already compact and Chrome's folder keeps its hashes.
void TestBackgroundRun::weeklyRunTakesThePreferredThreshold()
{
    storeSelection({u"Chrome"_s});
    {
        AppSettings settings(settingsFile());
        settings.registerValueString(PREF_MINIMUM_GAIN, {});
        settings.setString(PREF_MINIMUM_GAIN, u"1GB"_s);
    }
    const auto chromeBefore = hashesBelow(chrome);

    const TrimboRun run = TrimboProcess::run({u"--scheduled"_s});

    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(u"... already compact\n"_s), qPrintable(run.out));
    // A line that ends right after the dots belongs to a file that was taken up, as in the output
    // lockEndsOnlyThatProgram() expects.
    QVERIFY2(!run.out.contains(u"...\n"_s), qPrintable(run.out));
    QCOMPARE(hashesBelow(chrome), chromeBefore);
}

// Firefox is ticked but running, Chrome is ticked and not running, and Chromium is not ticked:
// only Chrome may change.
void TestBackgroundRun::storedSelectionSkipsRunningProgram()
{
    storeSelection({u"Chrome"_s, u"Firefox"_s});
    const QByteArray storedSettings = SqliteFixture::fileHash(settingsFile());
    // Two empty hashes would also compare equal, so without this the check after the run could
    // prove nothing.
    QVERIFY(!storedSettings.isEmpty());
    const auto firefoxBefore = hashesBelow(firefox);
    const auto chromiumBefore = hashesBelow(chromium);
    const qint64 chromeBefore = sizeBelow(chrome);
    const StandInProcess running(u"firefox"_s);
    QVERIFY(running.isRunning());

    const TrimboRun run = TrimboProcess::run({u"--scheduled"_s});

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(u"Skipped Firefox: it is running\nStarting optimization\n"_s), qPrintable(run.out));
    // This counts profiles, not files: Chrome has the one profile Default, whose two databases
    // make the 2 in the record.
    QCOMPARE(run.out.count(u"Optimizing "_s), 1);
    QVERIFY(sizeBelow(chrome) < chromeBefore);
    QCOMPARE(hashesBelow(firefox), firefoxBefore);
    QCOMPARE(hashesBelow(chromium), chromiumBefore); // not ticked
    QCOMPARE(SqliteFixture::fileHash(settingsFile()), storedSettings);

    const auto record = LastRunRecord::load();
    QVERIFY(record);
    QCOMPARE(record->skippedPrograms, QStringList{u"Firefox"_s});
    QCOMPARE(record->filesCompacted, 2);
    QCOMPARE(record->exitCode, 0);
    QVERIFY(record->sizeAfter < record->sizeBefore);
    QVERIFY(record->start <= record->end);
}

// Only --scheduled keeps a record; a run by hand leaves the old one alone.
void TestBackgroundRun::storedSelectionWithoutRunningPrograms()
{
    storeSelection({u"Chromium"_s});

    const TrimboRun run = TrimboProcess::run({u"--scheduled"_s});
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(u"Starting optimization\n"_s), qPrintable(run.out));
    const QByteArray record = SqliteFixture::fileHash(LastRunRecord::getFilePath());
    QVERIFY(!record.isEmpty());
    QCOMPARE(LastRunRecord::load()->skippedPrograms, QStringList());

    QCOMPARE(TrimboProcess::run({u"--skip-running"_s, u"/Chrome:all"_s}).exitCode, 0);
    QCOMPARE(SqliteFixture::fileHash(LastRunRecord::getFilePath()), record);
}

void TestBackgroundRun::nothingStoredCompactsEveryProfile()
{
    const auto looseBefore = hashesBelow(u"Loose"_s);

    const TrimboRun run = TrimboProcess::run({u"--scheduled"_s});

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count(u"Optimizing "_s), 4); // Firefox twice, Chrome, Chromium
    QVERIFY2(run.out.contains(u"Total: optimized 8 files"_s), qPrintable(run.out));
    QCOMPARE(hashesBelow(u"Loose"_s), looseBefore); // never added, so never ticked
    // Reading the selection must not create the settings file or its folder.
    QVERIFY(!QFileInfo::exists(settingsFile()));
    QVERIFY(!QFileInfo::exists(home->configHome() + u"/quellix"_s));
}

// Unticking everything in the window is a choice, kept apart from never having chosen.
void TestBackgroundRun::nothingTickedCompactsNothing()
{
    storeSelection({});
    // Taken after storeSelection(), so the settings file is part of the comparison.
    const auto before = TrimboProcess::treeHashes(home->path());

    const TrimboRun run = TrimboProcess::run({u"--scheduled"_s});

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(run.out.count(u"Optimizing "_s), 0);
    auto after = TrimboProcess::treeHashes(home->path());
    // The run record is the one file the run may add.
    after.remove(u".local/state/trimbo/last-run.json"_s);
    QCOMPARE(after, before);
    QCOMPARE(LastRunRecord::load()->filesCompacted, 0);
}

// The refusal comes before any work: code 5, nothing on standard output, and no file in the home
// added or changed, the run record included.
void TestBackgroundRun::scheduledTakesNoProfiles()
{
    const auto before = TrimboProcess::treeHashes(home->path());
    const TrimboRun run = TrimboProcess::run({u"--scheduled"_s, u"/Chrome:all"_s});
    QCOMPARE(run.exitCode, 5);
    QCOMPARE(run.out, QString());
    QCOMPARE(run.err, u"Error: --scheduled compacts the profiles ticked in the window and takes no "
                      "profiles or /list\n"_s);
    QCOMPARE(TrimboProcess::treeHashes(home->path()), before);
}

// Rows are built before init() makes the home, so its path is not known yet; {home} stands for it
// until the test function fills it in.
void TestBackgroundRun::skipRunningWithArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("standIn");
    QTest::addColumn<QString>("skippedLine");
    QTest::addColumn<QString>("untouched");
    QTest::addColumn<QString>("compacted");

    QTest::addRow("a running program among two")
        << QStringList{u"--skip-running"_s, u"/Chrome:all"_s, u"/Firefox:all"_s} << u"firefox"_s
        << u"Skipped Firefox: it is running"_s << firefox << chrome;
    QTest::addRow("the switch after the profiles")
        << QStringList{u"/Chrome:all"_s, u"/Firefox:all"_s, u"--skip-running"_s} << u"chrome"_s
        << u"Skipped Chrome: it is running"_s << chrome << firefox;
    // Brave has no profile in this home: the name before the colon alone decides which running
    // program protects the folder.
    QTest::addRow("a folder guarded by the program named")
        << QStringList{u"--skip-running"_s, u"/Brave:{home}/Loose"_s, u"/Chromium:all"_s} << u"brave"_s
        << u"Skipped Brave: it is running"_s << u"Loose"_s << chromium;
}

void TestBackgroundRun::skipRunningWithArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, standIn);
    QFETCH(QString, skippedLine);
    QFETCH(QString, untouched);
    QFETCH(QString, compacted);
    for (QString& argument : arguments)
        argument.replace(u"{home}"_s, home->path());
    const auto untouchedBefore = hashesBelow(untouched);
    const qint64 compactedBefore = sizeBelow(compacted);
    const StandInProcess running(standIn);
    QVERIFY(running.isRunning());

    const TrimboRun run = TrimboProcess::run(arguments);

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.startsWith(skippedLine + u"\nStarting optimization\n"_s), qPrintable(run.out));
    QCOMPARE(hashesBelow(untouched), untouchedBefore);
    QVERIFY(sizeBelow(compacted) < compactedBefore);
    QVERIFY(!QFileInfo::exists(LastRunRecord::getFilePath()));

    // Without the switch the whole run is refused, as always.
    arguments.removeAll(u"--skip-running"_s);
    const TrimboRun refused = TrimboProcess::run(arguments);
    QCOMPARE(refused.exitCode, 1);
    QCOMPARE(refused.out, QString());
}

void TestBackgroundRun::lockEndsOnlyThatProgram_data()
{
    QTest::addColumn<QString>("jobs");
    QTest::addRow("one at a time") << u"--jobs=1"_s;
    QTest::addRow("four at once") << u"--jobs=4"_s;
}

// Firefox starts while the run goes: its profile's lock ends Firefox's part,
// and Chrome, named after it, is still compacted.
void TestBackgroundRun::lockEndsOnlyThatProgram()
{
    QFETCH(QString, jobs);
    const QString locked = path(firefox + u"/a.default-release/places.sqlite"_s);
    // Hashed before the lock is taken, and again only after its block has ended, because of the
    // rule on descriptors below.
    const QByteArray lockedBefore = SqliteFixture::fileHash(locked);
    const qint64 chromeBefore = sizeBelow(chrome);
    const auto workBefore = hashesBelow(firefox + u"/b.work"_s);

    TrimboRun run;
    {
        // No read of the file while the lock is held: closing any descriptor
        // of it would drop this process's POSIX locks.
        const SqliteFixture::ExclusiveLock lock(locked);
        QVERIFY(lock.isLocked());
        run = TrimboProcess::run({u"--skip-running"_s, jobs, u"/Firefox:all"_s, u"/Chrome:all"_s});
    }

    QCOMPARE(run.err, QString());
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains(u"places.sqlite...\nError: the file is locked, Firefox seems to be still running\n"_s),
             qPrintable(run.out));
    QVERIFY2(!run.out.contains(u"Operation not completed"_s), qPrintable(run.out));
    // Chrome comes after Firefox in the arguments, so this line shows that the lock did not end
    // the whole run.
    QVERIFY2(run.out.contains(u"\nOptimizing Chrome: Default\n"_s), qPrintable(run.out));
    QVERIFY(sizeBelow(chrome) < chromeBefore);
    QCOMPARE(SqliteFixture::fileHash(locked), lockedBefore);
    // With four jobs the second Firefox profile may be under way before the lock is met, so its
    // outcome is checked only for one job.
    if (jobs == "--jobs=1"_L1) {
        // In list order the second Firefox profile comes after the lock: it is left alone.
        QVERIFY2(!run.out.contains(u"Optimizing Firefox: work"_s), qPrintable(run.out));
        QCOMPARE(hashesBelow(firefox + u"/b.work"_s), workBefore);
    }
}

// Read back as the kernel keeps it, for this thread and for one it starts.
void TestBackgroundRun::backgroundPriority()
{
    // Reads the calling thread's own values, as Linux keeps both the nice value and the I/O
    // priority per thread. If the file can't be opened, -100 and -1 come back and the comparisons
    // fail.
    const auto readPriority = [] {
        QFile stat(u"/proc/self/task/%1/stat"_s.arg(::syscall(SYS_gettid)));
        if (!stat.open(QIODevice::ReadOnly))
            return std::pair<int, long>{-100, -1};
        // The fields after the command name, which is in parentheses and may hold blanks.
        const QByteArray text = stat.readAll();
        // Looking for the last parenthesis copes with a name that holds one itself. The first
        // field left is field 3, so index 16 is field 19.
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        const int nice = fields.value(16).toInt(); // field 19 of stat(5)
        constexpr int ioprioWhoProcess = 1;
        return std::pair<int, long>{nice, ::syscall(SYS_ioprio_get, ioprioWhoProcess, 0)};
    };
    // The class sits above the low 13 bits, so 3 << 13 is 24576. Shifting a value right and left
    // again by 13 clears the level within the class: 24583 becomes 24576.
    constexpr long idleClass = 3L << 13;

    // Nothing puts the priority back, so a test added after this one would run, and start
    // programs, at the lowered priority.
    QVERIFY(ProcessHelpers::setBackgroundPriority());
    const auto [nice, ioPriority] = readPriority();
    QCOMPARE(nice, 19);
    QCOMPARE(ioPriority >> 13 << 13, idleClass);

    // A new thread inherits both values from the one that starts it; join() makes sure the result
    // is written before it is read.
    std::pair<int, long> worker;
    std::thread([&worker, &readPriority] { worker = readPriority(); }).join();
    QCOMPARE(worker.first, 19);
    QCOMPARE(worker.second >> 13 << 13, idleClass);
}

QTEST_GUILESS_MAIN(TestBackgroundRun)

#include "tst_backgroundrun.moc"
