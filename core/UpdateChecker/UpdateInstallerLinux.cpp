/*
 * Carries one update of the bundle from archive to running program. unpackUpdate takes the lock,
 * unpacks into a new folder and tries the result; the path it returns has to come back through
 * setInstallSource before install is called. install swaps the bundle in, directly or through
 * pkexec, then relaunchOrRollBack starts it and tries to restore the previous version if it ends
 * badly. The lock, the unpack folder and the archive path live in members between these calls, and
 * install does not replace anything without the lock.
 */
#include "core/UpdateChecker/UpdateInstallerLinux.h"

#include "core/FileSystemHelpers.h"
#include "core/ProcessHelpers.h"
#include "core/UpdateChecker/BundleSwap.h"
#include "core/UpdateChecker/PrivilegedUpdate.h"
#include "core/UpdateChecker/UpdateArchive.h"
#include "core/UpdateChecker/UpdateHealthCheck.h"
#include "core/UpdateChecker/UpdateLog.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <syslog.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int dpkgQueryTimeoutMs = 10000;
// pkexec otherwise passes on the exit status of the program it ran, so runPkexec treats just these
// two as a refused authorization.
constexpr int pkexecDismissed = 126;
constexpr int pkexecNotAuthorized = 127;

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

} // namespace

UpdateInstallerLinux::UpdateInstallerLinux()
    : bundlePath(FileSystemHelpers::getCurrentAppBundlePath())
{
}

UpdateInstallerLinux::~UpdateInstallerLinux()
{
    removeLeftovers();
}

bool UpdateInstallerLinux::requiresUnpacking() const
{
    return true;
}

bool UpdateInstallerLinux::supportsXZ() const
{
    return true;
}

bool UpdateInstallerLinux::isPackagedInstallation() const
{
    // The answer is kept, a negative or failed one as well, until setBundlePath clears it.
    if (!packaged) {
        const QString dpkgQuery = QStandardPaths::findExecutable(u"dpkg-query"_s);
        packaged = !dpkgQuery.isEmpty() && !bundlePath.isEmpty()
            && ProcessHelpers::startProcessAndWaitForFinished(dpkgQuery, {u"-S"_s, bundlePath + u"/bin/trimbo"_s},
                                                              dpkgQueryTimeoutMs);
    }
    return *packaged;
}

bool UpdateInstallerLinux::checkIsReplaceableBundle(const QString& bundle)
{
    return BundleSwap::checkIsReplaceableBundle(bundle);
}

QString UpdateInstallerLinux::unpackUpdate(const QString& archive, const QString& newVersion)
{
    lastError.clear();
    anotherUpdateRunning = false;
    if (!checkIsReplaceableBundle(bundlePath)) {
        UpdateLog::toSystemLog(LOG_WARNING,
                               u"UpdateChecker: %1 is no bundle folder that can be replaced"_s.arg(bundlePath));
        return {};
    }
    lock = std::make_unique<BundleSwap::Lock>(bundlePath);
    if (!lock->isHeld()) {
        // Read before the lock object is dropped; it tells a running update apart from a lock that
        // could not be had for another reason.
        anotherUpdateRunning = lock->isBusy();
        lock.reset();
        UpdateLog::toSystemLog(LOG_INFO, u"UpdateChecker: another copy is updating %1, giving up"_s.arg(bundlePath));
        return {};
    }
    removeLeftovers();
    // Beside the bundle the swap is one rename; where the user may not write,
    // the privileged step unpacks again, and this copy only tries the new version.
    unpackFolder = BundleSwap::makeFolderBeside(bundlePath, u".trimbo-update-"_s, 0700);
    if (unpackFolder.isEmpty() && downloadFolder)
        unpackFolder = BundleSwap::makeFolderBeside(downloadFolder->filePath(u"x"_s), u"unpacked-"_s, 0700);
    if (unpackFolder.isEmpty()) {
        UpdateLog::toSystemLog(LOG_WARNING, u"UpdateChecker: failed to create temporary directory for unpacking"_s);
        return {};
    }
    UpdateLog::toSystemLog(LOG_INFO, u"UpdateChecker: unpacking with '/usr/bin/tar' ...to '%1'"_s.arg(unpackFolder));
    QString error;
    QString bundle;
    // The three steps run in order and stop at the first failure, which leaves its reason in
    // lastError. The first two failures leave bundle empty by themselves; the trial run starts
    // from a bundle that was found, so it has to be cleared to reach the shared clean-up below.
    if (!UpdateArchive::unpack(archive, unpackFolder, error))
        lastError = u"The downloaded update could not be unpacked (%1), so it was not used."_s.arg(error.left(300));
    else if ((bundle = UpdateArchive::findBundle(unpackFolder, newVersion)).isEmpty())
        lastError = u"The downloaded update holds no %1 folder, so it was not used."_s.arg(
            UpdateArchive::bundleName(newVersion));
    else if (!UpdateHealthCheck::checkNewVersionStarts(bundle, newVersion, lastError))
        bundle.clear();
    if (bundle.isEmpty()) {
        // Nothing of a refused archive is kept.
        UpdateLog::toSystemLog(LOG_WARNING, u"UpdateChecker: %1"_s.arg(lastError));
        removeLeftovers();
        lock.reset();
        return {};
    }
    // The privileged install is given this archive and not the unpacked folder.
    archivePath = archive;
    UpdateLog::toSystemLog(LOG_INFO, u"UpdateChecker: found %1"_s.arg(bundle));
    return bundle;
}

void UpdateInstallerLinux::removeLeftovers()
{
    BundleSwap::removeItem(unpackFolder);
    unpackFolder.clear();
}

void UpdateInstallerLinux::discardInstallSource()
{
    // The lock goes last, so that another copy cannot start its update while this one is still
    // deleting.
    removeLeftovers();
    UpdateInstaller::discardInstallSource();
    lock.reset();
}

bool UpdateInstallerLinux::install()
{
    lastError.clear();
    const QString installed = bundlePath;
    bool ok = false;
    bool authRequired = false;
    // The lock is there only after a successful unpackUpdate; a discard in between drops it, and
    // the install then ends here with the old version untouched.
    if (!checkIsReplaceableBundle(installed) || !QFileInfo(installSource).isDir() || !lock) {
        lastError = u"Failed to perform installation because a path could not be constructed for the old installation"_s;
    } else {
        authRequired = authorizationRequired.value_or(systemNeedsAuthorizationAccessForBundlePath(installed));
        UpdateLog::toSystemLog(LOG_INFO, u"Updater: authRequired = %1"_s.arg(authRequired ? 1 : 0));
        ok = authRequired ? installWithAuthorization(lastError)
                          : installWithoutAuthorization(installSource, installed, lastError);
    }
    // A cancelled authorization comes back as a failure with an empty lastError, and so is not
    // logged as an error.
    if (!ok && !lastError.isEmpty())
        UpdateLog::toSystemLog(LOG_ERR, u"Updater error: %1"_s.arg(lastError));
    removeLeftovers();
    // The base version is called because this class's own override would release the lock, which
    // must last through the relaunch and a possible rollback.
    UpdateInstaller::discardInstallSource();
    if (ok) {
        // The outcome of the start replaces that of the swap, so install returns false after a
        // rollback even though the swap itself worked.
        ok = relaunchOrRollBack(authRequired);
    } else if (!QProcess::startDetached(installed + u"/bin/trimbo"_s, {})) {
        // The old copy, unchanged, starts again.
        UpdateLog::toSystemLog(LOG_ERR, u"Updater: launching failed"_s);
    }
    lock.reset();
    return ok;
}

bool UpdateInstallerLinux::relaunchOrRollBack(bool authorized)
{
    const QString executable = bundlePath + u"/bin/trimbo"_s;
    UpdateLog::toSystemLog(LOG_INFO, u"Updater: relaunching the app"_s);
    QString why;
    if (UpdateHealthCheck::launchAndWatch(executable, why))
        return true;
    UpdateLog::toSystemLog(LOG_ERR, u"Updater: %1"_s.arg(why));
    // Without a previous version beside the bundle there is nothing to go back to, so the new one
    // stays in place.
    if (!QFileInfo::exists(BundleSwap::previousPath(bundlePath))) {
        if (lastError.isEmpty())
            lastError = why;
        return false;
    }
    QString error;
    bool restored = false;
    if (authorized) {
        // The previous version's own root-owned copy puts itself back.
        const QString previous = BundleSwap::previousPath(bundlePath) + u"/bin/trimbo"_s;
        restored = runPkexec({previous, QString::fromLatin1(PrivilegedUpdate::rollbackSwitch), bundlePath}, error) == 0;
    } else {
        restored = BundleSwap::swapBack(bundlePath, error);
    }
    lastError = restored ? u"The new version did not start (%1), so the previous version was put back."_s.arg(why)
                         : u"The new version did not start (%1), and the previous version could not be put back: "
                           u"%2"_s.arg(why, error);
    UpdateLog::toSystemLog(LOG_ERR, u"Updater error: %1"_s.arg(lastError));
    // The same path now holds the previous version again. This start is not watched, and the
    // method returns false whether or not it succeeds.
    if (restored && !QProcess::startDetached(executable, {}))
        UpdateLog::toSystemLog(LOG_ERR, u"Updater: launching failed"_s);
    return false;
}

// Renaming an entry needs write access to the folder that holds it, so the parent counts too: a
// writable bundle in an unwritable /opt still gives true. A missing path is not writable either
// and also leads to authorization.
bool UpdateInstallerLinux::systemNeedsAuthorizationAccessForBundlePath(const QString& bundle)
{
    const auto writable = [](const QString& path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; };
    return !writable(bundle) || !writable(parentOf(bundle)) || !writable(bundle + u"/bin"_s);
}

bool UpdateInstallerLinux::installWithoutAuthorization(const QString& newBundle, const QString& installed,
                                                       QString& error)
{
    UpdateLog::toSystemLog(LOG_INFO, u"Updater: installWithoutAuthorization"_s);
    if (!BundleSwap::swapIn(newBundle, installed, error))
        return false;
    UpdateLog::toSystemLog(LOG_INFO, u"Updater: swapItemsAtomically OK"_s);
    return true;
}

bool UpdateInstallerLinux::installWithAuthorization(QString& error)
{
    UpdateLog::toSystemLog(LOG_INFO, u"Updater: installWithAuthorization"_s);
    // The bundle's own program is about to run as root, so it must not be one that an ordinary
    // user owns.
    if (!BundleSwap::checkIsRootOwned(bundlePath, error))
        return false;
    const int status = runPkexec({bundlePath + u"/bin/trimbo"_s, QString::fromLatin1(PrivilegedUpdate::installSwitch),
                                  bundlePath, archivePath, verifiedFeedPath, verifiedSignaturePath},
                                 error);
    if (status == 1) {
        // Nothing was changed: the old installation stays and is started again.
        UpdateLog::toSystemLog(LOG_INFO, u"Updater: authorization cancelled"_s);
        error.clear();
        return false;
    }
    return status == 0;
}

// Exit codes become three results: 0 stays 0, 126 and 127 become 1, and another one, such as 2,
// becomes -1. So does a pkexec that cannot be started or is ended by a signal.
int UpdateInstallerLinux::runPkexec(const QStringList& arguments, QString& error) const
{
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(pkexecProgram, arguments);
    // The user may take a while with the password.
    if (!process.waitForStarted() || !process.waitForFinished(-1) || process.exitStatus() != QProcess::NormalExit) {
        error = u"%1 could not be run"_s.arg(pkexecProgram);
        return -1;
    }
    const int status = process.exitCode();
    if (status == 0)
        return 0;
    if (status == pkexecDismissed || status == pkexecNotAuthorized) {
        error = u"the authorization was cancelled"_s;
        return 1;
    }
    // The last line of the error output is taken as the reason, cut to 300 characters to keep the
    // message short.
    const QStringList lines = QString::fromUtf8(process.readAllStandardError()).split(u'\n', Qt::SkipEmptyParts);
    error = lines.isEmpty() ? u"the administrator step failed with status %1"_s.arg(status)
                            : u"The administrator step failed: %1"_s.arg(lines.last().left(300));
    return -1;
}
