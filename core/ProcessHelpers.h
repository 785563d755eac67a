#pragma once

#include <QString>
#include <QStringList>

#include <functional>

/// Process and thread helpers shared by the application components. Child
/// processes get their arguments as a list, never through a shell.
class ProcessHelpers
{
public:
    ProcessHelpers() = delete;

    /// Runs the program, waiting up to timeoutMs (a program still running then
    /// is killed), and returns its standard output and error split at line
    /// feeds without empty lines. True when it ended in time with exit code 0.
    static bool startProcessAndWaitForFinished(const QString& program,
                                               const QStringList& arguments, QStringList& output,
                                               QStringList& errors, int timeoutMs);
    /// The same, discarding both outputs.
    static bool startProcessAndWaitForFinished(const QString& program,
                                               const QStringList& arguments, int timeoutMs);
    /// The program's standard output lines (waiting up to 30 s), without empty lines.
    static QStringList readCommandOutput(const QString& program, const QStringList& arguments);

    /// Runs the function later on the application's main thread.
    static void dispatchToMainThread(std::function<void()> function);
    static bool isInMainThread();
    /// Names the calling thread for debuggers and crash reports. The system
    /// may keep only a prefix of the name (15 bytes on Linux).
    static void setCurrentThreadDescription(const QString& name);
    /// Lowers the calling thread, and every thread it starts from now on, to
    /// the lowest CPU priority and the idle I/O class, for work that must not
    /// slow the user down. False when the system refused either.
    static bool setBackgroundPriority();
};
