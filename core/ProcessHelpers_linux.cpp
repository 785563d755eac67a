#include "core/ProcessHelpers.h"

#include <QByteArray>

#include <pthread.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace {

// The kernel keeps 15 bytes of a thread name and pthread_setname_np refuses
// longer ones (ERANGE), so cut the name, without splitting a UTF-8 sequence.
QByteArray threadNameBytes(const QString& name)
{
    constexpr qsizetype maxBytes = 15;
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    return bytes;
}

} // namespace

void ProcessHelpers::setCurrentThreadDescription(const QString& name)
{
    pthread_setname_np(pthread_self(), threadNameBytes(name).constData());
}

// glibc has no wrapper for ioprio_set; the values are the kernel's
// (include/uapi/linux/ioprio.h). Both settings belong to the thread on Linux
// and new threads inherit them, so this must run before the worker threads start.
bool ProcessHelpers::setBackgroundPriority()
{
    constexpr int ioprioWhoProcess = 1;
    constexpr int ioprioClassIdle = 3;
    constexpr int ioprioClassShift = 13;
    const bool cpu = ::setpriority(PRIO_PROCESS, 0, 19) == 0;
    const bool io = ::syscall(SYS_ioprio_set, ioprioWhoProcess, 0, ioprioClassIdle << ioprioClassShift) == 0;
    return cpu && io;
}
