#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class Browser;
class BrowserProfile;
class BrowsersList;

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
    };

    int run() const;
    ProfileSelection resolveProfileArguments(const BrowsersList& list) const;
    int runOptimizer(const std::vector<BrowserProfile*>& profiles) const;

    QStringList profileArguments;
    bool commandLineMode = false;
    bool helpRequested = false;
    bool listRequested = false;
    /// From --jobs=N: 0 lets the Optimizer choose; jobsError holds the bad argument.
    int jobCount = 0;
    QString jobsError;
};
