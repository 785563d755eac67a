#include "core/FileSystemHelpers.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QUrl>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

timespec toTimespec(const QDateTime& time)
{
    timespec value{};
    value.tv_sec = static_cast<time_t>(time.toSecsSinceEpoch());
    return value;
}

} // namespace

bool FileSystemHelpers::setFileTimes(const QString& path, const QDateTime& accessed,
                                     const QDateTime& modified)
{
    const timespec times[2] = {toTimespec(accessed), toTimespec(modified)};
    return ::utimensat(AT_FDCWD, QFile::encodeName(path).constData(), times, 0) == 0;
}

// The freedesktop file-manager interface selects the item in a window of the
// user's file manager; without a file manager on the session bus, the item's
// folder opens instead.
void FileSystemHelpers::showItemInFileManager(const QString& path)
{
    const QString folder = QFileInfo(path).absolutePath();
    auto bus = QDBusConnection::sessionBus();
    auto* const app = QCoreApplication::instance();
    if (!bus.isConnected() || app == nullptr) {
        openFolder(folder);
        return;
    }
    auto message = QDBusMessage::createMethodCall(
        u"org.freedesktop.FileManager1"_s, u"/org/freedesktop/FileManager1"_s,
        u"org.freedesktop.FileManager1"_s, u"ShowItems"_s);
    message << QStringList{QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded)} << QString();
    // Asynchronous: a file manager started on demand may take a while, and
    // the window must not freeze meanwhile.
    auto* const watcher = new QDBusPendingCallWatcher(bus.asyncCall(message), app);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, app, [watcher, folder] {
        if (watcher->isError())
            openFolder(folder);
        watcher->deleteLater();
    });
}

QString FileSystemHelpers::getCurrentAppBundlePath()
{
    // The kernel's link to the running executable: no application object
    // needed, and its folder is still right after an update replaced the
    // file (the link then reads "... (deleted)" and no longer resolves).
    const QString executable = QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
    // Never "/" for an unknown executable: the installer replaces what this names.
    if (executable.isEmpty())
        return {};
    return QDir::cleanPath(QFileInfo(executable).absolutePath() + u"/.."_s);
}

bool FileSystemHelpers::swapItemsAtomically(const QString& pathA, const QString& pathB)
{
    return ::renameat2(AT_FDCWD, QFile::encodeName(pathA).constData(), AT_FDCWD,
                       QFile::encodeName(pathB).constData(), RENAME_EXCHANGE)
        == 0;
}

int FileSystemHelpers::openRegularFile(const QString& path, struct stat* opened)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat named {};
    if (::lstat(nativePath.constData(), &named) != 0)
        return -1;
    return openListedFile(AT_FDCWD, nativePath.constData(), named, opened);
}

int FileSystemHelpers::openListedFile(int folderFd, const char* name, const struct stat& listed,
                                      struct stat* opened)
{
    if (!S_ISREG(listed.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    const int fd = ::openat(folderFd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    // Swapped for another file between the two looks: not the file examined.
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode) || status.st_dev != listed.st_dev
        || status.st_ino != listed.st_ino) {
        ::close(fd);
        errno = EINVAL;
        return -1;
    }
    if (opened)
        *opened = status;
    return fd;
}

bool FileSystemHelpers::checkIsOnKernelFileSystem(int fd)
{
    struct statfs info {};
    if (::fstatfs(fd, &info) != 0)
        return true; // unknown: the safe side
    switch (static_cast<unsigned long>(info.f_type)) {
    case PROC_SUPER_MAGIC:
    case SYSFS_MAGIC:
    case DEBUGFS_MAGIC:
    case TRACEFS_MAGIC:
    case SECURITYFS_MAGIC:
    case CGROUP_SUPER_MAGIC:
    case CGROUP2_SUPER_MAGIC:
        return true;
    default:
        return false;
    }
}

QString FileSystemHelpers::getDownloadsPath()
{
    const QString home = QDir::homePath();
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (!QDir::isAbsolutePath(config))
        config = home + u"/.config"_s;
    // XDG_DOWNLOAD_DIR="$HOME/Downloads" or an absolute path, as xdg-user-dirs writes it.
    static const QRegularExpression line(uR"re(^\s*XDG_DOWNLOAD_DIR\s*=\s*"([^"]*)"\s*$)re"_s);
    const QByteArray dirs = readSmallRegularFile(config + u"/user-dirs.dirs"_s, 64 * 1024);
    for (const QByteArray& text : dirs.split('\n')) {
        const auto match = line.match(QString::fromUtf8(text).trimmed());
        if (!match.hasMatch())
            continue;
        QString value = match.captured(1);
        if (value.startsWith(u"$HOME"_s))
            value = home + value.mid(5);
        // "$HOME/" alone means the home folder itself; anything relative is ignored.
        if (QDir::isAbsolutePath(value))
            return QDir::cleanPath(value);
    }
    return home + u"/Downloads"_s;
}
