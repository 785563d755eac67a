#pragma once

#include <QString>

/// Tells whether anyone opened a file (a FIFO, a device node, a link's
/// target) while the object lived: merely opening such a file can have
/// effects, so code that must only look at it may not do so.
class FileOpenWatch
{
public:
    explicit FileOpenWatch(const QString& path);
    ~FileOpenWatch();

    FileOpenWatch(const FileOpenWatch&) = delete;
    FileOpenWatch& operator=(const FileOpenWatch&) = delete;

    bool isValid() const { return fd >= 0; }
    /// Whether the file has been opened since the watch began.
    bool checkWasOpened() const;

private:
    int fd = -1;
};
