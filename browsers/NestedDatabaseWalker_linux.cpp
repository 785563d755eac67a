#include "browsers/NestedDatabaseWalker.h"

#include <atomic>
#include <cerrno>

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// A profile with thousands of origins means tens of thousands of folders:
// each is opened and read with as few system calls as the checks allow.

int NestedDatabaseWalker::openEntry(int parentFd, const char* name, int flags) const
{
    // openat2 refuses a link and a mount point in one call; kernels before
    // 5.6, and sandboxes that filter it, take the two-step way below.
    static std::atomic<bool> openat2Missing{false};
    if (!openat2Missing) {
        open_how how{};
        how.flags = static_cast<unsigned long long>(flags);
        how.resolve = RESOLVE_NO_SYMLINKS | RESOLVE_NO_XDEV;
        const long fd = ::syscall(SYS_openat2, parentFd, name, &how, sizeof how);
        if (fd >= 0 || (errno != ENOSYS && errno != EPERM))
            return int(fd);
        openat2Missing = true;
    }
    const int fd = ::openat(parentFd, name, flags | O_NOFOLLOW);
    struct stat status {};
    if (fd >= 0 && (::fstat(fd, &status) != 0 || status.st_dev != topDevice)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

void NestedDatabaseWalker::readEntries(int fd, FolderScan& scan)
{
    // Read straight from the descriptor: fdopendir would add a call and a
    // 32 KiB buffer for every one of the many small folders.
    alignas(dirent64) char buffer[8192];
    for (;;) {
        const ssize_t count = ::getdents64(fd, buffer, sizeof buffer);
        if (count <= 0)
            return;
        for (ssize_t at = 0; at < count;) {
            const auto* const entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!visitEntry(scan, entry->d_name, entry->d_type))
                return;
        }
    }
}
