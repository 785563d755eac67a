#include "core/StorageDevice.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <sys/sysmacros.h>

using namespace Qt::StringLiterals;

namespace {

/// The first byte of a sysfs attribute; 0 when it cannot be read.
char readFlag(const QString& path)
{
    QFile file(path);
    char flag = 0;
    if (file.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        file.getChar(&flag);
    return flag;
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
    // The entry links to the device's folder; a partition's folder lies inside its disk's.
    QString device = QFileInfo(u"%1/%2:%3"_s.arg(blockDevicesFolder).arg(major).arg(minor))
                         .canonicalFilePath();
    if (device.isEmpty())
        return false;
    if (QFileInfo::exists(device + u"/partition"_s))
        device = QFileInfo(device).path();
    return readFlag(device + u"/queue/rotational"_s) == '1';
}
