/*
 * Pushes bytes to a standard stream with POSIX write, looping until all are taken or the stream
 * fails.
 */
#include "app/ConsoleOutput.h"

#include <cerrno>
#include <poll.h>
#include <unistd.h>

bool ConsoleOutput::writeAll(bool toStandardError, const QByteArray& bytes)
{
    const int fd = toStandardError ? STDERR_FILENO : STDOUT_FILENO;
    const char* data = bytes.constData();
    auto left = static_cast<size_t>(bytes.size());
    while (left > 0) {
        const ssize_t written = ::write(fd, data, left);
        if (written > 0) {
            // After 10 of 30 bytes, the next round offers the remaining 20.
            data += written;
            left -= static_cast<size_t>(written);
        } else if (written < 0 && errno == EINTR) {
            continue;
        } else if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A non-blocking stream inherited from the caller: wait until it takes more.
            pollfd ready{fd, POLLOUT, 0};
            // No timeout: a stalled reader blocks the caller here. A signal only leads back to
            // another write.
            if (::poll(&ready, 1, -1) < 0 && errno != EINTR)
                return false;
        } else {
            return false;
        }
    }
    return true;
}
