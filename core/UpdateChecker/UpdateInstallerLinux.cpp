/*
 * Replaces an installed "*.trimbo" bundle folder with a newer one in two stages. unpackUpdate()
 * checks the installed bundle and the archive's signature, then unpacks into a fresh folder and
 * returns the bundle found there; being const it stores nothing, so install() works on whatever
 * path setInstallSource() was given. install() picks one of three ways by access rights and the
 * temporaryInstall flag, and relaunches the program whatever the outcome. Before the new bundle
 * moves into place, each way tries to give it the old one's owner and group.
 */
#include "core/UpdateChecker/UpdateInstallerLinux.h"

#include "core/FileSystemHelpers.h"
#include "core/ProcessHelpers.h"
#include "core/UpdateChecker/ElevatedCommands.h"
#include "core/UpdateChecker/UpdateArchive.h"
#include "core/UpdateChecker/UpdateSignature.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Two minutes, because moveItem() may copy a whole bundle to another file system within it.
constexpr int copyTimeoutMs = 120000;
constexpr int dpkgQueryTimeoutMs = 10000;

void logLine(int priority, const QString& text)
{
    // The static local runs openlog() once per process, at the first line logged. The text goes
    // through "%s" so that a percent sign in a path is not read as a format directive.
    static const bool opened = [] {
        ::openlog("trimbo", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    ::syslog(priority, "%s", text.toUtf8().constData());
}

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Uses lstat(), so a symbolic link reports its own owner and not its target's. On failure owner
// and group keep the caller's values.
bool readOwner(const QString& path, uid_t& owner, gid_t& group)
{
    struct stat status {};
    if (::lstat(encoded(path).constData(), &status) != 0)
        return false;
    owner = status.st_uid;
    group = status.st_gid;
    return true;
}

bool changeOwner(const QString& path, uid_t owner, gid_t group)
{
    // AT_SYMLINK_NOFOLLOW changes the link itself; without it a link in the bundle would pass the
    // new owner on to a file that may lie elsewhere.
    return ::fchownat(AT_FDCWD, encoded(path).constData(), owner, group, AT_SYMLINK_NOFOLLOW) == 0;
}

// Gives the item and everything inside it the reference's owner and group.
bool changeOwnerAndGroupToMatch(const QString& item, const QString& reference, QString& error)
{
    uid_t owner = 0, newOwner = 0;
    gid_t group = 0, newGroup = 0;
    if (!readOwner(reference, owner, group) || !readOwner(item, newOwner, newGroup)) {
        error = u"Failed to match owner & group IDs because %1 does not exist."_s.arg(reference);
        return false;
    }
    // Only the top items are compared: when they match, the contents are taken to match too and
    // the tree is not walked.
    if (owner == newOwner && group == newGroup)
        return true;
    bool ok = changeOwner(item, owner, group);
    // The iterator does not descend into linked folders, and hidden and system entries are
    // included so that dot files change owner as well.
    QDirIterator it(item, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    // changeOwner() stands left of the && so that it still runs for the remaining items after one
    // has failed.
    while (it.hasNext())
        ok = changeOwner(it.next(), owner, group) && ok;
    if (!ok)
        error = u"Failed to change owner & group for %1 with owner ID %2 and group ID %3."_s.arg(item).arg(owner).arg(
            group);
    return ok;
}

bool removeItem(const QString& path)
{
    // isDir() follows links, so a link to a folder would pass for a folder. The isSymLink() test
    // sends it to QFile::remove(), which deletes the link and leaves the target's contents alone.
    const QFileInfo info(path);
    if (info.isDir() && !info.isSymLink())
        return FileSystemHelpers::RemoveDirectoryRecursive(path);
    return QFile::remove(path);
}

QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

QString randomSuffix()
{
    // A 64-bit number in base 36 gives at most 13 characters, all digits and lower-case letters,
    // so it fits into a file name without quoting.
    return QString::number(QRandomGenerator::system()->generate64(), 36);
}

} // namespace

// Defaults to the running bundle and the compiled-in key; setBundlePath() and setPublicKey() have
// to be called before unpackUpdate() or install() to have an effect on them.
UpdateInstallerLinux::UpdateInstallerLinux()
    : bundlePath(FileSystemHelpers::getCurrentAppBundlePath())
    , publicKey(UpdateSignature::builtInPublicKey())
{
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
    const QString dpkgQuery = QStandardPaths::findExecutable(u"dpkg-query"_s);
    // Without dpkg-query no package can be looked up, so the answer is no. An empty bundlePath is
    // caught because the query would otherwise ask about "/bin/trimbo", a different file.
    if (dpkgQuery.isEmpty() || bundlePath.isEmpty())
        return false;
    return ProcessHelpers::startProcessAndWaitForFinished(dpkgQuery, {u"-S"_s, bundlePath + u"/bin/trimbo"_s},
                                                          dpkgQueryTimeoutMs);
}

bool UpdateInstallerLinux::checkIsReplaceableBundle(const QString& bundle)
{
    // The bundle must be a real folder, as renaming a link would move the link and not the
    // installation. A path ending in a slash has an empty fileName() and is refused too.
    const QFileInfo info(bundle);
    return !bundle.isEmpty() && info.isDir() && !info.isSymLink() && info.fileName().endsWith(u".trimbo"_s)
        && QFileInfo(bundle + u"/bin/trimbo"_s).isFile();
}

QString UpdateInstallerLinux::makeTemporaryFolderBeside(const QString& path)
{
    // For "/opt/App.trimbo" this makes "/opt/.trimbo-update-" plus six random characters. Turning
    // off auto-removal lets the folder outlive the QTemporaryDir object, so from then on the
    // caller has to remove it.
    QTemporaryDir folder(parentOf(path) + u"/.trimbo-update-XXXXXX"_s);
    if (!folder.isValid())
        return {};
    folder.setAutoRemove(false);
    return folder.path();
}

QString UpdateInstallerLinux::makeUnpackFolder() const
{
    // Beside the bundle the swap is one rename; a bundle in a folder the user
    // cannot write to is moved with administrator rights from the temp folder.
    QString folder = makeTemporaryFolderBeside(bundlePath);
    // The fallback name lacks the leading dot; discardInstallSource() knows both prefixes, so a
    // change to either name has to be made there as well.
    if (folder.isEmpty()) {
        QTemporaryDir fallback(QDir::tempPath() + u"/trimbo-update-XXXXXX"_s);
        if (fallback.isValid()) {
            fallback.setAutoRemove(false);
            folder = fallback.path();
        }
    }
    return folder;
}

bool UpdateInstallerLinux::verifySignature(const QString& archivePath) const
{
    // The signature is expected beside the archive, as "update.tar.xz.sig" for "update.tar.xz".
    // Sizes are checked before readAll(), since both files are loaded into memory whole.
    QFile archive(archivePath);
    QFile signature(archivePath + u".sig"_s);
    if (!archive.open(QIODevice::ReadOnly) || !signature.open(QIODevice::ReadOnly)
        || archive.size() > UpdateArchive::maxUnpackedSize || signature.size() > UpdateSignature::maxSignatureFileSize)
        return false;
    return verifyDownload(archive.readAll(), signature.readAll());
}

bool UpdateInstallerLinux::verifyDownload(const QByteArray& data, const QByteArray& signature) const
{
    return UpdateSignature::verify(data, signature, publicKey);
}

// The order matters: the signature is verified before tar gets to read the archive, and no folder
// is created until both checks have passed. Every failure is logged and yields an empty path.
QString UpdateInstallerLinux::unpackUpdate(const QString& archivePath) const
{
    if (!checkIsReplaceableBundle(bundlePath)) {
        logLine(LOG_WARNING, u"UpdateChecker: %1 is no bundle folder that can be replaced"_s.arg(bundlePath));
        return {};
    }
    if (!verifySignature(archivePath)) {
        logLine(LOG_WARNING, u"UpdateChecker: the signature of %1 does not verify"_s.arg(archivePath));
        return {};
    }
    const QString folder = makeUnpackFolder();
    if (folder.isEmpty()) {
        logLine(LOG_WARNING, u"UpdateChecker: failed to create temporary directory for unpacking"_s);
        return {};
    }
    logLine(LOG_INFO, u"UpdateChecker: unpacking with '/usr/bin/tar' ...to '%1'"_s.arg(folder));
    QString error;
    QString bundle;
    if (!UpdateArchive::unpack(archivePath, folder, error))
        logLine(LOG_WARNING, u"UpdateChecker: stderr %1"_s.arg(error));
    else
        bundle = UpdateArchive::findBundle(folder);
    // Covers both a failed unpack and an archive without a bundle, as bundle stays empty in either
    // case.
    if (bundle.isEmpty()) {
        // Nothing of a refused archive is kept.
        FileSystemHelpers::RemoveDirectoryRecursive(folder);
        return {};
    }
    logLine(LOG_INFO, u"UpdateChecker: found %1"_s.arg(bundle));
    return bundle;
}

void UpdateInstallerLinux::discardInstallSource()
{
    // Only a folder this installer made for unpacking.
    const QString folder = parentOf(installSource);
    const QString name = QFileInfo(folder).fileName();
    if (!installSource.isEmpty() && (name.startsWith(u".trimbo-update-"_s) || name.startsWith(u"trimbo-update-"_s)))
        FileSystemHelpers::RemoveDirectoryRecursive(folder);
    installSource.clear();
}

// Runs the replacement and then starts the program at the installed path, also after a failure, so
// that the user gets back whatever bundle lies there.
bool UpdateInstallerLinux::install()
{
    lastError.clear();
    const QString installed = bundlePath;
    const QString newBundle = installSource;
    bool ok = false;
    // The old path must pass the full bundle check because it is about to be moved away; the new
    // one only has to be a folder.
    if (!checkIsReplaceableBundle(installed) || !QFileInfo(newBundle).isDir()) {
        lastError = u"Failed to perform installation because a path could not be constructed for the old installation"_s;
    } else {
        const bool authRequired = systemNeedsAuthorizationAccessForBundlePath(installed);
        logLine(LOG_INFO, u"Updater: authRequired = %1"_s.arg(authRequired ? 1 : 0));
        // Missing rights outweigh the flag: with temporaryInstall set and authorization required,
        // the elevated way is taken and not the legacy one.
        if (temporaryInstall && !authRequired) {
            logLine(LOG_INFO, u"Updater: installLegacy"_s);
            ok = installLegacy(newBundle, installed, lastError);
        } else if (authRequired) {
            logLine(LOG_INFO, u"Updater: installWithAuthorization"_s);
            ok = installWithAuthorization(newBundle, installed, lastError);
        } else {
            logLine(LOG_INFO, u"Updater: installWithoutAuthorization"_s);
            ok = installWithoutAuthorization(newBundle, installed, lastError);
        }
    }
    // installWithAuthorization() can fail without a reason text; its own log line then stands
    // alone.
    if (!ok && !lastError.isEmpty())
        logLine(LOG_ERR, u"Updater error: %1"_s.arg(lastError));
    relaunch(installed);
    return ok;
}

void UpdateInstallerLinux::relaunch(const QString& bundle)
{
    const QString executable = bundle + u"/bin/trimbo"_s;
    logLine(LOG_INFO, u"Updater: relaunching the app using QProcess"_s);
    if (!QProcess::startDetached(executable, {})) {
        logLine(LOG_ERR, u"Updater: launching failed"_s);
        // An error from the installation itself is kept, as it came first and explains more than
        // the failed launch.
        if (lastError.isEmpty())
            lastError = u"Launching of %1 failed"_s.arg(executable);
    }
}

// Tells whether this process lacks the rights to swap the bundle itself. Anything that cannot be
// determined counts as yes, which leads to the elevated way.
bool UpdateInstallerLinux::systemNeedsAuthorizationAccessForBundlePath(const QString& bundle)
{
    // Renaming needs write access to the parent, whose entries change, and to the bundle folder
    // too when it moves under a different parent.
    if (::access(encoded(bundle).constData(), W_OK) != 0 || ::access(encoded(parentOf(bundle)).constData(), W_OK) != 0)
        return true;
    uid_t owner = 0;
    gid_t group = 0;
    if (!readOwner(bundle, owner, group))
        return true;
    // Write access alone does not show that files can be given the bundle's owner, so this tries
    // it on a throwaway file. With a bundle of user 0 and a process of user 1000, the change is
    // denied and authorization is needed. QTemporaryDir removes the file on return.
    QTemporaryDir folder;
    if (!folder.isValid())
        return true;
    const QString testFile = folder.filePath(u"permission_test"_s);
    QFile file(testFile);
    if (!file.open(QIODevice::WriteOnly))
        return true;
    file.close();
    return !changeOwner(testFile, owner, group);
}

// Compares the two top folders only and returns true just when the IDs differ and could be read;
// otherwise ownerAndGroup stays untouched. The log letters tell the cases apart: A for an
// unreadable new bundle, C for an unreadable installed one.
bool UpdateInstallerLinux::shouldChangeOwnerAndGroupOfItemAtRootURL(const QString& installed,
                                                                    const QString& newBundle, QString& ownerAndGroup)
{
    uid_t owner = 0, newOwner = 0;
    gid_t group = 0, newGroup = 0;
    if (!readOwner(newBundle, newOwner, newGroup)) {
        logLine(LOG_INFO, u"Updater: A"_s);
        return false;
    }
    if (!readOwner(installed, owner, group)) {
        logLine(LOG_INFO, u"Updater: C"_s);
        return false;
    }
    if (owner == newOwner && group == newGroup)
        return false;
    // Numeric IDs, such as "1000:1000", are a form chown accepts even when no account has that
    // number.
    ownerAndGroup = u"%1:%2"_s.arg(owner).arg(group);
    return true;
}

bool UpdateInstallerLinux::moveItem(const QString& source, const QString& destination, QString& error)
{
    // exists() follows links and is false for a dangling one, so isSymLink() is asked as well:
    // such a link can still be moved, and at the destination it still occupies the name.
    if (!QFileInfo::exists(source) && !QFileInfo(source).isSymLink()) {
        error = u"Source file to move (%1) does not exist."_s.arg(source);
        return false;
    }
    if (!QFileInfo(parentOf(destination)).isDir()) {
        error = u"Destination parent directory to move into (%1) does not exist."_s.arg(parentOf(destination));
        return false;
    }
    // rename() would silently replace an existing file or empty folder, and cp would copy into an
    // existing folder. The check also means that the clean-up after a failed copy removes only
    // what this call wrote.
    if (QFileInfo::exists(destination) || QFileInfo(destination).isSymLink()) {
        error = u"Destination file to move (%1) already exists."_s.arg(destination);
        return false;
    }
    if (std::rename(encoded(source).constData(), encoded(destination).constData()) == 0)
        return true;
    // EXDEV is the one error that copying can get round; for others, such as missing rights, the
    // move ends here with both paths as they were.
    if (errno != EXDEV) {
        error = u"Moving of %1 to %2 failed: %3"_s.arg(source, destination, QString::fromLocal8Bit(strerror(errno)));
        return false;
    }
    // Another file system: copy with links and modes kept, then remove the source.
    QStringList output, errors;
    if (!ProcessHelpers::startProcessAndWaitForFinished(u"/bin/cp"_s, {u"-a"_s, u"--"_s, source, destination},
                                                        output, errors, copyTimeoutMs)) {
        removeItem(destination);
        error = u"Moving of %1 to %2 failed: %3"_s.arg(source, destination, errors.join(u"; "_s));
        return false;
    }
    // The source goes only after cp has succeeded, so a failed copy leaves it complete.
    removeItem(source);
    return true;
}

bool UpdateInstallerLinux::installWithoutAuthorization(const QString& newBundle, const QString& installed,
                                                       QString& error)
{
    QString ownerError;
    // Done before the swap so that the bundle arrives with its final owner. A failure is only
    // logged, and the installation goes on with the owner it has.
    if (!changeOwnerAndGroupToMatch(newBundle, installed, ownerError))
        logLine(LOG_WARNING, u"Updater: changeOwnerAndGroupOfItemAtRootURL failed with %1"_s.arg(ownerError));
    if (FileSystemHelpers::swapItemsAtomically(installed, newBundle)) {
        logLine(LOG_INFO, u"Updater: swapItemsAtomically OK"_s);
        return true;
    }
    // moveAside() is second choice because between its two moves nothing lies at the installed
    // path.
    logLine(LOG_INFO, u"Updater: swapItemsAtomically NO"_s);
    QString backup;
    return moveAside(newBundle, installed, backup, error);
}

bool UpdateInstallerLinux::moveAside(const QString& newBundle, const QString& installed, QString& backup,
                                     QString& error)
{
    // The old bundle must leave first, since moveItem() refuses an existing destination.
    // "/opt/App.trimbo" goes to "/opt/.trimbo-update-Ab12Cd/App.trimbo", within one parent folder
    // and so normally by a plain rename.
    const QString backupFolder = makeTemporaryFolderBeside(installed);
    backup = backupFolder + u'/' + QFileInfo(installed).fileName();
    logLine(LOG_INFO, u"Updater: backup %1 to %2"_s.arg(installed, backup));
    QString moveError;
    if (backupFolder.isEmpty() || !moveItem(installed, backup, moveError)) {
        logLine(LOG_ERR, u"Updater: failed %1"_s.arg(moveError));
        error = u"Moving of %1 to %2 failed"_s.arg(installed, backup);
        return false;
    }
    logLine(LOG_INFO, u"Updater: success"_s);
    logLine(LOG_INFO, u"Updater: install %1 to %2"_s.arg(newBundle, installed));
    if (moveItem(newBundle, installed, moveError)) {
        logLine(LOG_INFO, u"Updater: success"_s);
        return true;
    }
    error = u"Moving of %1 to %2 failed."_s.arg(newBundle, installed);
    logLine(LOG_ERR, u"Updater: failed %1"_s.arg(moveError));
    // The installed path is free again here, as moveItem() removes a partial copy before it
    // reports failure. The result stays false even when the restore works, because the update was
    // not installed.
    logLine(LOG_INFO, u"Updater: restore %1 to %2"_s.arg(backup, installed));
    if (!moveItem(backup, installed, moveError))
        logLine(LOG_ERR, u"Updater: restore failed %1"_s.arg(moveError));
    return false;
}

bool UpdateInstallerLinux::installLegacy(const QString& newBundle, const QString& installed, QString& error)
{
    QString ownerError;
    if (!changeOwnerAndGroupToMatch(newBundle, installed, ownerError))
        logLine(LOG_WARNING, u"Failed to change owner and group of new app at %1 to match old app at %2"_s.arg(
                                 newBundle, installed));
    QString backup;
    if (!moveAside(newBundle, installed, backup, error))
        return false;
    // After the bundle has gone to the trash its backup folder is empty and is removed. If the
    // trash refuses it, the old bundle stays in that folder and the installation still counts as
    // done.
    if (QFile::moveToTrash(backup))
        removeItem(parentOf(backup));
    else
        logLine(LOG_WARNING, u"Failed to move %1 to trash"_s.arg(backup));
    return true;
}

// Collects the whole replacement as one command list for a single ElevatedCommands::execute()
// call. The order is owner, backup folder, old bundle out, new bundle in, backup deleted; the old
// bundle must not be deleted before the new one is in place.
bool UpdateInstallerLinux::installWithAuthorization(const QString& newBundle, const QString& installed,
                                                    QString& error)
{
    using ElevatedCommands::Command;
    const QString name = QFileInfo(installed).fileName();
    // Made by the elevated script itself: the user may not write beside the bundle.
    const QString backupFolder = parentOf(installed) + u"/.trimbo-backup-"_s + randomSuffix();
    const QString backup = backupFolder + u'/' + name;
    QList<Command> commands;
    QString ownerAndGroup;
    if (shouldChangeOwnerAndGroupOfItemAtRootURL(installed, newBundle, ownerAndGroup)) {
        logLine(LOG_INFO, u"Updater: shouldChangeOwnerAndGroupOfItemAtRootURL %1"_s.arg(ownerAndGroup));
        commands.append({u"/usr/bin/chown"_s, {u"-R"_s, ownerAndGroup, u"--"_s, newBundle}});
    } else {
        logLine(LOG_INFO, u"Updater: shouldChangeOwnerAndGroupOfItemAtRootURL failed"_s);
    }
    // Without -p, mkdir fails on an existing folder, so the backup goes into a newly made one.
    commands.append({u"/bin/mkdir"_s, {u"--"_s, backupFolder}});
    // With -T, mv takes the last path as the target itself; otherwise an existing folder there
    // would receive the bundle as a subfolder. The "--" keeps paths from being read as options.
    commands.append({u"/bin/mv"_s, {u"-T"_s, u"--"_s, installed, backup}});
    // Undone at once, in the same call: the old bundle back, the (then empty) backup folder away.
    commands.append({u"/bin/mv"_s, {u"-T"_s, u"--"_s, newBundle, installed}, false,
                     {{u"/bin/mv"_s, {u"-T"_s, u"--"_s, backup, installed}},
                      {u"/bin/rmdir"_s, {u"--"_s, backupFolder}}}});
    commands.append({u"/bin/rm"_s, {u"-rf"_s, u"--"_s, backupFolder}, true});

    const int status =
        ElevatedCommands::execute(commands, u"Please provide administrator permissions in order to update the app."_s);
    if (status == ElevatedCommands::Cancelled) {
        // Nothing was moved: the old installation stays and is started again.
        logLine(LOG_INFO, u"Updater: authorization cancelled"_s);
        // Cancelling counts as success with no error text, so install() reports no failure.
        return true;
    }
    if (status != ElevatedCommands::Success) {
        error = u"Error executing elevated commands, error code %1"_s.arg(status);
        return false;
    }
    // A successful status is not taken as proof: the executable must also be found at the
    // installed path.
    if (QFileInfo::exists(installed + u"/bin/trimbo"_s)) {
        logLine(LOG_INFO, u"Updater: move OK"_s);
        return true;
    }
    logLine(LOG_ERR, u"Updater: move likely failed!"_s);
    return false;
}
