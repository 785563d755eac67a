#pragma once

#include <QString>
#include <QStringList>

/// Tells whether anyone opened or read a file (a FIFO, a device node, a
/// link's target) while the object lived: merely opening such a file can
/// have effects, so code that must only look at it may not do so. On a
/// folder it names the entries opened or read. Each question takes the
/// events seen so far.
class FileOpenWatch
{
public:
    explicit FileOpenWatch(const QString& path);
    ~FileOpenWatch();

    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;

    bool isValid() const { return fd >= 0; }
    /// Whether the file has been opened or read since the watch began.
    bool checkWasOpened() const;
    /// On a folder: the names of its entries opened or read, each once. The
    /// folder itself, which a listing opens, is not among them.
    QStringList openedNames() const;

private:
    int fd = -1;
};
