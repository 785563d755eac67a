#pragma once

#include <QString>

/// What the system tells about the disk that holds a file.
class StorageDevice
{
public:
    StorageDevice() = delete;

    /// Whether the file lies on a physical rotating disk, where parallel
    /// writes only seek; false when the system does not say. Virtual disks
    /// (virtio, Xen), NVMe, loop and RAM devices are none, whatever their
    /// queue claims.
    static bool checkIsRotational(const QString& path);
    /// The same for a device number, looked up in blockDevicesFolder
    /// ("/sys/dev/block", which tests replace): a partition answers for its
    /// disk, a device-mapper or RAID device for the devices beneath it.
    static bool checkDeviceIsRotational(const QString& blockDevicesFolder, unsigned major,
                                        unsigned minor);
};
