#include "app/CommandLine.h"

#include "app/CompactionTally.h"
#include "app/ConsoleOutput.h"
#include "app/JsonOutput.h"
#include "app/LastRunRecord.h"
#include "app/MinimumGain.h"
#include "app/Optimizer.h"
#include "app/ProfileEstimate.h"
#include "app/RunLock.h"
#include "app/TerminationSignals.h"
#include "app/TrimboApp.h"
#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "browsers/MacFullDiskAccess.h"
#include "browsers/RunningPrograms.h"
#include "core/AppSettings.h"
#include "core/ProcessHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileInfo>
#include <QJsonArray>
#include <QThreadPool>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// 2: finished, but some databases could not be compacted.
enum ExitCode { ExitOk = 0, ExitRefused = 1, ExitIncomplete = 2, ExitCancelled = 3, ExitNoProfiles = 5 };

// macOS may add an argument such as -psn_0_12345 when it starts an application from the Finder;
// the number varies, so only the prefix is compared.
bool isProcessSerialNumber(const QString& argument)
{
    return argument.startsWith(u"-psn"_s);
}

// Qt's own options, taken by QApplication; "-style fusion" and the like belong
// to the window, so they must not switch Trimbo to the console mode.
bool isQtOption(const QString& argument, bool& takesValue)
{
    static const QStringList withValue{
        u"-platform"_s, u"-platformpluginpath"_s, u"-platformtheme"_s, u"-plugin"_s,
        u"-qmljsdebugger"_s, u"-qwindowgeometry"_s, u"-qwindowicon"_s, u"-qwindowtitle"_s,
        u"-session"_s, u"-display"_s, u"-geometry"_s, u"-title"_s, u"-name"_s, u"-style"_s,
        u"-stylesheet"_s, u"-dialogs"_s, u"-fontengine"_s};
    static const QStringList flags{u"-reverse"_s, u"-widgetcount"_s, u"-nograb"_s,
                                   u"-dograb"_s, u"-sync"_s, u"-testability"_s};
    // Qt accepts "--style" for "-style", and "-style=fusion" in one argument.
    QString option = argument.startsWith(u"--"_s) ? argument.mid(1) : argument;
    // For "-style=fusion" equals is 6 and the part before it is "-style", so the value is already
    // consumed and the next argument must be examined on its own. The test for > 0 also covers -1,
    // an argument without an equals sign.
    const auto equals = option.indexOf(u'=');
    if (equals > 0 && withValue.contains(option.left(equals))) {
        takesValue = false;
        return true;
    }
    // An argument in neither list leaves takesValue false, so the caller skips nothing after it.
    takesValue = withValue.contains(option);
    return takesValue || flags.contains(option);
}

bool isHelpSwitch(const QString& argument)
{
    return argument == u"/?"_s || argument == u"-h"_s || argument == u"--help"_s
        || argument == u"/help"_s;
}

bool isListSwitch(const QString& argument)
{
    return argument == u"/list"_s || argument == u"-list"_s || argument == u"--list"_s;
}

bool isJobsOption(const QString& argument)
{
    // A bare "--jobs" counts as the option too, so that it is reported as an invalid value instead
    // of being looked up as a profile.
    return argument == u"--jobs"_s || argument.startsWith(u"--jobs="_s);
}

// More would only make the VACUUMs wait for the disk and for each other.
constexpr int maxJobCount = 64;

/// The N of "--jobs=N", a whole number from 1 to maxJobCount; 0 when it is none.
int parseJobCount(const QString& argument)
{
    bool ok = false;
    // sizeof counts the terminating zero, so the offset is 8 - 1 = 7 and "--jobs=4" leaves "4". A
    // bare "--jobs" leaves an empty text, which toInt() rejects through ok, as it does a number
    // too large for an int.
    const int count = argument.mid(qsizetype(sizeof("--jobs=")) - 1).toInt(&ok);
    // 0 can stand for failure because it lies below the accepted range: "--jobs=0", "--jobs=65"
    // and "--jobs=abc" all give 0.
    return argument.startsWith(u"--jobs="_s) && ok && count >= 1 && count <= maxJobCount ? count : 0;
}

QString bannerLine()
{
    return TrimboApp::applicationDisplayName() + u' ' + TrimboApp::versionString();
}

QStringList findRunningPrograms(const BrowsersList& list)
{
    return RunningPrograms::findRunning(list.getProgramsToCheck(list.getAllProfiles()));
}

void printProfileLines(BrowserProfile& profile, const ProfileEstimate& estimate, const QString& marker)
{
    const QString counts = u"%1 databases, %2"_s.arg(
        QString::number(profile.getDatabaseFiles().size()).rightJustified(3),
        Optimizer::formatSize(profile.getListedSize()));
    ConsoleOutput::writeLine(u"    "_s + profile.name.leftJustified(24) + counts + estimate.formatWinPart() + marker);
    ConsoleOutput::writeLine(u"        "_s + QDir::toNativeSeparators(profile.path));
    for (const QString& name : profile.getUnreachableFiles())
        ConsoleOutput::writeLine(u"        skipped: %1, its name is not valid UTF-8"_s.arg(name));
}

} // namespace

CommandLine::CommandLine()
    : CommandLine(QCoreApplication::arguments())
{
}

CommandLine::CommandLine(const QStringList& arguments)
{
    for (const QString& argument : arguments.mid(1)) {
        if (isProcessSerialNumber(argument))
            continue;
        if (isHelpSwitch(argument))
            helpRequested = true;
        else if (isListSwitch(argument))
            listRequested = true;
        else if (argument == u"--scheduled"_s)
            scheduledRequested = true;
        else if (argument == u"--skip-running"_s)
            skipRunning = true;
        else if (argument == u"--json"_s)
            jsonRequested = true;
        else if (argument == u"--min-gain"_s || argument.startsWith(u"--min-gain="_s)) {
            const QString value = argument.mid(qsizetype(sizeof("--min-gain=")) - 1);
            const auto gain = MinimumGain::parse(value);
            // An empty value is a slip, not a wish for the default rule.
            if (gain && argument.contains(u'=') && !value.trimmed().isEmpty()) {
                minimumGain = *gain;
                minimumGainGiven = true;
            }
            else if (minGainError.isEmpty())
                minGainError = argument;
        }
        else if (isJobsOption(argument)) {
            // The first bad value is the one reported; a later good one does not hide it.
            const int count = parseJobCount(argument);
            if (count > 0)
                jobCount = count;
            else if (jobsError.isEmpty())
                jobsError = argument;
        }
        else
            profileArguments.append(argument);
        commandLineMode = true;
    }
}

bool CommandLine::checkIsCommandLineMode(const QStringList& arguments)
{
    // The extra step jumps over the value of a Qt option: with "-style fusion /list", i goes from
    // 1 to 3 and "/list" decides. An option at the very end steps past the size, which just ends
    // the loop.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        bool takesValue = false;
        if (isQtOption(arguments.at(i), takesValue))
            i += takesValue ? 1 : 0;
        else if (!isProcessSerialNumber(arguments.at(i)))
            return true;
    }
    return false;
}

int CommandLine::exec()
{
    // The command line writes no file of its own, not even the settings.
    if (auto* const app = TrimboApp::instance(); app && app->settings())
        app->settings()->setReadOnly(true);
    // A reader that stops early (trimbo /list | head -n1) shows up as a failed write.
    TerminationSignals::ignoreBrokenPipe();
    // Before any worker thread exists: threads take their priority from the one that starts them.
    if (scheduledRequested)
        ProcessHelpers::setBackgroundPriority();
    const int result = run();
    if (jsonRequested && !helpRequested) {
        jsonDocument.insert(u"trimbo"_s, TrimboApp::versionString());
        jsonDocument.insert(u"errors"_s, QJsonArray::fromStringList(jsonErrors));
        jsonDocument.insert(u"exitCode"_s, result);
        ConsoleOutput::writeRaw(JsonOutput::toBytes(jsonDocument));
    }
    return result;
}

void CommandLine::writeError(const QString& text)
{
    ConsoleOutput::writeError(text);
    jsonErrors.append(text);
}

int CommandLine::run()
{
    // Nothing is looked at or touched on a mistyped option.
    if (!jobsError.isEmpty() && !helpRequested) {
        writeError(u"Error: invalid value in %1, give the number of files to compact at once, "
                   u"from 1 to %2"_s.arg(jobsError).arg(maxJobCount));
        return ExitNoProfiles;
    }
    if (!minGainError.isEmpty() && !helpRequested) {
        writeError(u"Error: invalid value in %1, give the least a database must win to be compacted, "
                   u"a size such as 500kB or 2MB or a share of the file such as 5%, 0 compacts every "
                   u"database"_s.arg(minGainError));
        return ExitNoProfiles;
    }
    const bool nothingAsked = profileArguments.isEmpty() && !listRequested && !scheduledRequested;
    if (helpRequested || (nothingAsked && !jsonRequested && !skipRunning)) {
        printUsage();
        return ExitOk;
    }
    if (scheduledRequested && (listRequested || !profileArguments.isEmpty())) {
        writeError(u"Error: --scheduled compacts the profiles ticked in the window and takes "
                   u"no profiles or /list"_s);
        return ExitNoProfiles;
    }
    if (!MacFullDiskAccess::checkIsGranted()) {
        writeError(
            u"Error: Trimbo needs Full Disk Access on macOS, allow it in System Settings > "
            u"Privacy & Security > Full Disk Access for the app that runs Trimbo, such as Terminal"_s);
        return ExitRefused;
    }

    TrimboApp* app = TrimboApp::instance();
    BrowsersList* list = app->browsersList();
    list->populate();
    list->restoreFromSettings(app->settings());

    if (listRequested) {
        // Each file is estimated while the listing has it open.
        list->prefetchDatabaseFiles(SqliteDatabase::ListingDetail::Estimates);
        if (jsonRequested)
            jsonDocument = JsonOutput::makeProfilesList(*list, findRunningPrograms(*list));
        else
            printProfilesList();
        return ExitOk;
    }

    // The profiles ticked in the window, as the stored selection has them.
    ProfileSelection selection =
        scheduledRequested ? ProfileSelection{list->getSelectedProfiles(), {}, {}} : resolveProfileArguments(*list);
    // A background run with nothing ticked has nothing to do, which is no error.
    if (selection.profiles.empty() && !scheduledRequested) {
        writeError(u"Error: no profiles to optimize, run trimbo --help to see its "
                   u"command line help"_s);
        return ExitNoProfiles;
    }
    return runJob(*list, std::move(selection));
}

int CommandLine::runJob(BrowsersList& list, ProfileSelection selection)
{
    const QDateTime start = QDateTime::currentDateTime();
    QStringList running;
    if (scheduledRequested || skipRunning) {
        running = leaveOutRunning(list, selection);
        for (const QString& name : running) {
            if (checkWritesText())
                ConsoleOutput::writeLine(u"Skipped %1: it is running"_s.arg(name));
        }
    } else {
        // Nothing is touched while a program that owns one of the profiles runs.
        running = RunningPrograms::findRunning(
            list.getProgramsToCheck(selection.profiles, selection.namedPrograms));
        if (!running.isEmpty()) {
            writeError(u"Error: %1 still running, please close it first"_s.arg(running.join(u", "_s)));
            return ExitRefused;
        }
    }

    // One compaction at a time: a second one would find the first one's files
    // locked and blame the browser.
    RunLock runLock;
    if (runLock.tryAcquire(QFileInfo(TrimboApp::instance()->settings()->getFileName()).path())
        == RunLock::Result::HeldByAnother) {
        writeError(u"Error: another Trimbo is compacting, try again when it has finished"_s);
        return ExitRefused;
    }

    JobReport report;
    const int result = runOptimizer(selection.profiles, report);
    if (jsonRequested) {
        jsonDocument = JsonOutput::makeRunReport(report);
        jsonDocument.insert(u"skippedPrograms"_s,
                            JsonOutput::makeSkippedPrograms(running, report.lockedPrograms));
    }
    if (scheduledRequested)
        saveLastRun(start, report, running, result);
    return result;
}

QStringList CommandLine::leaveOutRunning(const BrowsersList& list, ProfileSelection& selection)
{
    const auto programs = list.getProgramsToCheck(selection.profiles, selection.namedPrograms);
    const QStringList running = RunningPrograms::findRunning(programs);
    if (running.isEmpty())
        return running;
    std::erase_if(selection.profiles, [&](BrowserProfile* profile) {
        const auto named = selection.namedBy.find(profile);
        const auto guards = list.getProgramsToCheck(
            {profile},
            named == selection.namedBy.end() ? std::vector<const Browser*>{} : named->second);
        return std::any_of(guards.cbegin(), guards.cend(),
                           [&running](const auto& program) { return running.contains(program.name); });
    });
    return running;
}

void CommandLine::saveLastRun(const QDateTime& start, const JobReport& report,
                              const QStringList& running, int exitCode)
{
    LastRunRecord record;
    record.start = start;
    record.end = QDateTime::currentDateTime();
    // What the total line said: the window must not call won what the run did not.
    const CompactionTally total = CompactionTally::of(report);
    record.filesCompacted = int(total.compacted);
    record.filesSkipped = int(total.files - total.compacted);
    record.sizeBefore = total.sizeBefore;
    record.sizeAfter = total.sizeNow;
    record.skippedPrograms = running;
    for (const QString& name : report.lockedPrograms) {
        if (!record.skippedPrograms.contains(name))
            record.skippedPrograms.append(name);
    }
    record.exitCode = exitCode;
    record.save();
}

CommandLine::ProfileSelection CommandLine::resolveProfileArguments(const BrowsersList& list)
{
    ProfileSelection selection;
    for (const QString& argument : profileArguments) {
        QString error;
        const std::vector<BrowserProfile*> found = list.findProfilesByArgument(argument, error);
        if (!error.isEmpty())
            writeError(error);
        if (found.empty())
            continue;
        // A folder may show no family marker at all: the program the user named guards it.
        const Browser* const named = list.findBrowserOfArgument(argument);
        selection.namedPrograms.push_back(named);
        // A profile named twice, or by name and by "all", is compacted once, at its first place.
        for (BrowserProfile* profile : found) {
            selection.namedBy[profile].push_back(named);
            if (std::find(selection.profiles.cbegin(), selection.profiles.cend(), profile)
                == selection.profiles.cend())
                selection.profiles.push_back(profile);
        }
    }
    return selection;
}

MinimumGain CommandLine::getMinimumGain() const
{
    // The weekly run does what the window would: its threshold comes from the preferences.
    if (scheduledRequested && !minimumGainGiven) {
        if (auto* const app = TrimboApp::instance(); app && app->settings())
            return MinimumGain::fromSettings(*app->settings());
    }
    return minimumGain;
}

int CommandLine::runOptimizer(const std::vector<BrowserProfile*>& profiles, JobReport& report) const
{
    Optimizer optimizer;
    optimizer.setJobCount(jobCount);
    optimizer.setMinimumGain(getMinimumGain());
    optimizer.setLockEndsOwnerOnly(scheduledRequested || skipRunning);
    // The pool would otherwise hold back what the user asked to run at once.
    QThreadPool* const pool = QThreadPool::globalInstance();
    pool->setMaxThreadCount(std::max(pool->maxThreadCount(), jobCount));
    QEventLoop loop;
    int result = ExitOk;
    // Ctrl+C, SIGTERM or a hangup stops the running VACUUM cleanly instead of killing the process.
    TerminationSignals interrupts(&optimizer, [&optimizer] { optimizer.requestCancel(); });
    // Nobody reads the report any more: stop as if cancelled.
    if (checkWritesText())
        QObject::connect(&optimizer, &Optimizer::logLine, &optimizer,
                         [&optimizer](const QString& text, bool) {
                             if (!ConsoleOutput::writeLine(text))
                                 optimizer.requestCancel();
                         });
    QObject::connect(&optimizer, &Optimizer::finished, &optimizer,
                     [&result, &loop, &optimizer, &interrupts](bool cancelled, bool fatalError) {
                         // The last line is out: a signal from now on must not turn
                         // its outcome into another exit code, or kill the process.
                         interrupts.ignoreFromNow();
                         if (cancelled)
                             result = ExitCancelled;
                         else if (fatalError)
                             result = ExitRefused;
                         else if (optimizer.getFailedCount() > 0)
                             result = ExitIncomplete;
                         loop.quit();
                     });
    optimizer.start(profiles);
    loop.exec();
    optimizer.waitForFinished();
    report = optimizer.getReport();
    return result;
}

QString CommandLine::getUsageText()
{
    return u"Trimbo command line parameters:\n"
           u"\n"
           u"/<program>:<profile>  optimize a certain profile. The profile name is the one\n"
           u"                      shown in the Trimbo profiles tree. Use the keyword\n"
           u"                      all to mean every profile of that program\n"
           u"\n"
           u"/<program>:<path>     optimize a profile located at <path>, for portable\n"
           u"                      versions of the supported programs\n"
           u"\n"
           u"Several profiles can be given at once. The related programs must not be\n"
           u"running, otherwise their databases are locked and nothing is optimized.\n"
           u"\n"
           u"/list                 list the programs and profiles found on this computer\n"
           u"                      without changing anything\n"
           u"\n"
           u"--jobs=N              compact up to N databases at once (1 to 64), 1 means\n"
           u"                      one after another. The default is the number of\n"
           u"                      cores, at most 4, and 1 on a rotational hard disk\n"
           u"\n"
           u"--min-gain=SIZE       compact only databases with at least SIZE to win\n"
           u"                      (500kB, 2MB, or 5% of the file); 0 compacts every\n"
           u"                      one. The default leaves alone those with under 2 %\n"
           u"                      and 1 MB to win and their pages in order\n"
           u"\n"
           u"--skip-running        leave out the profiles of running programs instead\n"
           u"                      of refusing the whole run\n"
           u"\n"
           u"--scheduled           compact the profiles ticked in the Trimbo window at\n"
           u"                      idle priority, leaving out running programs: what\n"
           u"                      the weekly background run does\n"
           u"\n"
           u"--json                print one JSON document instead of the text, for\n"
           u"                      /list and for runs\n"
           u"\n"
           u"Examples:\n"
           u"\n"
           u"  trimbo /list\n"
           u"  trimbo /Firefox:all\n"
           u"  trimbo /Chrome:Default /Firefox:default-release\n"
           u"  trimbo \"/Firefox:/media/usb/PortableFirefox/profile\"\n"_s;
}

void CommandLine::printUsage()
{
    // In one write: a reader that takes only the first line (head -n1) still gets it whole.
    ConsoleOutput::writeText(bannerLine() + u"\n\n"_s + getUsageText());
}

void CommandLine::printProfilesList()
{
    const BrowsersList* list = TrimboApp::instance()->browsersList();
    ConsoleOutput::writeLine(bannerLine());
    ConsoleOutput::writeLine({});

    const std::vector<Browser*> browsers = list->getBrowsersWithProfiles();
    // What a run would win, read from the files before the lines go out.
    std::vector<BrowserProfile*> listed;
    for (const Browser* browser : browsers) {
        for (const auto& profile : browser->getProfiles())
            listed.push_back(profile.get());
    }
    for (const auto& profile : list->getCustomProfiles())
        listed.push_back(profile.get());
    const std::vector<ProfileEstimate> estimates = ProfileEstimate::ofProfiles(listed, MinimumGain());
    std::size_t next = 0;
    ProfileEstimate total;
    for (const auto& estimate : estimates)
        total.add(estimate);

    if (browsers.empty()) {
        ConsoleOutput::writeLine(u"No supported programs found on this computer."_s);
        if (!list->getCustomProfiles().empty())
            ConsoleOutput::writeLine({});
    } else {
        const QStringList running = findRunningPrograms(*list);
        for (const Browser* browser : browsers) {
            const QString name = browser->getName();
            ConsoleOutput::writeLine(running.contains(name) ? name + u"  (running)"_s : name);
            for (const auto& profile : browser->getProfiles())
                printProfileLines(*profile, estimates.at(next++), {});
            ConsoleOutput::writeLine({});
        }
    }

    // Folders added by hand belong to no program; they get a group of their own.
    if (!list->getCustomProfiles().empty()) {
        ConsoleOutput::writeLine(u"Custom profiles"_s);
        for (const auto& profile : list->getCustomProfiles())
            printProfileLines(*profile, estimates.at(next++), u"  (custom)"_s);
        ConsoleOutput::writeLine({});
    }
    if (!listed.empty())
        ConsoleOutput::writeLine(u"Total: %1 databases, %2"_s.arg(total.databases).arg(Optimizer::formatSize(total.size))
                                 + total.formatWinPart());
}
