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

RunLock::Result RunLock::tryAcquire(const QString& settingsFolder, const QString& systemRuntimeRoot)
{
    if (!fds.empty())
        return Result::Acquired;
    // In a fixed order, and all given back when one is held elsewhere: two
    // runs never go on at once, whatever locks their environments lead to.
    // Only the first is made where it is missing: a run that has a runtime
    // folder writes nothing beside the settings (nor, run as root, leaves a
    // file of root's in the user's home), and a run without one has made the
    // file there for those that come after it.
    const QStringList paths = getLockFilePaths(settingsFolder, systemRuntimeRoot);
    for (const QString& path : paths) {
        if (lockFile(path, path == paths.first()) == Result::HeldByAnother) {
            release();
            return Result::HeldByAnother;
        }
    }
    return fds.empty() ? Result::Unavailable : Result::Acquired;
}

bool RunLock::checkHoldsFile(const struct stat& file) const
{
    for (const int held : fds) {
        struct stat status {};
        if (::fstat(held, &status) == 0 && status.st_dev == file.st_dev && status.st_ino == file.st_ino)
            return true;
    }
    return false;
}

RunLock::Result RunLock::lockFile(const QString& path, bool create)
{
    if (create)
        QDir().mkpath(QFileInfo(path).path());
    // Only a regular file of our own is locked: never through a link, never a
    // FIFO or a device that someone put under the name.
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat status {};
    if (::lstat(nativePath.constData(), &status) == 0 && !S_ISREG(status.st_mode))
        return Result::Unavailable;
    const int opened = ::open(nativePath.constData(),
                              O_RDWR | (create ? O_CREAT : 0) | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC,
                              0600);
    if (opened < 0)
        return Result::Unavailable;
    if (::fstat(opened, &status) != 0 || !S_ISREG(status.st_mode)) {
        ::close(opened);
        return Result::Unavailable;
    }
    // Both names may lead to one file, whose second lock our first would refuse.
    if (checkHoldsFile(status)) {
        ::close(opened);
        return Result::Acquired;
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
    fds.push_back(opened);
    return Result::Acquired;
}

void RunLock::release()
{
    // Closing drops the locks; the files stay for the next run.
    for (const int held : fds)
        ::close(held);
    fds.clear();
}
