#pragma once

#include <QFile>
#include <QString>

#include <fcntl.h>
#include <unistd.h>

/// Drops the file's pages from the page cache, so that the next read comes
/// from disk, as after a reboot.
inline void dropCache(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    ::fdatasync(fd);
    ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    ::close(fd);
}
