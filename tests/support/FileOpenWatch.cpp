#include "FileOpenWatch.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

FileOpenWatch::FileOpenWatch(const QString& path)
{
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && ::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN | IN_ACCESS) < 0) {
        ::close(fd);
        fd = -1;
    }
}

FileOpenWatch::~FileOpenWatch()
{
    if (fd >= 0)
        ::close(fd);
}

bool FileOpenWatch::checkWasOpened() const
{
    // The kernel queues the event as the open happens: nothing to wait for.
    alignas(inotify_event) char buffer[4096];
    return fd >= 0 && ::read(fd, buffer, sizeof buffer) > 0;
}

QStringList FileOpenWatch::openedNames() const
{
    QStringList names;
    alignas(inotify_event) char buffer[8192];
    qsizetype length = 0;
    while (fd >= 0 && (length = ::read(fd, buffer, sizeof buffer)) > 0) {
        for (qsizetype at = 0; at < length;) {
            const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
            // The watched folder's own events carry no name, not even its terminator.
            if (event->len > 0) {
                const QString name = QString::fromUtf8(event->name);
                if (!names.contains(name))
                    names << name;
            }
            at += qsizetype(sizeof(inotify_event)) + event->len;
        }
    }
    return names;
}
