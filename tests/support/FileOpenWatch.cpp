#include "FileOpenWatch.h"

#include <QFile>

#include <sys/inotify.h>
#include <unistd.h>

FileOpenWatch::FileOpenWatch(const QString& path)
{
    fd = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd >= 0 && ::inotify_add_watch(fd, QFile::encodeName(path).constData(), IN_OPEN) < 0) {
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
