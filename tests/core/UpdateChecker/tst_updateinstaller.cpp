#include "core/UpdateChecker/ElevatedCommands.h"
#include "core/UpdateChecker/UpdateInstallerLinux.h"

#include "LocalHttpServer.h"
#include "TestHome.h"
#include "UpdateFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace UpdateFixture;

namespace {

const QString newVersion = u"9.9.9"_s;
const QString oldVersion = u"3.0.4"_s;

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

class TestUpdateInstaller : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void unpackVerifies_data();
    void unpackVerifies();
    void hostileArchive_data();
    void hostileArchive();
    void installSwapsAndRelaunches();
    void moveAsideAcrossFileSystems();
    void fullDiskWhileUnpacking();
    void elevatedScriptHoldsNoPath();
    void installWithAuthorization_data();
    void installWithAuthorization();
    void packagedInstallation();
    void onlyBundleFoldersAreReplaced();

private:
    /// A tmpfs of that size on ~/<name>; empty when it cannot be mounted.
    QString mountTmpfs(const QString& name, const QString& size) const
    {
        const QString mountPoint = home.makeDir(name);
        if (geteuid() != 0
            || !run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size="_s + size, u"tmpfs"_s, mountPoint}))
            return {};
        return mountPoint;
    }
    /// The bundle as the archive's top-level folder, or packed as member (such as ".").
    QString makeArchive(const QString& name, const QString& topLevel, const SigningKey& key,
                        const QString& member = {});
    QString signRaw(const QString& name, const QByteArray& tarXz);
    QString launchLog() const { return home.path() + u"/launch.log"_s; }
    /// Waits for the stand-in bin/trimbo to have started once.
    QString waitForLaunch() const;

    TestHome home;
    SigningKey maker;
    SigningKey other;
    QString appsFolder;   // holds the installed bundle
    QString installed;
    QString downloads;
    QString outside;      // hostile archives aim here
    UpdateInstallerLinux installer;
};

void TestUpdateInstaller::initTestCase()
{
    QVERIFY(home.isValid());
    const QString keys = home.makeDir(u"keys"_s);
    QVERIFY(makeSigningKey(keys, u"maker"_s, maker));
    QVERIFY(makeSigningKey(keys, u"other"_s, other));
    qputenv("TRIMBO_TEST_LAUNCH_LOG", QFile::encodeName(launchLog()));
}

void TestUpdateInstaller::init()
{
    for (const auto& name : {u"apps"_s, u"downloads"_s, u"outside"_s, u"stage"_s})
        QDir(home.path() + u'/' + name).removeRecursively();
    QFile::remove(launchLog());
    appsFolder = home.makeDir(u"apps"_s);
    downloads = home.makeDir(u"downloads"_s);
    outside = home.makeDir(u"outside"_s);
    installed = appsFolder + u"/Trimbo.trimbo"_s;
    QVERIFY(makeBundle(installed, oldVersion));
    installer.setBundlePath(installed);
    installer.setPublicKey(maker.rawPublicKey);
    installer.setInstallSource({});
    installer.setTemporaryInstall(false);
}

QString TestUpdateInstaller::makeArchive(const QString& name, const QString& topLevel, const SigningKey& key,
                                         const QString& member)
{
    const QString stage = home.makeDir(u"stage"_s);
    if (!makeBundle(stage + u'/' + topLevel, newVersion))
        return {};
    const QString archive = downloads + u'/' + name;
    if (!makeTarXz(archive, stage, {member.isEmpty() ? topLevel : member})
        || !writeFile(archive + u".sig"_s, sign(key, archive)))
        return {};
    return archive;
}

QString TestUpdateInstaller::signRaw(const QString& name, const QByteArray& tarXz)
{
    const QString archive = downloads + u'/' + name;
    if (!writeFile(archive, tarXz) || !writeFile(archive + u".sig"_s, sign(maker, archive)))
        return {};
    return archive;
}

QString TestUpdateInstaller::waitForLaunch() const
{
    QString log;
    for (int i = 0; i < 100 && log.isEmpty(); ++i) {
        QTest::qWait(50);
        log = QString::fromUtf8(readFile(launchLog()));
    }
    return log.trimmed();
}

void TestUpdateInstaller::unpackVerifies_data()
{
    QTest::addColumn<QString>("damage");
    QTest::addColumn<QString>("topLevel");
    QTest::addColumn<bool>("accepted");

    QTest::addRow("signed by the maker") << u""_s << u"Trimbo-9.9.9.trimbo"_s << true;
    QTest::addRow("packed from its parent folder (./ names)") << u"dot"_s << u"Trimbo-9.9.9.trimbo"_s << true;
    QTest::addRow("tampered archive") << u"tamper"_s << u"Trimbo-9.9.9.trimbo"_s << false;
    QTest::addRow("missing signature") << u"no-signature"_s << u"Trimbo-9.9.9.trimbo"_s << false;
    QTest::addRow("signed by another key") << u"other-key"_s << u"Trimbo-9.9.9.trimbo"_s << false;
    QTest::addRow("signature file too large") << u"huge-signature"_s << u"Trimbo-9.9.9.trimbo"_s << false;
    QTest::addRow("signature not base64") << u"garbage-signature"_s << u"Trimbo-9.9.9.trimbo"_s << false;
    QTest::addRow("no .trimbo folder") << u""_s << u"Trimbo-9.9.9"_s << false;
}

void TestUpdateInstaller::unpackVerifies()
{
    QFETCH(QString, damage);
    QFETCH(QString, topLevel);
    QFETCH(bool, accepted);

    const QString archive = makeArchive(u"update.tar.xz"_s, topLevel, damage == "other-key"_L1 ? other : maker,
                                        damage == "dot"_L1 ? u"."_s : QString());
    QVERIFY(!archive.isEmpty());
    if (damage == "tamper"_L1) {
        QFile file(archive);
        QVERIFY(file.open(QIODevice::Append));
        file.write("x");
    } else if (damage == "no-signature"_L1) {
        QVERIFY(QFile::remove(archive + u".sig"_s));
    } else if (damage == "huge-signature"_L1) {
        QVERIFY(writeFile(archive + u".sig"_s, readFile(archive + u".sig"_s) + QByteArray(4096, ' ')));
    } else if (damage == "garbage-signature"_L1) {
        QVERIFY(writeFile(archive + u".sig"_s, QByteArray(88, '!')));
    }

    const QString bundle = installer.unpackUpdate(archive);
    QCOMPARE(!bundle.isEmpty(), accepted);
    if (accepted) {
        QCOMPARE(QFileInfo(bundle).fileName(), topLevel);
        QCOMPARE(bundleVersion(bundle), newVersion);
        QVERIFY(QFileInfo(bundle).absolutePath().startsWith(appsFolder + u"/.trimbo-update-"_s));
    } else {
        // Nothing left beside the installation, which is as it was.
        QCOMPARE(entries(appsFolder), QStringList{u"Trimbo.trimbo"_s});
    }
    QCOMPARE(bundleVersion(installed), oldVersion);
}

void TestUpdateInstaller::hostileArchive_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addRow("entry climbing out with ..") << u"dotdot"_s;
    QTest::addRow("absolute path") << u"absolute"_s;
    QTest::addRow("symlink out, then a file through it") << u"symlink-write"_s;
    QTest::addRow("symlink pointing outside") << u"symlink"_s;
    QTest::addRow("symlink out through a link to the top") << u"symlink-chain"_s;
    QTest::addRow("hard link to outside") << u"hardlink"_s;
    QTest::addRow("device node") << u"device"_s;
    QTest::addRow("1 GB sparse member") << u"sparse"_s;
    QTest::addRow("set-uid program") << u"setuid"_s;
}

void TestUpdateInstaller::hostileArchive()
{
    QFETCH(QString, kind);
    const QByteArray top = "Trimbo.trimbo/";
    const QByteArray script = "#!/bin/sh\nexit 0\n";
    const QByteArray out = QFile::encodeName(outside);
    QList<TarMember> members = {{top, '5'}, {top + "bin/", '5'}, {top + "bin/trimbo", '0', script}};
    QString archive;
    if (kind == "dotdot"_L1) {
        members.append({top + "../../outside/evil", '0', "evil"});
    } else if (kind == "absolute"_L1) {
        members.append({out + "/evil", '0', "evil"});
    } else if (kind == "symlink-write"_L1) {
        members.append({top + "link", '2', {}, out});
        members.append({top + "link/evil", '0', "evil"});
    } else if (kind == "symlink"_L1) {
        members.append({top + "lib", '2', {}, out});
    } else if (kind == "symlink-chain"_L1) {
        members.append({top + "bin/up", '2', {}, ".."});
        members.append({top + "bin/escape", '2', {}, "up/../.."});
    } else if (kind == "hardlink"_L1) {
        members.append({top + "hard", '1', {}, "../outside/evil"});
    } else if (kind == "device"_L1) {
        members.append({top + "null", '3'});
    } else if (kind == "setuid"_L1) {
        members.append({top + "bin/helper", '0', script, {}, 04755});
    }
    if (kind == "sparse"_L1) {
        const QString stage = home.makeDir(u"stage"_s);
        QVERIFY(makeBundle(stage + u"/Trimbo.trimbo"_s, newVersion));
        QFile big(stage + u"/Trimbo.trimbo/big"_s);
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(1024LL * 1024 * 1024));
        big.close();
        archive = downloads + u"/sparse.tar.xz"_s;
        QVERIFY(makeTarXz(archive, stage, {u"Trimbo.trimbo"_s}, {u"--sparse"_s}));
        QVERIFY(QFileInfo(archive).size() < 1024 * 1024);
        QVERIFY(writeFile(archive + u".sig"_s, sign(maker, archive)));
    } else {
        archive = signRaw(kind + u".tar.xz"_s, makeRawTarXz(members));
    }
    QVERIFY(!archive.isEmpty());

    const QString bundle = installer.unpackUpdate(archive);
    if (kind == "setuid"_L1 && !bundle.isEmpty()) {
        // tar may drop the bit instead; either way no set-id program arrives.
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(bundle + u"/bin/helper"_s).constData(), &status), 0);
        QCOMPARE(status.st_mode & (S_ISUID | S_ISGID), 0u);
        return;
    }
    QVERIFY(bundle.isEmpty());
    QCOMPARE(entries(outside), QStringList());
    QCOMPARE(entries(appsFolder), QStringList{u"Trimbo.trimbo"_s});
    QCOMPARE(bundleVersion(installed), oldVersion);
}

void TestUpdateInstaller::installSwapsAndRelaunches()
{
    const QString bundle = installer.unpackUpdate(makeArchive(u"update.tar.xz"_s, u"Trimbo-9.9.9.trimbo"_s, maker));
    QVERIFY(!bundle.isEmpty());
    installer.setInstallSource(bundle);
    QVERIFY2(installer.install(), qPrintable(installer.getLastError()));
    QCOMPARE(bundleVersion(installed), newVersion);
    // The old installation now lies where the new one was unpacked.
    QCOMPARE(bundleVersion(bundle), oldVersion);
    QCOMPARE(waitForLaunch(), u"9.9.9 0"_s);
}

void TestUpdateInstaller::moveAsideAcrossFileSystems()
{
    const QString mountPoint = mountTmpfs(u"mnt"_s, u"16m"_s);
    if (mountPoint.isEmpty())
        QSKIP("cannot mount a tmpfs here (needs root)");
    const auto unmount = qScopeGuard([&] { run(u"umount"_s, {mountPoint}); });

    const QString onTmpfs = mountPoint + u"/Trimbo.trimbo"_s;
    const QString newBundle = home.makeDir(u"stage"_s) + u"/Trimbo-9.9.9.trimbo"_s;
    QVERIFY(makeBundle(onTmpfs, oldVersion));
    QVERIFY(makeBundle(newBundle, newVersion));
    QString error;
    QVERIFY2(UpdateInstallerLinux::installWithoutAuthorization(newBundle, onTmpfs, error), qPrintable(error));
    QCOMPARE(bundleVersion(onTmpfs), newVersion);
    QVERIFY(QFileInfo(onTmpfs + u"/bin/trimbo"_s).isExecutable());
    QVERIFY(!QFileInfo::exists(newBundle));
    // The old bundle was set aside on the same file system.
    const QStringList aside = entries(mountPoint).filter(u".trimbo-update-"_s);
    QCOMPARE(aside.size(), 1);
    QCOMPARE(bundleVersion(mountPoint + u'/' + aside.first() + u"/Trimbo.trimbo"_s), oldVersion);
}

void TestUpdateInstaller::fullDiskWhileUnpacking()
{
    const QString mountPoint = mountTmpfs(u"small"_s, u"1m"_s);
    if (mountPoint.isEmpty())
        QSKIP("cannot mount a tmpfs here (needs root)");
    const auto unmount = qScopeGuard([&] { run(u"umount"_s, {mountPoint}); });

    const QString onTmpfs = mountPoint + u"/Trimbo.trimbo"_s;
    QVERIFY(makeBundle(onTmpfs, oldVersion));
    installer.setBundlePath(onTmpfs);
    // 3 MB that do not compress: more than the 1 MB file system holds.
    const QString stage = home.makeDir(u"stage"_s);
    QVERIFY(makeBundle(stage + u"/Trimbo-9.9.9.trimbo"_s, newVersion));
    QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QVERIFY(writeFile(stage + u"/Trimbo-9.9.9.trimbo/share/trimbo/blob"_s, noise));
    const QString archive = downloads + u"/big.tar.xz"_s;
    QVERIFY(makeTarXz(archive, stage, {u"Trimbo-9.9.9.trimbo"_s}));
    QVERIFY(writeFile(archive + u".sig"_s, sign(maker, archive)));

    QVERIFY(installer.unpackUpdate(archive).isEmpty());
    QCOMPARE(entries(mountPoint), QStringList{u"Trimbo.trimbo"_s});
    QCOMPARE(bundleVersion(onTmpfs), oldVersion);
}

void TestUpdateInstaller::elevatedScriptHoldsNoPath()
{
    using ElevatedCommands::Command;
    QList<Command> commands;
    commands.append({u"/bin/mkdir"_s, {u"--"_s, u"/opt/a b"_s}});
    commands.append({u"/bin/mv"_s, {u"-T"_s, u"--"_s, u"$(reboot)"_s, u"/opt/x;y"_s}, false,
                     {{u"/bin/mv"_s, {u"-T"_s, u"--"_s, u"/opt/back"_s, u"/opt/x"_s}}}});
    commands.append({u"/bin/rm"_s, {u"-rf"_s, u"--"_s, u"/opt/a b"_s}, true});
    QString script;
    QStringList words;
    ElevatedCommands::buildScript(commands, script, words);
    QCOMPARE(script, u"\"${1}\" \"${2}\" \"${3}\" || exit 101\n"
                     "\"${4}\" \"${5}\" \"${6}\" \"${7}\" \"${8}\" || { \"${9}\" \"${10}\" \"${11}\" \"${12}\" "
                     "\"${13}\"; exit 102; }\n"
                     "\"${14}\" \"${15}\" \"${16}\" \"${17}\"\n"
                     "exit 0"_s);
    QCOMPARE(words.size(), 17);
    QCOMPARE(words.at(6), u"$(reboot)"_s);
}

void TestUpdateInstaller::installWithAuthorization_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<bool>("result");
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("error");

    QTest::addRow("authorized") << u"run"_s << true << newVersion << QString();
    QTest::addRow("dialog dismissed (126)") << u"126"_s << true << oldVersion << QString();
    QTest::addRow("not authorized (127)") << u"127"_s << true << oldVersion << QString();
    QTest::addRow("a command fails") << u"fail"_s << false << oldVersion
                                     << u"Error executing elevated commands, error code -1"_s;
}

void TestUpdateInstaller::installWithAuthorization()
{
    QFETCH(QString, mode);
    QFETCH(bool, result);
    QFETCH(QString, version);
    QFETCH(QString, error);

    // A stand-in pkexec first on PATH: it records its arguments and runs them without rights.
    const QString bin = home.makeDir(u"fakebin"_s);
    const QString log = home.path() + u"/pkexec.args"_s;
    QVERIFY(writeFile(bin + u"/pkexec"_s,
                      u"#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n"
                      "case \"$PKEXEC_MODE\" in 126) exit 126;; 127) exit 127;; esac\nexec \"$@\"\n"_s.arg(log)
                          .toUtf8()));
    QVERIFY(QFile::setPermissions(bin + u"/pkexec"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    qputenv("PKEXEC_MODE", mode.toUtf8());
    const auto restore = qScopeGuard([&] {
        qputenv("PATH", path);
        qunsetenv("PKEXEC_MODE");
    });

    const QString newBundle = home.makeDir(u"stage"_s) + u"/Trimbo-9.9.9.trimbo"_s;
    QVERIFY(makeBundle(newBundle, newVersion));
    if (mode == "fail"_L1) // the second move fails: the first is undone
        QVERIFY(QDir(newBundle).removeRecursively());
    QString message;
    const bool ok = UpdateInstallerLinux::installWithAuthorization(newBundle, installed, message);
    QCOMPARE(ok, result);
    QCOMPARE(message, error);
    QCOMPARE(bundleVersion(installed), version);
    QCOMPARE(entries(appsFolder), QStringList{u"Trimbo.trimbo"_s});

    const QStringList arguments = QString::fromUtf8(readFile(log)).split(u'\n');
    QCOMPARE(arguments.mid(0, 2), (QStringList{u"/bin/sh"_s, u"-c"_s}));
    // Only the words after the script name paths.
    QVERIFY(!arguments.at(2).contains(u'/'));
    QVERIFY(arguments.mid(4).contains(installed));
}

void TestUpdateInstaller::packagedInstallation()
{
    const QString bin = home.makeDir(u"fakebin"_s);
    const QString log = home.path() + u"/dpkg.args"_s;
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    for (const int status : {0, 1}) {
        QVERIFY(writeFile(bin + u"/dpkg-query"_s,
                          u"#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit %2\n"_s.arg(log).arg(status).toUtf8()));
        QVERIFY(QFile::setPermissions(bin + u"/dpkg-query"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        QCOMPARE(installer.isPackagedInstallation(), status == 0);
        QCOMPARE(QString::fromUtf8(readFile(log)), u"-S\n"_s + installed + u"/bin/trimbo\n"_s);
    }
}

void TestUpdateInstaller::onlyBundleFoldersAreReplaced()
{
    // A prefix such as /usr/local holds other programs' files: it is never swapped out.
    const QString prefix = home.makeDir(u"apps/local"_s);
    QVERIFY(makeBundle(prefix, oldVersion));
    installer.setBundlePath(prefix);
    QVERIFY(installer.unpackUpdate(makeArchive(u"update.tar.xz"_s, u"Trimbo-9.9.9.trimbo"_s, maker)).isEmpty());
    installer.setInstallSource(home.makeDir(u"stage/Trimbo-9.9.9.trimbo"_s));
    QVERIFY(!installer.install());
    QCOMPARE(bundleVersion(prefix), oldVersion);
    QCOMPARE(waitForLaunch(), u"3.0.4 0"_s); // the old copy is started again
}

QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "tst_updateinstaller.moc"
