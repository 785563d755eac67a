/*
 * Matches the executables of running processes against each program's process names, ignoring case
 * and reporting a program once.
 */
#include "browsers/RunningPrograms.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

QStringList RunningPrograms::findRunning(const std::vector<Program>& programs)
{
    QStringList running;
    if (programs.empty())
        return running;
    for (const auto& executable : getRunningExecutables()) {
        // Only the main executable counts: "Google Chrome Helper" must not match "Google Chrome".
        const auto baseName = QFileInfo(executable).completeBaseName();
        if (baseName.isEmpty())
            continue;
        // The loop does not stop at a match, because programs may share a process name and each of
        // them must be reported.
        for (const auto& program : programs) {
            if (!running.contains(program.name)
                && program.processNames.contains(baseName, Qt::CaseInsensitive))
                running.append(program.name);
        }
    }
    return running;
}
