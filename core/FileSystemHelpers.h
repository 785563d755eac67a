#pragma once

#include <QByteArray>
#include <QString>

/// Path and file helpers shared by the application components.
class FileSystemHelpers
{
public:
    FileSystemHelpers() = delete;

    /// Appends "/" unless the path already ends with one; "" becomes "/".
    static void PathAddSeparator(QString& path);

    /// The bytes of a compiled-in Qt resource, uncompressed. A missing
    /// resource gives an empty array and a debug message naming the path.
    static QByteArray extractResourceToByteArray(const QString& resourcePath);

    /// The contents of a file of another program: only a regular file of at
    /// most maxSize bytes, outside the kernel's file systems, opened without
    /// blocking. Empty for anything else (a FIFO, a device, /proc/kmsg).
    static QByteArray readSmallRegularFile(const QString& path, qint64 maxSize);
    /// Whether the open file or folder lies on one of the kernel's own file
    /// systems (/proc, /sys and the like), whose files are interfaces, not data.
    static bool checkIsOnKernelFileSystem(int fd);
};
