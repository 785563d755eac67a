/*
 * Both public questions go to a process-wide override when one is set, and otherwise to the
 * platform's own probeIsGranted() and openSettingsPage(); checkIsPathDenied() stands apart and
 * tests a path by opening it.
 */
#include "browsers/MacFullDiskAccess.h"

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

std::optional<bool> grantedOverride;
std::function<void()> openSettingsOverride;

} // namespace

bool MacFullDiskAccess::checkIsGranted()
{
    if (grantedOverride)
        return *grantedOverride;
    return probeIsGranted();
}

bool MacFullDiskAccess::checkIsPathDenied(const QString& path)
{
    // The file system keeps names decomposed. Non-blocking, so a FIFO in the
    // way cannot hang the probe.
    const QByteArray encoded = path.normalized(QString::NormalizationForm_D).toUtf8();
    const int fd = ::open(encoded.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd >= 0) {
        ::close(fd);
        return false;
    }
    // Read straight after the failed open, before another call can change it. A missing file
    // (ENOENT) or refusing mode bits (EACCES) give false.
    return errno == EPERM;
}

void MacFullDiskAccess::openSettings()
{
    if (openSettingsOverride)
        openSettingsOverride();
    else
        openSettingsPage();
}

void MacFullDiskAccess::setGrantedOverride(std::optional<bool> answer)
{
    grantedOverride = answer;
}

void MacFullDiskAccess::setOpenSettingsOverride(std::function<void()> handler)
{
    openSettingsOverride = std::move(handler);
}
