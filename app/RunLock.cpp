/*
 * Chooses where the lock files lie, and gives the locks back on destruction. The second path
 * builds on the first, so both calls need the same arguments.
 */
#include "app/RunLock.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

QString RunLock::getLockFilePath(const QString& settingsFolder, const QString& systemRuntimeRoot)
{
    // The XDG rules: only an absolute path counts.
    QString folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // An unset variable reads as empty, which is not absolute, and so takes the fallback too.
    if (!QDir::isAbsolutePath(folder) || !QFileInfo(folder).isDir())
        folder = findUserRuntimeFolder(systemRuntimeRoot);
    return (folder.isEmpty() ? settingsFolder : folder) + u"/trimbo-compacting.lock"_s;
}

QStringList RunLock::getLockFilePaths(const QString& settingsFolder, const QString& systemRuntimeRoot)
{
    const QString first = getLockFilePath(settingsFolder, systemRuntimeRoot);
    const QString beside = settingsFolder + u"/trimbo-compacting.lock"_s;
    return first == beside ? QStringList{first} : QStringList{first, beside};
}

RunLock::~RunLock()
{
    release();
}
