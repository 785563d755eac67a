#pragma once

#include <QDateTime>
#include <QJsonObject>
#include "app/MinimumGain.h"

#include <QString>
#include <QStringList>

#include <map>
#include <vector>

class Browser;
class BrowserProfile;
class BrowsersList;
struct JobReport;

/// The console mode: parses the process arguments once and runs the usage
/// text, the profile list or a compaction of the named profiles.
class CommandLine
{
public:
    /// Parses QCoreApplication::arguments().
    CommandLine();
    explicit CommandLine(const QStringList& arguments);

    /// Whether these arguments (program path first) ask for the console mode:
    /// at least one argument that is not a "-psn" process serial number.
    /// main() asks before the application object exists.
    static bool checkIsCommandLineMode(const QStringList& arguments);

    bool isCommandLineMode() const { return commandLineMode; }

    /// Runs the mode to completion on the main thread; the result is the exit code.
    int exec();

    static QString getUsageText();
    static void printUsage();
    static void printProfilesList();

private:
    /// The profiles the arguments name, in order, and the programs they name.
    struct ProfileSelection
    {
        std::vector<BrowserProfile*> profiles;
        std::vector<const Browser*> namedPrograms;
        /// The programs whose arguments named each profile.
        std::map<const BrowserProfile*, std::vector<const Browser*>> namedBy;
    };

    int run();
    int runJob(BrowsersList& list, ProfileSelection selection);
    ProfileSelection resolveProfileArguments(const BrowsersList& list);
    /// Takes the profiles of running programs out of the selection; the
    /// names of those programs, in the registry's order.
    static QStringList leaveOutRunning(const BrowsersList& list, ProfileSelection& selection);
    /// --min-gain's value; for the weekly run without one, the window's preference.
    MinimumGain getMinimumGain() const;
    int runOptimizer(const std::vector<BrowserProfile*>& profiles, JobReport& report) const;
    /// The record of a background run, for the window.
    static void saveLastRun(const QDateTime& start, const JobReport& report,
                            const QStringList& running, int exitCode);
    /// An error line on standard error, and in the JSON document.
    void writeError(const QString& text);
    bool checkWritesText() const { return !jsonRequested; }

    QStringList profileArguments;
    bool commandLineMode = false;
    bool helpRequested = false;
    bool listRequested = false;
    /// --scheduled: the stored selection, at idle priority, skipping what runs.
    bool scheduledRequested = false;
    /// --skip-running: a running program's profiles are left out, not the whole run.
    bool skipRunning = false;
    /// --json: one JSON document on standard output instead of the text.
    bool jsonRequested = false;
    QJsonObject jsonDocument;
    QStringList jsonErrors;
    /// From --jobs=N: 0 lets the Optimizer choose; jobsError holds the bad argument.
    int jobCount = 0;
    QString jobsError;
    /// From --min-gain=SIZE; minGainError holds the bad argument.
    MinimumGain minimumGain;
    bool minimumGainGiven = false;
    QString minGainError;
};
