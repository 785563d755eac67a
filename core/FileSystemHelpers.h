#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QString>
#include <QStringList>

struct stat;

/// Path and file helpers shared by the application components.
class FileSystemHelpers
{
public:
    FileSystemHelpers() = delete;

    enum OverWritePolicy {
        OverWriteAlways = 0,
        /// An existing file of the data's size counts as written already.
        OverWriteIfSizeDiffers = 1,
    };

    /// Appends "/" unless the path already ends with one; "" becomes "/".
    static void PathAddSeparator(QString& path);

    /// The bytes of a compiled-in Qt resource, uncompressed. A missing
    /// resource gives an empty array and a debug message naming the path.
    static QByteArray extractResourceToByteArray(const QString& resourcePath);
    /// Writes the resource to the file; false when the resource is empty,
    /// the file cannot be opened or not every byte was written.
    static bool extractResourceToFile(const QString& resourcePath, const QString& filePath,
                                      OverWritePolicy policy);

    /// Entries of the folder matching the name filter (every entry when
    /// empty) and the filters, in directory order, with native separators.
    /// Recursion does not follow links to folders.
    static QStringList listDirectory(const QString& folder, const QString& nameFilter,
                                     bool recursive, QDir::Filters filters);
    /// Removes the folder and everything in it. An empty path is refused: it
    /// would name the current folder.
    static bool RemoveDirectoryRecursive(const QString& folder);
    /// Every character is valid in a file name here; nothing to replace.
    static void replaceInvalidFileNameChars(QString& name, QChar replacement);
    /// Sets the access and modification times, filling invalid ones from the
    /// others; the creation time cannot be set here. False when no time is
    /// valid or the file cannot be changed.
    static bool SetFileDateTime(const QString& path, const QDateTime& created,
                                const QDateTime& accessed, const QDateTime& modified);

    /// Shows an existing item selected in the desktop's file manager, else
    /// opens its folder; a missing item opens its folder only when
    /// openParentFolder is set. GUI thread only.
    static void BrowseLocalFile(const QString& path, bool openParentFolder);
    /// Opens an existing file with its default application. GUI thread only.
    static void OpenLocalFile(const QString& path);

    /// The home folder, native separators.
    static QString GetHomePath();
    /// The user's downloads folder: XDG_DOWNLOAD_DIR of user-dirs.dirs, else ~/Downloads.
    static QString getDownloadsPath();
    /// Bytes available to the user on the volume of the path; 0 when unknown.
    static qint64 getFreeTotalSpace(const QString& path);
    static qint64 getFileSize(const QString& path);

    /// The installation prefix: the folder above the one holding the
    /// executable; empty when the executable cannot be found.
    static QString getCurrentAppBundlePath();
    /// Exchanges two existing items of one file system in one atomic rename.
    static bool swapItemsAtomically(const QString& pathA, const QString& pathB);

    /// The contents of a file of another program: only a regular file of at
    /// most maxSize bytes, outside the kernel's file systems, opened as
    /// openRegularFile() does. Empty for anything else (a link, a FIFO, a device).
    static QByteArray readSmallRegularFile(const QString& path, qint64 maxSize);
    /// Opens a regular file for reading without blocking, and nothing else: a
    /// link is not followed and a FIFO or a device is never opened, since
    /// opening alone can have effects there. The name is examined (lstat)
    /// before the open, and the opened file must be the one examined. -1 for
    /// anything else, with errno ENOENT when nothing has the name. *opened,
    /// where given, receives the descriptor's fstat.
    static int openRegularFile(const QString& path, struct stat* opened = nullptr);
    /// The same for the entry name of the folder folderFd (or a path, with
    /// AT_FDCWD) whose lstat the caller has already taken as listed.
    static int openListedFile(int folderFd, const char* name, const struct stat& listed,
                              struct stat* opened = nullptr);
    /// Whether the open file or folder lies on one of the kernel's own file
    /// systems (/proc, /sys and the like), whose files are interfaces, not data.
    static bool checkIsOnKernelFileSystem(int fd);

private:
    static bool setFileTimes(const QString& path, const QDateTime& accessed,
                             const QDateTime& modified);
    static void showItemInFileManager(const QString& path);
    static void openFolder(const QString& folder);
};
