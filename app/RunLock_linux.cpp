#include "app/RunLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

QString RunLock::findUserRuntimeFolder(const QString& root)
{
    // The folder the system makes for each logged-in user, as $XDG_RUNTIME_DIR
    // names it; one that someone else could write to or swap is not trusted.
    const QString folder = root + u'/' + QString::number(::geteuid());
    struct stat status {};
    if (::lstat(QFile::encodeName(folder).constData(), &status) != 0 || !S_ISDIR(status.st_mode)
        || status.st_uid != ::geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return {};
    return folder;
}

RunLock::Result RunLock::tryAcquire(const QString& settingsFolder)
{
    if (fd >= 0)
        return Result::Acquired;
    const QString path = getLockFilePath(settingsFolder);
    QDir().mkpath(QFileInfo(path).path());
    // Only a regular file of our own is locked: never through a link, never a
    // FIFO or a device that someone put under the name.
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(nativePath.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return Result::Unavailable;
    const int opened = ::open(nativePath.constData(),
                              O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0600);
    if (opened < 0)
        return Result::Unavailable;
    if (::fstat(opened, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(opened);
        return Result::Unavailable;
    }
    int locked = 0;
    do
        locked = ::flock(opened, LOCK_EX | LOCK_NB);
    while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool held = errno == EWOULDBLOCK;
        ::close(opened);
        return held ? Result::HeldByAnother : Result::Unavailable;
    }
    fd = opened;
    return Result::Acquired;
}

void RunLock::release()
{
    if (fd < 0)
        return;
    // Closing drops the lock; the file stays for the next run.
    ::close(fd);
    fd = -1;
}
