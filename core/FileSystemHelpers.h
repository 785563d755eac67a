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
};
