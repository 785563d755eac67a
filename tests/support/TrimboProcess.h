#pragma once

#include <QByteArray>
#include <QMap>
#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

/// What one run of the built trimbo binary left: exit code (-1 after a crash) and output.
struct TrimboRun
{
    int exitCode = -1;
    QString out;
    QString err;
};

/// Runs the built binary (TRIMBO_BINARY) as the command-line tests need it.
class TrimboProcess
{
public:
    TrimboProcess() = delete;

    static QString binary();
    /// The test's environment without a display or a chosen Qt platform, as
    /// over SSH: the console mode must manage by itself.
    static QProcessEnvironment consoleEnvironment();
    static TrimboRun run(const QStringList& arguments,
                         const QProcessEnvironment& environment = consoleEnvironment(),
                         const QString& workingDirectory = {});
    /// run() as another user (the tests run as root), through setpriv.
    static TrimboRun runAs(int userId, const QStringList& arguments);
    /// Whether the process has the file open now (through /proc); with
    /// forWriting, open for writing.
    static bool checkProcessHasOpen(qint64 pid, const QString& file, bool forWriting = false);
    /// Waits (up to 40 s) until the running process compacts the file: it holds
    /// the database open for the whole check and VACUUM, while listing opens it
    /// only for a moment. False when that was not seen.
    static bool waitForCompactionOf(const QProcess& process, const QString& file);
    /// Hashes of every file below a folder, by path relative to it, leaving out
    /// Trimbo's own settings and run lock.
    static QMap<QString, QByteArray> treeHashes(const QString& folder);
};

/// A stand-in for a running program: a copy of sleep under the program's
/// executable name, started for the object's life. With a user id (tests run
/// as root) it runs as that user.
class StandInProcess
{
public:
    explicit StandInProcess(const QString& executableName, int userId = -1);
    ~StandInProcess();

    StandInProcess(const StandInProcess&) = delete;
    StandInProcess& operator=(const StandInProcess&) = delete;

    bool isRunning() const { return process.state() == QProcess::Running; }

private:
    QTemporaryDir folder;
    QProcess process;
};
