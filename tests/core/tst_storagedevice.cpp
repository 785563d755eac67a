/*
 * Checks how StorageDevice tells spinning disks from others, using a folder tree in place of the
 * real device tree. Each row names a device as "major:minor"; the test builds the whole tree
 * afresh, links the numbers under dev/block to device folders, and passes that folder and the two
 * numbers to checkDeviceIsRotational. The rows show that the queue's flag alone does not decide:
 * the hardware, its driver and the devices beneath a stacked one count too.
 */
#include "core/StorageDevice.h"

#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

class TestStorageDevice : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void rotationOfDevices_data();
    void rotationOfDevices();
    void missingFileIsNoHardDisk();
};

void TestStorageDevice::rotationOfDevices_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<bool>("rotational");

    QTest::addRow("SATA hard disk") << u"8:0"_s << true;
    // 8:1 leads to sda1, which has no flag itself, so the answer has to come from the enclosing
    // sda folder, whose flag is 1.
    QTest::addRow("partition of a hard disk") << u"8:1"_s << true;
    QTest::addRow("SATA solid-state disk") << u"8:16"_s << false;
    QTest::addRow("NVMe disk") << u"259:0"_s << false;
    QTest::addRow("partition of an NVMe disk") << u"259:1"_s << false;
    // The flag of vda is 1, yet the answer is false: the virtio_blk driver outweighs it.
    QTest::addRow("virtio disk, rotational by default") << u"254:0"_s << false;
    QTest::addRow("partition of a virtio disk") << u"254:1"_s << false;
    // sdc has the same flag 1 and the same driver sd as the hard disk sda; only the virtio2 folder
    // in its hardware path sets it apart.
    QTest::addRow("virtio-scsi disk") << u"8:32"_s << false;
    QTest::addRow("Xen disk") << u"202:0"_s << false;
    // dm-0 carries flag 1 itself, but it is built on vda1, a partition of a virtio disk, so the
    // result is false.
    QTest::addRow("device-mapper over a virtio partition") << u"253:0"_s << false;
    // The reverse of the row above: dm-1 has flag 0 and still counts as rotational, because sda1
    // beneath it lies on a spinning disk.
    QTest::addRow("device-mapper over a hard disk's partition") << u"253:1"_s << true;
    // One spinning device among the slaves is enough: sdb1 gives false, sda1 gives true, and the
    // stack is true.
    QTest::addRow("device-mapper over a solid-state and a hard disk") << u"253:2"_s << true;
    // loop0 has flag 1 but neither a "device" link nor slaves, so nothing backs the flag.
    QTest::addRow("loop device, rotational by default") << u"7:0"_s << false;
    QTest::addRow("RAM disk") << u"1:0"_s << false;
    // No entry for 0:42 is made under dev/block, so this row covers a failed lookup, which must
    // give false.
    QTest::addRow("unknown device") << u"0:42"_s << false;
}

// A stand-in for /sys, laid out as the kernel does it: block entries link to
// device folders, a partition's folder lies inside its disk's and has no
// queue of its own, a disk's "device" links to the hardware (whose "driver"
// names the driver), and "slaves" lists the devices a stacked one is built on.
void TestStorageDevice::rotationOfDevices()
{
    QFETCH(QString, entry);
    QFETCH(bool, rotational);
    const QTemporaryDir sys;
    QVERIFY(sys.isValid());
    // Creates missing parent folders first, and reports false on a short write as well as on a
    // failed open.
    const auto write = [&](const QString& relative, const QByteArray& contents) {
        QDir().mkpath(QFileInfo(sys.filePath(relative)).path());
        QFile file(sys.filePath(relative));
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    };
    // Relative links, as in /sys: the fixture folder may move.
    const auto link = [&](const QString& target, const QString& relative) {
        QDir().mkpath(QFileInfo(sys.filePath(relative)).path());
        // The target is expressed from the folder that holds the link: dev/block/254:1 gets
        // ../../devices/pci0/virtio1/block/vda/vda1.
        return QFile::link(QFileInfo(sys.filePath(relative)).dir().relativeFilePath(sys.filePath(target)),
                           sys.filePath(relative));
    };
    // A disk with its queue's flag, below the hardware folder whose driver is given.
    const auto disk = [&](const QString& hardware, const QString& name, const QByteArray& flag,
                          const QString& driver) {
        // With sda the folder is devices/pci0/ata1/host0/0:0:0:0/block/sda, and its "device" link
        // climbs two levels back to 0:0:0:0, where the "driver" link lies.
        const QString folder = hardware + u"/block/"_s + name;
        return write(folder + u"/queue/rotational"_s, flag + '\n')
            && link(hardware, folder + u"/device"_s)
            && link(u"bus/drivers/"_s + driver, hardware + u"/driver"_s);
    };
    const auto partition = [&](const QString& diskFolder, const QString& name) {
        return write(diskFolder + u'/' + name + u"/partition"_s, "1\n");
    };
    // The driver folders must exist by the time of the check, or the "driver" links would dangle.
    QVERIFY(QDir().mkpath(sys.filePath(u"bus/drivers"_s)));
    for (const QString& driver : {u"sd"_s, u"nvme"_s, u"virtio_blk"_s, u"vbd"_s})
        QVERIFY(QDir().mkpath(sys.filePath(u"bus/drivers/"_s + driver)));

    const QString sda = u"devices/pci0/ata1/host0/0:0:0:0"_s;
    const QString sdb = u"devices/pci0/ata2/host1/1:0:0:0"_s;
    const QString sdc = u"devices/pci0/virtio2/host2/2:0:0:0"_s;
    const QString nvme = u"devices/pci0/nvme/nvme0"_s;
    const QString vda = u"devices/pci0/virtio1"_s;
    const QString xvda = u"devices/vbd-51712"_s;
    QVERIFY(disk(sda, u"sda"_s, "1", u"sd"_s));
    QVERIFY(partition(sda + u"/block/sda"_s, u"sda1"_s));
    QVERIFY(disk(sdb, u"sdb"_s, "0", u"sd"_s));
    QVERIFY(partition(sdb + u"/block/sdb"_s, u"sdb1"_s));
    QVERIFY(disk(sdc, u"sdc"_s, "1", u"sd"_s));
    QVERIFY(disk(nvme, u"nvme0n1"_s, "0", u"nvme"_s));
    QVERIFY(partition(nvme + u"/block/nvme0n1"_s, u"nvme0n1p1"_s));
    QVERIFY(disk(vda, u"vda"_s, "1", u"virtio_blk"_s));
    QVERIFY(partition(vda + u"/block/vda"_s, u"vda1"_s));
    QVERIFY(disk(xvda, u"xvda"_s, "1", u"vbd"_s));
    // Stacked and virtual devices: no hardware of their own.
    QVERIFY(write(u"devices/virtual/block/dm-0/queue/rotational"_s, "1\n"));
    QVERIFY(link(vda + u"/block/vda/vda1"_s, u"devices/virtual/block/dm-0/slaves/vda1"_s));
    QVERIFY(write(u"devices/virtual/block/dm-1/queue/rotational"_s, "0\n"));
    QVERIFY(link(sda + u"/block/sda/sda1"_s, u"devices/virtual/block/dm-1/slaves/sda1"_s));
    QVERIFY(write(u"devices/virtual/block/dm-2/queue/rotational"_s, "0\n"));
    QVERIFY(link(sdb + u"/block/sdb/sdb1"_s, u"devices/virtual/block/dm-2/slaves/sdb1"_s));
    QVERIFY(link(sda + u"/block/sda/sda1"_s, u"devices/virtual/block/dm-2/slaves/sda1"_s));
    QVERIFY(write(u"devices/virtual/block/loop0/queue/rotational"_s, "1\n"));
    QVERIFY(write(u"devices/virtual/block/ram0/queue/rotational"_s, "0\n"));

    // Partitions point into their disk's folder, so following 259:1 ends in nvme0n1p1 with nvme0n1
    // as its parent.
    const QList<std::pair<QString, QString>> entries{
        {u"8:0"_s, sda + u"/block/sda"_s},
        {u"8:1"_s, sda + u"/block/sda/sda1"_s},
        {u"8:16"_s, sdb + u"/block/sdb"_s},
        {u"8:32"_s, sdc + u"/block/sdc"_s},
        {u"259:0"_s, nvme + u"/block/nvme0n1"_s},
        {u"259:1"_s, nvme + u"/block/nvme0n1/nvme0n1p1"_s},
        {u"254:0"_s, vda + u"/block/vda"_s},
        {u"254:1"_s, vda + u"/block/vda/vda1"_s},
        {u"202:0"_s, xvda + u"/block/xvda"_s},
        {u"253:0"_s, u"devices/virtual/block/dm-0"_s},
        {u"253:1"_s, u"devices/virtual/block/dm-1"_s},
        {u"253:2"_s, u"devices/virtual/block/dm-2"_s},
        {u"7:0"_s, u"devices/virtual/block/loop0"_s},
        {u"1:0"_s, u"devices/virtual/block/ram0"_s}};
    for (const auto& [name, target] : entries)
        QVERIFY(link(target, u"dev/block/"_s + name));

    // "8:16" becomes major 8 and minor 16.
    const auto numbers = entry.split(u':');
    QCOMPARE(StorageDevice::checkDeviceIsRotational(sys.filePath(u"dev/block"_s), numbers[0].toUInt(),
                                                    numbers[1].toUInt()),
             rotational);
}

// A file that is not there lies on no disk: the caller compacts as on a solid-state one.
void TestStorageDevice::missingFileIsNoHardDisk()
{
    // The folder exists and only the file in it is absent.
    const QTemporaryDir dir;
    QVERIFY(!StorageDevice::checkIsRotational(dir.filePath(u"missing"_s)));
}

QTEST_GUILESS_MAIN(TestStorageDevice)

#include "tst_storagedevice.moc"
