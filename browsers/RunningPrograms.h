#pragma once

#include <QString>
#include <QStringList>

#include <vector>

/// Which programs are running, from the system's process list.
class RunningPrograms
{
public:
    RunningPrograms() = delete;

    struct Program
    {
        QString name;             ///< reported when the program runs
        QStringList processNames; ///< executable base names that identify it
    };

    /// Full executable path of every process that runs as the user whose
    /// profiles are read (see the platform file), in process order.
    static QStringList getRunningExecutables();
    /// The names of the programs with at least one running process, each once, in
    /// the order of `programs`; the process list is not read for an empty input.
    static QStringList findRunning(const std::vector<Program>& programs);

    /// A program's process names on this platform: its own names followed by
    /// the platform's extra names, duplicates (ignoring case) dropped.
    static QStringList platformProcessNames(const QStringList& ownNames,
                                            const QStringList& platformNames);
};
