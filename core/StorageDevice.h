#pragma once

#include <QString>

/// What the system tells about the disk that holds a file.
class StorageDevice
{
public:
    StorageDevice() = delete;

    /// Whether the file lies on a rotational disk, where parallel writes only
    /// seek; false when the system does not say.
    static bool checkIsRotational(const QString& path);
    /// The same for a device number, looked up in blockDevicesFolder
    /// ("/sys/dev/block", which tests replace); a partition answers for its disk.
    static bool checkDeviceIsRotational(const QString& blockDevicesFolder, unsigned major,
                                        unsigned minor);
};
