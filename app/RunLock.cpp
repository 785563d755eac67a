#include "app/RunLock.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

QString RunLock::getLockFilePath(const QString& settingsFolder)
{
    // The XDG rules: only an absolute path counts.
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    const bool useRuntimeDir = QDir::isAbsolutePath(runtimeDir) && QFileInfo(runtimeDir).isDir();
    return (useRuntimeDir ? runtimeDir : settingsFolder) + u"/trimbo-compacting.lock"_s;
}

RunLock::~RunLock()
{
    release();
}
