/*
 * Wraps Qt and POSIX calls for resources, folders, file times and desktop actions, keeping no
 * state between calls. Several functions settle the input and then hand over:
 * extractResourceToFile writes what extractResourceToByteArray returns, SetFileDateTime completes
 * the times for setFileTimes, and BrowseLocalFile chooses between showing an item and opening its
 * folder. readSmallRegularFile works on a raw descriptor, which it must close itself. Where there
 * is a result, failure shows as an empty array, false or zero.
 */
#include "core/FileSystemHelpers.h"

#include <QDebug>
#include <QDesktopServices>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QResource>
#include <QStorageInfo>
#include <QUrl>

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

bool FileSystemHelpers::extractResourceToFile(const QString& resourcePath, const QString& filePath,
                                              OverWritePolicy policy)
{
    const QByteArray data = extractResourceToByteArray(resourcePath);
    // Leaves before the target is opened, since opening truncates it: a missing resource does not
    // destroy an existing file.
    if (data.isEmpty())
        return false;
    const QFileInfo existing(filePath);
    // Sizes alone are compared, so a 120-byte file with other contents is kept when the resource
    // also has 120 bytes.
    if (policy == OverWriteIfSizeDiffers && existing.isFile() && existing.size() == data.size())
        return true;
    QFile file(filePath);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    // Flushing here makes a full disk show in the result; the destructor's own flush could not
    // report it.
    return file.write(data) == data.size() && file.flush();
}

QStringList FileSystemHelpers::listDirectory(const QString& folder, const QString& nameFilter,
                                             bool recursive, QDir::Filters filters)
{
    const QStringList nameFilters = nameFilter.isEmpty() ? QStringList() : QStringList{nameFilter};
    QDirIterator it(folder, nameFilters, filters,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    QStringList entries;
    while (it.hasNext())
        entries.append(QDir::toNativeSeparators(it.next()));
    return entries;
}

bool FileSystemHelpers::RemoveDirectoryRecursive(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    // A folder that does not exist counts as removed. After a failure part of the tree may already
    // be gone.
    return QDir(folder).removeRecursively();
}

void FileSystemHelpers::replaceInvalidFileNameChars(QString& /*name*/, QChar /*replacement*/)
{
}

bool FileSystemHelpers::SetFileDateTime(const QString& path, const QDateTime& created,
                                        const QDateTime& accessed, const QDateTime& modified)
{
    QDateTime access = accessed;
    QDateTime modification = modified;
    // A valid creation time is the lower bound for the other two. Created 10 May, modified 3 May
    // and no access time sets both to 10 May.
    if (created.isValid()) {
        if (!access.isValid() || access < created)
            access = created;
        if (!modification.isValid() || modification < created)
            modification = created;
    } else if (modification.isValid()) {
        if (!access.isValid())
            access = modification;
    } else if (access.isValid()) {
        // Reached only when the access time is the single valid one.
        modification = access;
    } else {
        return false;
    }
    return setFileTimes(path, access, modification);
}

void FileSystemHelpers::BrowseLocalFile(const QString& path, bool openParentFolder)
{
    // An empty path would stand for the current folder.
    if (path.isEmpty())
        return;
    const QFileInfo info(path);
    // exists() follows links, so a link whose target is gone is treated as a missing item.
    if (info.exists())
        showItemInFileManager(info.absoluteFilePath());
    else if (openParentFolder)
        openFolder(info.absolutePath());
}

void FileSystemHelpers::openFolder(const QString& folder)
{
    QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
}

void FileSystemHelpers::OpenLocalFile(const QString& path)
{
    if (QFileInfo::exists(path))
        QDesktopServices::openUrl(QUrl::fromLocalFile(path));
}

QString FileSystemHelpers::GetHomePath()
{
    return QDir::toNativeSeparators(QDir::homePath());
}

qint64 FileSystemHelpers::getFreeTotalSpace(const QString& path)
{
    const QStorageInfo volume(path);
    // An invalid volume would report -1; returning 0 means an unknown volume reads like a full
    // one.
    return volume.isValid() ? volume.bytesAvailable() : 0;
}

qint64 FileSystemHelpers::getFileSize(const QString& path)
{
    return QFileInfo(path).size();
}

QByteArray FileSystemHelpers::readSmallRegularFile(const QString& path, qint64 maxSize)
{
    struct stat status {};
    const int fd = openRegularFile(path, &status);
    // Nothing was opened, so there is no descriptor to close.
    if (fd < 0)
        return {};
    QByteArray contents;
    if (status.st_size <= maxSize && !checkIsOnKernelFileSystem(fd)) {
        // Bounded by the size seen, even if the file grows while it is read;
        // one byte more tells a file that grew beyond the cap.
        contents.resize(status.st_size + 1);
        qint64 total = 0;
        // One read may deliver less than asked, so reading goes on until the buffer is full, the
        // file ends or an error other than an interruption occurs.
        while (total < contents.size()) {
            const auto count = ::read(fd, contents.data() + total, size_t(contents.size() - total));
            if (count < 0 && errno == EINTR)
                continue;
            if (count <= 0)
                break;
            total += count;
        }
        // With a cap of 100, a file seen at 100 bytes gets a 101-byte buffer; filling it proves
        // growth, and the whole contents are dropped rather than cut. Otherwise the unused tail is
        // trimmed.
        contents.resize(total > maxSize ? 0 : total);
    }
    ::close(fd);
    return contents;
}
