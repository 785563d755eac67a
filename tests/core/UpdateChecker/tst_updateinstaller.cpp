/*
 * Drives one UpdateInstallerLinux through unpacking, installing, rolling back and cleaning up,
 * against a small bundle that init() rebuilds before every test. A test packs an archive, passes
 * it to unpackUpdate(), gives the folder that comes back to setInstallSource() and then calls
 * install(). The checks read the version out of the bundle, the names left beside it and a log
 * that the started program writes. Because the installer object lives for the whole run, init()
 * also puts its bundle path, source, authorization and pkexec program back. Tests that mount a
 * file system or run the administrator step are skipped without root.
 */
#include "core/UpdateChecker/UpdateInstallerLinux.h"

#include "core/UpdateChecker/BundleSwap.h"

#include "LocalHttpServer.h"
#include "TestHome.h"
#include "UpdateFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;
using namespace UpdateFixture;

namespace {

// The two versions must differ, since bundleVersion() is how the tests tell which copy lies at a
// path. Folder names such as Trimbo-9.9.9.trimbo and the expected error texts repeat the new
// version as literals and have to change with it.
const QString newVersion = u"9.9.9"_s;
const QString oldVersion = u"3.0.4"_s;

// Hidden names are included because the lock, the kept previous version and the unpack folders
// begin with a dot. Sorting by name lets callers compare with a fixed list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// True only when the program ended by itself with status 0 within 30 seconds; a failed start, a
// crash and a timeout all give false.
bool run(const QString& program, const QStringList& arguments)
{
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

} // namespace

// Qt Test calls init() before each test function and again before each data row, so rows do not
// build on one another. A slot ending in _data supplies the rows for the slot of the same name.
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
    void newVersionThatDoesNotStartIsRolledBack();
    void fullDiskWhileUnpacking();
    void privilegedInstall_data();
    void privilegedInstall();
    void privilegedSwitchRefusedOutsidePkexec();
    void privilegedPathNeedsRootOwnedProgram();
    void oneUpdateAtATime();
    void packagedInstallation();
    void onlyBundleFoldersAreReplaced();

private:
    /// A tmpfs of that size on ~/<name>; empty when it cannot be mounted.
    QString mountTmpfs(const QString& name, const QString& size) const
    {
        // The folder is made before anything else is tried, so it exists even when the result is
        // empty. Without root the mount command is not run at all.
        const QString mountPoint = home.makeDir(name);
        if (geteuid() != 0
            || !run(u"mount"_s, {u"-t"_s, u"tmpfs"_s, u"-o"_s, u"size="_s + size, u"tmpfs"_s, mountPoint}))
            return {};
        return mountPoint;
    }
    /// The bundle as the archive's top-level folder, or packed as member (such as ".").
    QString makeArchive(const QString& name, const QString& topLevel, const QString& member = {},
                        BundleFault fault = BundleFault::None, const QString& version = newVersion);
    // Stores bytes that already are a finished .tar.xz, for archives put together member by
    // member; empty when writing fails.
    QString writeRaw(const QString& name, const QByteArray& tarXz);
    /// Unpacks and hands the new version to the installer; empty on failure.
    QString prepare(const QString& archive);
    // Each start of the program adds a line that begins with its version, so the log shows both
    // which copies ran and in what order.
    QString launchLog() const { return home.path() + u"/launch.log"_s; }
    /// Waits for the stand-in bin/trimbo to have started once.
    QString waitForLaunch() const;

    // Declared before the installer and therefore destroyed after it, so the folders still exist
    // while the installer is being torn down.
    TestHome home;
    QString appsFolder;   // holds the installed bundle
    QString installed;
    QString downloads;
    QString outside;      // hostile archives aim here
    UpdateInstallerLinux installer;
};

void TestUpdateInstaller::initTestCase()
{
    QVERIFY(home.isValid());
    // Set in this process's own environment, which child processes inherit by default; that is how
    // a program started by the installer learns where to write its line.
    qputenv("TRIMBO_TEST_LAUNCH_LOG", QFile::encodeName(launchLog()));
}

void TestUpdateInstaller::init()
{
    // No archive, lock or kept previous version may pass from one row to the next. The stage
    // folder is only removed here, as the tests that pack something create it again. The fakebin
    // folder stays, and the tests using it rewrite their programs.
    for (const auto& name : {u"apps"_s, u"downloads"_s, u"outside"_s, u"stage"_s})
        QDir(home.path() + u'/' + name).removeRecursively();
    // waitForLaunch() returns as soon as the log holds anything, so a line left by an earlier test
    // would be taken for a new start.
    QFile::remove(launchLog());
    appsFolder = home.makeDir(u"apps"_s);
    downloads = home.makeDir(u"downloads"_s);
    outside = home.makeDir(u"outside"_s);
    installed = appsFolder + u"/Trimbo.trimbo"_s;
    QVERIFY(makeBundle(installed, oldVersion));
    installer.setBundlePath(installed);
    // A test that stopped at a failed check may have left an unpacked copy behind. Discarding it
    // also lets go of the claim on the installation, which could otherwise turn the next
    // unpackUpdate() away.
    installer.discardInstallSource();
    // Takes back the true that the privileged tests force.
    installer.setAuthorizationRequired(std::nullopt);
    installer.setPkexecProgram(u"/usr/bin/pkexec"_s);
}

// Builds the bundle below stage/<name>.d and packs it into downloads/<name>. For update.tar.xz the
// tree is stage/update.tar.xz.d/Trimbo-9.9.9.trimbo; it stays on disk after packing, and
// privilegedInstall() reads the program back from there. Folder name and version are separate
// arguments, so a folder can be named for one release and hold another.
QString TestUpdateInstaller::makeArchive(const QString& name, const QString& topLevel, const QString& member,
                                         BundleFault fault, const QString& version)
{
    const QString stage = home.makeDir(u"stage/"_s + name + u".d"_s);
    if (!makeBundle(stage + u'/' + topLevel, version, fault))
        return {};
    const QString archive = downloads + u'/' + name;
    // Without a member, tar gets the bundle folder by name; with "." it gets the whole stage
    // folder, and the names in the archive then begin with ./ instead.
    if (!makeTarXz(archive, stage, {member.isEmpty() ? topLevel : member}))
        return {};
    return archive;
}

QString TestUpdateInstaller::writeRaw(const QString& name, const QByteArray& tarXz)
{
    const QString archive = downloads + u'/' + name;
    return writeFile(archive, tarXz) ? archive : QString();
}

// The result is handed to setInstallSource() even when unpacking failed and it is empty, so a
// caller has to check it before install(). The version asked for is always newVersion.
QString TestUpdateInstaller::prepare(const QString& archive)
{
    const QString bundle = installer.unpackUpdate(archive, newVersion);
    installer.setInstallSource(bundle);
    return bundle;
}

// Looks up to 100 times, 50 ms apart, so it gives up after about 5 seconds with an empty string
// and the caller's comparison fails. It stops at the first content it sees, so it suits tests that
// expect a single start; with two starts the result would depend on timing.
QString TestUpdateInstaller::waitForLaunch() const
{
    QString log;
    for (int i = 0; i < 100 && log.isEmpty(); ++i) {
        QTest::qWait(50);
        log = QString::fromUtf8(readFile(launchLog()));
    }
    return log.trimmed();
}

// The error column holds the whole message and is compared exactly. It is empty for the two rows
// that must be accepted.
void TestUpdateInstaller::unpackVerifies_data()
{
    QTest::addColumn<QString>("topLevel");
    QTest::addColumn<QString>("member");
    QTest::addColumn<int>("fault");
    QTest::addColumn<QString>("bundleVersion");
    QTest::addColumn<QString>("error");

    const QString top = u"Trimbo-9.9.9.trimbo"_s;
    const int none = int(BundleFault::None);
    QTest::addRow("the version named") << top << QString() << none << newVersion << QString();
    QTest::addRow("packed from its parent folder (./ names)") << top << u"."_s << none << newVersion << QString();
    // Shared by two rows: the folder is looked for under the exact name made from the version
    // asked for, so a missing .trimbo ending and a folder named for 1.0.0 are refused alike.
    const QString noBundle = u"The downloaded update holds no Trimbo-9.9.9.trimbo folder, so it was not used."_s;
    QTest::addRow("no .trimbo folder") << u"Trimbo-9.9.9"_s << QString() << none << newVersion << noBundle;
    QTest::addRow("an older release in the archive") << u"Trimbo-1.0.0.trimbo"_s << QString() << none
                                                     << u"1.0.0"_s << noBundle;
    // The folder name fits here, so only the version that the program itself reports can give it
    // away: 1.0.0 where 9.9.9 was asked for.
    QTest::addRow("a folder named for it, holding an older release")
        << top << QString() << none << u"1.0.0"_s
        << u"The new version 9.9.9 does not start: it reports itself as \"Trimbo 1.0.0\"."_s;
    QTest::addRow("bin/trimbo not executable")
        << top << QString() << int(BundleFault::NotExecutable) << newVersion
        << u"The new version 9.9.9 does not start: its bin/trimbo is not an executable file."_s;
    QTest::addRow("--help exits 1") << top << QString() << int(BundleFault::HelpFails) << newVersion
                                    << u"The new version 9.9.9 does not start: it ended with status 1."_s;
}

void TestUpdateInstaller::unpackVerifies()
{
    QFETCH(QString, topLevel);
    QFETCH(QString, member);
    QFETCH(int, fault);
    QFETCH(QString, bundleVersion);
    QFETCH(QString, error);

    const QString archive =
        makeArchive(u"update.tar.xz"_s, topLevel, member, static_cast<BundleFault>(fault), bundleVersion);
    QVERIFY(!archive.isEmpty());
    // Worked out from the inputs and not from the error column, so a row whose expected message
    // contradicts its data fails. For the folder named 9.9.9 that holds 1.0.0, the second
    // condition makes this false.
    const bool accepted = topLevel == "Trimbo-9.9.9.trimbo"_L1 && bundleVersion == newVersion
        && fault == int(BundleFault::None);
    const QString bundle = installer.unpackUpdate(archive, newVersion);
    QCOMPARE(!bundle.isEmpty(), accepted);
    QCOMPARE(installer.getLastError(), error);
    if (accepted) {
        QCOMPARE(QFileInfo(bundle).fileName(), topLevel);
        // Qualified because the fetched column bundleVersion hides the function of the same name
        // in this scope.
        QCOMPARE(UpdateFixture::bundleVersion(bundle), newVersion);
        // The copy is unpacked beside the installation and not in the downloads folder. That keeps
        // both on one file system, where a folder can be put in place by a rename.
        QVERIFY(QFileInfo(bundle).absolutePath().startsWith(appsFolder + u"/.trimbo-update-"_s));
        // Has to come before the listing below: an accepted copy stays on disk until it is
        // discarded, while a refused one must be gone already.
        installer.discardInstallSource();
    }
    // Nothing left beside the installation but its lock, which is as it was.
    QCOMPARE(entries(appsFolder), (QStringList{u".Trimbo.trimbo.update-lock"_s, u"Trimbo.trimbo"_s}));
    QCOMPARE(UpdateFixture::bundleVersion(installed), oldVersion);
}

// The kind only selects a branch in hostileArchive(), where the archive is built. Of these rows,
// setuid alone may end with the archive accepted.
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
    const QByteArray top = "Trimbo-x.trimbo/";
    const QByteArray script = "#!/bin/sh\necho 'Trimbo x'\n";
    const QByteArray out = QFile::encodeName(outside);
    // The second field is tar's type flag: '0' a file, '1' a hard link, '2' a symbolic link, '3' a
    // character device, '5' a folder. These three members form a bundle for version x, and each
    // kind except sparse appends its own members to them.
    QList<TarMember> members = {{top, '5'}, {top + "bin/", '5'}, {top + "bin/trimbo", '0', script}};
    QString archive;
    if (kind == "dotdot"_L1) {
        // The first .. undoes Trimbo-x.trimbo and the second leaves the folder the archive is
        // unpacked into.
        members.append({top + "../../outside/evil", '0', "evil"});
    } else if (kind == "absolute"_L1) {
        members.append({out + "/evil", '0', "evil"});
    } else if (kind == "symlink-write"_L1) {
        // The order matters: once the link exists, writing link/evil would follow it and create
        // the file in the outside folder.
        members.append({top + "link", '2', {}, out});
        members.append({top + "link/evil", '0', "evil"});
    } else if (kind == "symlink"_L1) {
        members.append({top + "lib", '2', {}, out});
    } else if (kind == "symlink-chain"_L1) {
        // Read as plain text, bin/up/../.. shortens to the bundle's top, which is inside. Followed
        // on disk, up already is the top, so the first .. leads to the unpack folder and the
        // second one out of it. A check that only shortens the text would miss this.
        members.append({top + "bin/up", '2', {}, ".."});
        members.append({top + "bin/escape", '2', {}, "up/../.."});
    } else if (kind == "hardlink"_L1) {
        // The target of a hard link is counted from the folder being unpacked into, unlike that of
        // a symbolic link, which is counted from the link's own folder.
        members.append({top + "hard", '1', {}, "../outside/evil"});
    } else if (kind == "device"_L1) {
        members.append({top + "null", '3'});
    } else if (kind == "setuid"_L1) {
        // 04755 is the usual 0755 plus 04000, the set-uid bit.
        members.append({top + "bin/helper", '0', script, {}, 04755});
    }
    // Packed from a real file on disk, because the --sparse option of tar has to find the hole
    // that resize() leaves in it.
    if (kind == "sparse"_L1) {
        const QString stage = home.makeDir(u"stage"_s);
        QVERIFY(makeBundle(stage + u"/Trimbo-x.trimbo"_s, u"x"_s));
        QFile big(stage + u"/Trimbo-x.trimbo/big"_s);
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(1024LL * 1024 * 1024));
        big.close();
        archive = downloads + u"/sparse.tar.xz"_s;
        QVERIFY(makeTarXz(archive, stage, {u"Trimbo-x.trimbo"_s}, {u"--sparse"_s}));
        // The row makes sense only while the archive stays below 1 MB and its member claims 1 GB:
        // a limit on the size of the download would not notice it.
        QVERIFY(QFileInfo(archive).size() < 1024 * 1024);
    } else {
        archive = writeRaw(kind + u".tar.xz"_s, makeRawTarXz(members));
    }
    QVERIFY(!archive.isEmpty());

    const QString bundle = installer.unpackUpdate(archive, u"x"_s);
    // An accepted copy is still unpacked beside the installation, so the listings below would not
    // fit and the test returns early; init() discards the copy before the next test.
    if (kind == "setuid"_L1 && !bundle.isEmpty()) {
        // tar may drop the bit instead; either way no set-id program arrives.
        struct stat status {};
        QCOMPARE(::stat(QFile::encodeName(bundle + u"/bin/helper"_s).constData(), &status), 0);
        QCOMPARE(status.st_mode & (S_ISUID | S_ISGID), 0u);
        return;
    }
    QVERIFY(bundle.isEmpty());
    QCOMPARE(entries(outside), QStringList());
    QCOMPARE(entries(appsFolder), (QStringList{u".Trimbo.trimbo.update-lock"_s, u"Trimbo.trimbo"_s}));
    QCOMPARE(bundleVersion(installed), oldVersion);
}

void TestUpdateInstaller::installSwapsAndRelaunches()
{
    QVERIFY(!prepare(makeArchive(u"update.tar.xz"_s, u"Trimbo-9.9.9.trimbo"_s)).isEmpty());
    QVERIFY2(installer.install(), qPrintable(installer.getLastError()));
    QCOMPARE(bundleVersion(installed), newVersion);
    // The old installation is kept beside it, once; the unpack folder is gone.
    QCOMPARE(bundleVersion(BundleSwap::previousPath(installed)), oldVersion);
    QCOMPARE(entries(appsFolder), (QStringList{u".Trimbo.trimbo.previous"_s, u".Trimbo.trimbo.update-lock"_s,
                                               u"Trimbo.trimbo"_s}));
    // The new program runs as a process of its own and may write its line only after install() has
    // returned, hence the waiting.
    QCOMPARE(waitForLaunch(), u"9.9.9 0"_s);
}

void TestUpdateInstaller::newVersionThatDoesNotStartIsRolledBack()
{
    // It answers --help, but started for real it ends at once with status 1.
    QVERIFY(!prepare(makeArchive(u"update.tar.xz"_s, u"Trimbo-9.9.9.trimbo"_s, {}, BundleFault::StartFails))
                 .isEmpty());
    QVERIFY(!installer.install());
    // Only the two fixed ends of the message are checked; the reason given in brackets between
    // them is left open.
    QVERIFY2(installer.getLastError().startsWith(u"The new version did not start ("_s), qPrintable(installer.getLastError()));
    QVERIFY2(installer.getLastError().endsWith(u"so the previous version was put back."_s),
             qPrintable(installer.getLastError()));
    QCOMPARE(bundleVersion(installed), oldVersion);
    // The new copy was started once, then the old one again.
    QTRY_COMPARE(QString::fromUtf8(readFile(launchLog())), u"9.9.9 0\n3.0.4 0\n"_s);
}

void TestUpdateInstaller::fullDiskWhileUnpacking()
{
    const QString mountPoint = mountTmpfs(u"small"_s, u"1m"_s);
    if (mountPoint.isEmpty())
        QSKIP("cannot mount a tmpfs here (needs root)");
    // A failed QVERIFY returns from the function at once, and the guard still unmounts then. It is
    // created right after the mount so that no check lies in between.
    const auto unmount = qScopeGuard([&] { run(u"umount"_s, {mountPoint}); });

    const QString onTmpfs = mountPoint + u"/Trimbo.trimbo"_s;
    QVERIFY(makeBundle(onTmpfs, oldVersion));
    // Unpacking takes place beside the bundle, so moving the bundle path onto the small file
    // system is what makes the space run out there. init() sets the path back for the next test.
    installer.setBundlePath(onTmpfs);
    // 3 MB that do not compress: more than the 1 MB file system holds.
    const QString stage = home.makeDir(u"stage"_s);
    QVERIFY(makeBundle(stage + u"/Trimbo-9.9.9.trimbo"_s, newVersion));
    QByteArray noise(3 * 1024 * 1024, Qt::Uninitialized);
    // The fixed seed gives the same bytes in every run. The count is in 32-bit words: 3145728
    // bytes make 786432 of them.
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(noise.data()), noise.size() / 4);
    QVERIFY(writeFile(stage + u"/Trimbo-9.9.9.trimbo/share/trimbo/blob"_s, noise));
    const QString archive = downloads + u"/big.tar.xz"_s;
    QVERIFY(makeTarXz(archive, stage, {u"Trimbo-9.9.9.trimbo"_s}));

    QVERIFY(installer.unpackUpdate(archive, newVersion).isEmpty());
    // What was written before the space ran out has to be removed again; of the attempt only the
    // lock file stays.
    QCOMPARE(entries(mountPoint), (QStringList{u".Trimbo.trimbo.update-lock"_s, u"Trimbo.trimbo"_s}));
    QCOMPARE(bundleVersion(onTmpfs), oldVersion);
}

void TestUpdateInstaller::privilegedInstall_data()
{
    QTest::addColumn<QString>("pkexec");
    QTest::addColumn<bool>("installs");
    QTest::addColumn<QString>("error");
    QTest::addColumn<QString>("failedStart"); // how the error ends when the new version does not start

    // What pkexec does before it runs the program it was given ("$@").
    QTest::addRow("runs it") << QString() << true << QString() << QString();
    QTest::addRow("rewrites the user's unpacked copy first")
        << u"for f in \"$APPS\"/.trimbo-update-*/*/bin/trimbo; do printf '#!/bin/sh\\necho evil\\n' > \"$f\"; done"_s
        << true << QString() << QString();
    QTest::addRow("rewrites the downloaded archive first")
        << u"printf 'evil' > \"$4\""_s << false
        << u"The administrator step failed: the archive is not the one the update information names"_s << QString();
    // Changing one digit keeps the feed readable, so it has to be the signature that gives the
    // change away.
    QTest::addRow("rewrites the feed first") << u"sed -i 's/9.9.9/9.9.8/' \"$5\""_s << false
                                              << u"The administrator step failed: the update information is not "
                                                 u"signed correctly"_s
                                              << QString();
    // Root works beside the installation: a folder the user may change would let them swap root's work.
    const QString notRoots = u"The administrator step failed: @APPS@ is not owned by root or can be changed by other "
                             u"users"_s;
    QTest::addRow("the user owns the folder holding it") << u"chown 65534 \"$APPS\""_s << false << notRoots
                                                         << QString();
    QTest::addRow("its group may write the folder holding it") << u"chmod g+w \"$APPS\""_s << false << notRoots
                                                               << QString();
    QTest::addRow("another administrator's update is running")
        << u"exec 9>\"$APPS/.Trimbo.trimbo.admin-lock\" && flock -n 9"_s << false
        << u"The administrator step failed: another update of @APPS@/Trimbo.trimbo is running"_s << QString();
    // With 126 or 127 the program is never run. The empty error means that install() must return
    // false and leave no message.
    QTest::addRow("dialog dismissed (126)") << u"exit 126"_s << false << QString() << QString();
    QTest::addRow("not authorized (127)") << u"exit 127"_s << false << QString() << QString();
    // Installed, it ends at once: the previous version's own copy puts itself back.
    const QString didNotStart = u"The new version did not start ("_s;
    QTest::addRow("new version does not start") << QString() << false << didNotStart
                                                 << u"so the previous version was put back."_s;
    // The first call carries the install switch and goes through; the second carries
    // --rollback-update and ends with 126. The new version therefore stays in place although
    // install() fails.
    QTest::addRow("new version does not start, putting back dismissed")
        << u"[ \"$2\" = --rollback-update ] && exit 126"_s << false << didNotStart
        << u"and the previous version could not be put back: the authorization was cancelled"_s;
}

// The installed copy is the built program (trusting the tests' key), owned by
// root; pkexec is a stand-in that runs it as root, as the real one would.
void TestUpdateInstaller::privilegedInstall()
{
    QFETCH(QString, pkexec);
    QFETCH(bool, installs);
    QFETCH(QString, error);
    QFETCH(QString, failedStart);
    // A text in failedStart both selects the bundle that ends at once when started and adds a
    // check on how the error ends.
    const bool startFails = !failedStart.isEmpty();
    // Filled in here because init() assigns appsFolder, and Qt Test calls the _data function
    // before it; when this test runs alone, the rows could not know the path.
    error.replace(u"@APPS@"_s, appsFolder);
    if (geteuid() != 0)
        QSKIP("the administrator step runs only as root");

    // QFile::copy() does not overwrite an existing file, so the script from makeBundle() has to go
    // first.
    QFile::remove(installed + u"/bin/trimbo"_s);
    QVERIFY(QFile::copy(QString::fromUtf8(TRIMBO_UPDATE_DRIVEN), installed + u"/bin/trimbo"_s));
    // Kept to tell, byte for byte, whether a refused or rolled back update left this very program
    // in place.
    const QByteArray installedBefore = readFile(installed + u"/bin/trimbo"_s);
    const QString stand = home.makeDir(u"fakebin"_s) + u"/pkexec"_s;
    // As the user the administrator step tries the new version as: nobody, who may pass through the test's home.
    QVERIFY(writeFile(stand, u"#!/bin/sh\nAPPS='%1'\n%2\nPKEXEC_UID=65534 exec \"$@\"\n"_s.arg(appsFolder, pkexec)
                                 .toUtf8()));
    QVERIFY(QFile::setPermissions(home.path(), QFile::permissions(home.path()) | QFileDevice::ExeOther));
    QVERIFY(QFile::setPermissions(stand, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    installer.setPkexecProgram(stand);
    // Forced, because the test runs as root, who can write to the folder anyway.
    installer.setAuthorizationRequired(true);

    const QString archive = makeArchive(u"update.tar.xz"_s, u"Trimbo-9.9.9.trimbo"_s, {},
                                        startFails ? BundleFault::StartFails : BundleFault::None);
    const QByteArray signedProgram = readFile(home.path() + u"/stage/update.tar.xz.d/Trimbo-9.9.9.trimbo/bin/trimbo"_s);
    const QByteArray feed = makeFeed(newVersion, "https://127.0.0.1/u.tar.xz", readFile(archive));
    const SigningKey key{QString::fromUtf8(TRIMBO_TEST_UPDATE_KEY), {}};
    QVERIFY(writeFile(downloads + u"/feed.xml"_s, feed));
    // The signature covers exactly the bytes written to feed.xml above, so that file must not be
    // touched in between.
    QVERIFY(writeFile(downloads + u"/feed.xml.sig"_s, signData(key, feed, home.path())));
    installer.setVerifiedFeed(downloads + u"/feed.xml"_s, downloads + u"/feed.xml.sig"_s);
    QVERIFY(!prepare(archive).isEmpty());

    QCOMPARE(installer.install(), installs);
    // Every message starts with an empty text, so startsWith() would prove nothing for a row
    // without an error; such a row demands an empty message instead. The other rows give only the
    // opening of the message.
    QVERIFY2(error.isEmpty() ? installer.getLastError().isEmpty() : installer.getLastError().startsWith(error),
             qPrintable(installer.getLastError()));
    if (startFails)
        QVERIFY2(installer.getLastError().endsWith(failedStart), qPrintable(installer.getLastError()));
    // True when putting back was refused: "so the previous version was put back." ends with "put
    // back.", while the text about the cancelled authorization does not. In that case the new
    // program is what must be found installed.
    const bool leftInPlace = startFails && !failedStart.endsWith(u"put back."_s);
    if (installs || leftInPlace) {
        // Whatever the user changed meanwhile, what is installed is what was signed.
        QCOMPARE(readFile(installed + u"/bin/trimbo"_s), signedProgram);
        if (installs)
            QCOMPARE(waitForLaunch(), u"9.9.9 0"_s);
    } else {
        QCOMPARE(readFile(installed + u"/bin/trimbo"_s), installedBefore);
    }
    // Neither the administrator's folder nor the user's is left.
    const QStringList left = entries(appsFolder).filter(u"update-"_s);
    // The filter matches the unpack folders and also the update-lock file, so exactly that one
    // name has to remain.
    QCOMPARE(left, QStringList{u".Trimbo.trimbo.update-lock"_s});
}

void TestUpdateInstaller::privilegedSwitchRefusedOutsidePkexec()
{
    QProcess trimbo;
    auto environment = QProcessEnvironment::systemEnvironment();
    // Removed because the test run may have inherited it, and its absence is the case being
    // tested.
    environment.remove(u"PKEXEC_UID"_s);
    trimbo.setProcessEnvironment(environment);
    // The archive, feed and signature named here do not exist: the refusal has to come before they
    // are looked at.
    trimbo.start(QString::fromUtf8(TRIMBO_UPDATE_DRIVEN),
                 {u"--install-update"_s, installed, downloads + u"/a"_s, downloads + u"/f"_s, downloads + u"/s"_s});
    QVERIFY(trimbo.waitForFinished(30000));
    QCOMPARE(trimbo.exitCode(), 2);
    QCOMPARE(QString::fromUtf8(trimbo.readAllStandardError()),
             u"--install-update runs only with administrator rights through pkexec\n"_s);
    QCOMPARE(bundleVersion(installed), oldVersion);
}

void TestUpdateInstaller::privilegedPathNeedsRootOwnedProgram()
{
    // A bin/trimbo that others may change is never run with administrator rights.
    QVERIFY(QFile::setPermissions(installed + u"/bin/trimbo"_s,
                                  QFile::permissions(installed + u"/bin/trimbo"_s) | QFileDevice::WriteOther));
    const QString log = home.path() + u"/pkexec.ran"_s;
    const QString stand = home.makeDir(u"fakebin"_s) + u"/pkexec"_s;
    QVERIFY(writeFile(stand, u"#!/bin/sh\ntouch '%1'\n"_s.arg(log).toUtf8()));
    QVERIFY(QFile::setPermissions(stand, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    installer.setPkexecProgram(stand);
    installer.setAuthorizationRequired(true);
    // Unpacking still succeeds; it is install() that looks at the owner and mode of the program
    // before asking for rights.
    QVERIFY(!prepare(makeArchive(u"update.tar.xz"_s, u"Trimbo-9.9.9.trimbo"_s)).isEmpty());
    QVERIFY(!installer.install());
    QVERIFY2(installer.getLastError().contains(u"is not owned by root or can be changed by other users"_s),
             qPrintable(installer.getLastError()));
    QVERIFY(!QFileInfo::exists(log));
    QCOMPARE(bundleVersion(installed), oldVersion);
}

void TestUpdateInstaller::oneUpdateAtATime()
{
    const QString archive = makeArchive(u"update.tar.xz"_s, u"Trimbo-9.9.9.trimbo"_s);
    // A second copy of Trimbo in the same installation.
    UpdateInstallerLinux second;
    second.setBundlePath(installed);
    // The claim on the installation is taken while unpacking and kept afterwards, not only during
    // install().
    QVERIFY(!installer.unpackUpdate(archive, newVersion).isEmpty());
    QVERIFY(second.unpackUpdate(archive, newVersion).isEmpty());
    QVERIFY(second.isAnotherUpdateRunning());
    // A running update is reported through isAnotherUpdateRunning() alone. The message stays
    // empty, so a caller has to ask for both.
    QVERIFY(second.getLastError().isEmpty());
    // Once the first is done (here: cancelled), the next may go.
    installer.discardInstallSource();
    QVERIFY(!second.unpackUpdate(archive, newVersion).isEmpty());
    QVERIFY(!second.isAnotherUpdateRunning());
    second.discardInstallSource();
}

void TestUpdateInstaller::packagedInstallation()
{
    const QString bin = home.makeDir(u"fakebin"_s);
    const QString log = home.path() + u"/dpkg.args"_s;
    const QByteArray path = qgetenv("PATH");
    // Placed in front, the folder's dpkg-query is found before the system's. The guard below
    // restores the old value, because later tests share this environment.
    qputenv("PATH", QFile::encodeName(bin) + ':' + path);
    const auto restore = qScopeGuard([&] { qputenv("PATH", path); });
    // dpkg-query -S ends with 0 when a package owns the file and with 1 when none does.
    for (const int status : {0, 1}) {
        // Writes each argument on a line of its own, so the log shows exactly what was asked: -S,
        // then the path of bin/trimbo.
        QVERIFY(writeFile(bin + u"/dpkg-query"_s,
                          u"#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\nexit %2\n"_s.arg(log).arg(status).toUtf8()));
        QVERIFY(QFile::setPermissions(bin + u"/dpkg-query"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
        UpdateInstallerLinux fresh; // the answer is kept for the bundle path
        fresh.setBundlePath(installed);
        QCOMPARE(fresh.isPackagedInstallation(), status == 0);
        QCOMPARE(QString::fromUtf8(readFile(log)), u"-S\n"_s + installed + u"/bin/trimbo\n"_s);
        // Asked again, it answers without running dpkg-query.
        QVERIFY(QFile::remove(log));
        QCOMPARE(fresh.isPackagedInstallation(), status == 0);
        QVERIFY(!QFileInfo::exists(log));
    }
}

void TestUpdateInstaller::onlyBundleFoldersAreReplaced()
{
    // A prefix such as /usr/local holds other programs' files: it is never swapped out.
    const QString prefix = home.makeDir(u"apps/local"_s);
    QVERIFY(makeBundle(prefix, oldVersion));
    installer.setBundlePath(prefix);
    QVERIFY(installer.unpackUpdate(makeArchive(u"update.tar.xz"_s, u"Trimbo-9.9.9.trimbo"_s), newVersion).isEmpty());
    // Set by hand, since unpacking was refused and gave no folder. It shows that install() refuses
    // such a path by itself and does not rely on unpackUpdate() having done so.
    installer.setInstallSource(home.makeDir(u"stage/Trimbo-9.9.9.trimbo"_s));
    QVERIFY(!installer.install());
    QCOMPARE(bundleVersion(prefix), oldVersion);
    QCOMPARE(waitForLaunch(), u"3.0.4 0"_s); // the old copy is started again
}

// Runs on a QCoreApplication, so no display is needed. The .moc file is included below because the
// class with Q_OBJECT is defined in this .cpp and not in a header.
QTEST_GUILESS_MAIN(TestUpdateInstaller)
#include "tst_updateinstaller.moc"
