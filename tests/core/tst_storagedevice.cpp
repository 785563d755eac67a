/*
 * Checks how a device number is traced to the rotational flag of its disk. The test builds a small
 * tree of folders and links in a temporary folder and passes its dev/block folder, so the
 * machine's real disks play no part. The second test asks for a path that does not exist.
 */
#include "core/StorageDevice.h"

#include <QDir>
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
    QTest::addColumn<unsigned>("major");
    QTest::addColumn<unsigned>("minor");
    QTest::addColumn<bool>("rotational");

    QTest::addRow("hard disk") << 8u << 0u << true;
    // Number 8:1 leads to devices/sda/sda1, which has no queue folder, so the answer has to come
    // from the parent: devices/sda/queue/rotational holds 1.
    QTest::addRow("partition of a hard disk") << 8u << 1u << true;
    QTest::addRow("solid-state disk") << 259u << 0u << false;
    QTest::addRow("partition of a solid-state disk") << 259u << 1u << false;
    // Neither loop0 nor the folder above it has a queue. The next row, 0:42, has no entry in
    // dev/block at all. Both count as not rotational.
    QTest::addRow("device without a queue") << 7u << 0u << false;
    QTest::addRow("unknown device") << 0u << 42u << false;
}

// A stand-in for /sys: block entries link to device folders, a partition's
// folder lies inside its disk's and has no queue of its own.
void TestStorageDevice::rotationOfDevices()
{
    QFETCH(unsigned, major);
    QFETCH(unsigned, minor);
    QFETCH(bool, rotational);
    const QTemporaryDir sys;
    QVERIFY(sys.isValid());
    // Creates missing parent folders first, since QFile does not. A failed open or a short write
    // gives false, and the QVERIFY around each call then stops the test.
    const auto writeFile = [&](const QString& relative, const QByteArray& contents) {
        QDir().mkpath(QFileInfo(sys.filePath(relative)).path());
        QFile file(sys.filePath(relative));
        return file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size();
    };
    QVERIFY(writeFile(u"devices/sda/queue/rotational"_s, "1\n"));
    QVERIFY(writeFile(u"devices/sda/sda1/partition"_s, "1\n"));
    QVERIFY(writeFile(u"devices/nvme0n1/queue/rotational"_s, "0\n"));
    QVERIFY(writeFile(u"devices/nvme0n1/nvme0n1p1/partition"_s, "1\n"));
    QVERIFY(writeFile(u"devices/loop0/size"_s, "0\n"));
    QVERIFY(QDir().mkpath(sys.filePath(u"dev/block"_s)));
    const QList<std::pair<QString, QString>> links{{u"8:0"_s, u"devices/sda"_s},
                                                   {u"8:1"_s, u"devices/sda/sda1"_s},
                                                   {u"259:0"_s, u"devices/nvme0n1"_s},
                                                   {u"259:1"_s, u"devices/nvme0n1/nvme0n1p1"_s},
                                                   {u"7:0"_s, u"devices/loop0"_s}};
    // A relative target is resolved from the folder of the link: from dev/block, ../../devices/sda
    // leads back to the root of the tree, wherever the temporary folder lies.
    for (const auto& [entry, target] : links)
        QVERIFY(QFile::link(u"../../"_s + target, sys.filePath(u"dev/block/"_s + entry)));

    QCOMPARE(StorageDevice::checkDeviceIsRotational(sys.filePath(u"dev/block"_s), major, minor),
             rotational);
}

// A file that is not there lies on no disk: the caller compacts as on a solid-state one.
void TestStorageDevice::missingFileIsNoHardDisk()
{
    const QTemporaryDir dir;
    QVERIFY(!StorageDevice::checkIsRotational(dir.filePath(u"missing"_s)));
}

QTEST_GUILESS_MAIN(TestStorageDevice)

#include "tst_storagedevice.moc"
