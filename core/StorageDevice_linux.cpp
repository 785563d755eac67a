#include "core/StorageDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace Qt::StringLiterals;

namespace {

// Stacks of device-mapper, RAID and the like are a few levels deep at most;
// the bound only guards against a loop in a strange tree.
constexpr int maxStackDepth = 8;

/// The first byte of a sysfs attribute; 0 when it cannot be read.
char readFlag(const QString& path)
{
    QFile file(path);
    char flag = 0;
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        file.getChar(&flag);
    return flag;
}

/// Whether the disk is hardware of its own. Virtual disks (virtio, also as
/// virtio-scsi, Xen) say "rotational" by default whatever lies beneath, and
/// loop, RAM and zram devices have no device of their own at all.
bool checkIsPhysicalDisk(const QString& disk)
{
    const QString device = QFileInfo(disk + u"/device"_s).canonicalFilePath();
    if (device.isEmpty())
        return false;
    const QString driver = QFileInfo(QFileInfo(device + u"/driver"_s).canonicalFilePath()).fileName();
    static const QStringList virtualDrivers{u"virtio_blk"_s, u"vbd"_s, u"xen-blkfront"_s, u"nvme"_s};
    if (driver.isEmpty() || virtualDrivers.contains(driver))
        return false;
    // A virtio-scsi disk has the SCSI disk driver, but sits below a virtio device.
    const QStringList parts = device.split(u'/');
    return std::none_of(parts.cbegin(), parts.cend(),
                        [](const QString& part) { return part.startsWith(u"virtio"_s); });
}

/// Whether the block device (its sysfs folder) is, or is built over, a
/// physical rotating disk.
bool checkFolderIsRotational(QString folder, int depth)
{
    if (folder.isEmpty() || depth > maxStackDepth)
        return false;
    // A partition's folder lies inside its disk's, and has no queue of its own.
    if (QFileInfo::exists(folder + u"/partition"_s))
        folder = QFileInfo(folder).path();
    // Device-mapper, RAID, bcache: the devices beneath decide.
    const QStringList below
        = QDir(folder + u"/slaves"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System);
    if (!below.isEmpty()) {
        return std::any_of(below.cbegin(), below.cend(), [&](const QString& name) {
            return checkFolderIsRotational(QFileInfo(folder + u"/slaves/"_s + name).canonicalFilePath(),
                                           depth + 1);
        });
    }
    return readFlag(folder + u"/queue/rotational"_s) == '1' && checkIsPhysicalDisk(folder);
}

} // namespace

bool StorageDevice::checkIsRotational(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return false;
    return checkDeviceIsRotational(u"/sys/dev/block"_s, major(status.st_dev), minor(status.st_dev));
}

bool StorageDevice::checkDeviceIsRotational(const QString& blockDevicesFolder, unsigned major,
                                            unsigned minor)
{
    // The entry links to the device's folder.
    return checkFolderIsRotational(
        QFileInfo(u"%1/%2:%3"_s.arg(blockDevicesFolder).arg(major).arg(minor)).canonicalFilePath(), 0);
}
