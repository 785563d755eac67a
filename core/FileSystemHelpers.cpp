#include "core/FileSystemHelpers.h"

#include <QDebug>
#include <QFile>
#include <QResource>

#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

void FileSystemHelpers::PathAddSeparator(QString& path)
{
    if (!path.endsWith(u'/'))
        path.append(u'/');
}

QByteArray FileSystemHelpers::extractResourceToByteArray(const QString& resourcePath)
{
    const QResource resource(resourcePath);
    if (!resource.isValid()) {
        qDebug().noquote() << u"Unable to find "_s + resourcePath;
        return {};
    }
    return resource.uncompressedData();
}

QByteArray FileSystemHelpers::readSmallRegularFile(const QString& path, qint64 maxSize)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return {};
    QByteArray contents;
    struct stat status {};
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size <= maxSize
        && !checkIsOnKernelFileSystem(fd)) {
        // Bounded by the size seen, even if the file grows while it is read;
        // one byte more tells a file that grew beyond the cap.
        contents.resize(status.st_size + 1);
        qint64 total = 0;
        while (total < contents.size()) {
            const auto count = ::read(fd, contents.data() + total, size_t(contents.size() - total));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            total += count;
        }
        contents.resize(total > maxSize ? 0 : total);
    }
    ::close(fd);
    return contents;
}
