#include "browsers/RunningPrograms.h"

#include <QFileInfo>
#include <QSet>

using namespace Qt::StringLiterals;

QStringList RunningPrograms::findRunning(const std::vector<Program>& programs)
{
    QStringList running;
    if (programs.empty())
        return running;
    // Only the main executable counts: "Google Chrome Helper" must not match "Google Chrome".
    QSet<QString> baseNames;
    for (const auto& executable : getRunningExecutables()) {
        const auto baseName = QFileInfo(executable).completeBaseName();
        if (!baseName.isEmpty())
            baseNames.insert(baseName.toCaseFolded());
    }
    // In the caller's order, not the process list's: the message then reads the
    // same whichever program happened to start first.
    for (const auto& program : programs) {
        if (running.contains(program.name))
            continue;
        for (const auto& processName : program.processNames) {
            if (baseNames.contains(processName.toCaseFolded())) {
                running.append(program.name);
                break;
            }
        }
    }
    return running;
}
