/*
 * Carries out the root side of an update: installing a new bundle or putting the previous one
 * back. run confirms the pkexec call and picks the step by switch and argument count. An install
 * then goes through a fixed chain: check the bundle, lock, copy the user's files into a private
 * folder, check them against the signed feed, unpack, try the new version, swap. Each stage relies
 * on the ones before it, and the first failure ends the process with a reason and leaves the swap
 * undone.
 */
#include "core/UpdateChecker/PrivilegedUpdate.h"

#include "core/FileSystemHelpers.h"
#include "core/Strings.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/BundleSwap.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/UpdateArchive.h"
#include "core/UpdateChecker/UpdateHealthCheck.h"
#include "core/UpdateChecker/UpdateLog.h"
#include "core/UpdateChecker/UpdateSignature.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>

#include <cstdio>
#include <cstring>
#include <memory>
#include <pwd.h>
#include <sys/stat.h>
#include <syslog.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int failedStatus = 2;
// The archive is held in memory as a whole, so this also limits how much memory it can take.
constexpr qint64 maxArchiveSize = UpdateArchive::maxUnpackedSize;

struct Caller
{
    uid_t user = 0;
    gid_t group = 0;
};

// Returns the exit status, so that a step can report its reason and end in one statement.
int fail(const QString& reason)
{
    UpdateLog::toSystemLog(LOG_ERR, u"Updater (administrator): "_s + reason);
    std::fprintf(stderr, "%s\n", reason.toUtf8().constData());
    return failedStatus;
}

// Root, started by pkexec, which names the user who asked.
bool checkIsRootUnderPkexec(Caller& caller)
{
    // Both ids must be root's: a program started through a set-user-ID bit would have only the
    // effective one.
    if (::getuid() != 0 || ::geteuid() != 0)
        return false;
    // A missing or malformed variable converts to 0, which is root's own id, so only this flag
    // tells it from a real answer.
    bool ok = false;
    const uint user = qEnvironmentVariable("PKEXEC_UID").toUInt(&ok);
    if (!ok)
        return false;
    caller.user = user;
    const passwd* entry = ::getpwuid(user);
    // A user without a passwd entry gets the group with the same number as the user id.
    caller.group = entry ? entry->pw_gid : user;
    return true;
}

// This process is the root-owned bin/trimbo of that bundle, not some other copy.
bool checkRunsFrom(const QString& bundle, QString& error)
{
    // The kernel's link names the binary that is really running, whatever argv[0] says. Both paths
    // are resolved, so that links on the way to the bundle do not make them differ.
    const QString self = QFileInfo(u"/proc/self/exe"_s).canonicalFilePath();
    const QString expected = QFileInfo(bundle + u"/bin/trimbo"_s).canonicalFilePath();
    // A path that cannot be resolved comes back empty, and two empty paths would compare equal,
    // hence the first test.
    if (self.isEmpty() || self != expected) {
        error = u"this program is not %1/bin/trimbo"_s.arg(bundle);
        return false;
    }
    return BundleSwap::checkIsRootOwned(bundle, error);
}

// Reads a regular file (never through a link, never opening a device, FIFO or
// kernel file the user put in its place) of at most maxSize bytes into content
// and writes it as a new file in the folder.
bool copyIn(const QString& source, const QString& destination, qint64 maxSize, QByteArray& content, QString& error)
{
    // An empty result stands for every failure to read, so an empty file is refused as well.
    content = FileSystemHelpers::readSmallRegularFile(source, maxSize);
    if (content.isEmpty()) {
        error = u"%1 is not a file that can be used"_s.arg(source);
        return false;
    }
    QFile copy(destination);
    // NewOnly fails if the name exists already. The flush brings out write errors now, before the
    // archive is read again by its path.
    if (!copy.open(QIODevice::WriteOnly | QIODevice::NewOnly) || copy.write(content) != content.size()
        || !copy.flush()) {
        error = u"%1 could not be copied"_s.arg(source);
        return false;
    }
    return true;
}

// The checks work on these bytes in memory, while unpacking reads archivePath. Both come from one
// single read of the user's file, so a later change to that file affects neither.
struct Staged
{
    QByteArray feed;
    QByteArray signature;
    QByteArray archive;
    QString archivePath;
};

// The arguments are the archive (3), the feed (4) and the signature (5). The small files are
// copied first, and the first failure stops the rest and leaves its reason in error.
bool stage(char** argv, const QString& work, Staged& staged, QString& error)
{
    staged.archivePath = work + u"/update.tar.xz"_s;
    return copyIn(QFile::decodeName(argv[4]), work + u"/feed.xml"_s, QUpdateChecker::maxFeedSize, staged.feed, error)
        && copyIn(QFile::decodeName(argv[5]), work + u"/feed.xml.sig"_s, UpdateSignature::maxSignatureFileSize,
                  staged.signature, error)
        && copyIn(QFile::decodeName(argv[3]), staged.archivePath, maxArchiveSize, staged.archive, error);
}

// The signed feed's newest version, newer than this one, whose download is these bytes.
bool checkAgainstFeed(const Staged& staged, const QString& ownVersion, QString& version, QString& error)
{
    // The signature is checked before the feed is parsed, so unsigned bytes never reach the XML
    // reader.
    if (!UpdateSignature::verify(staged.feed, staged.signature, UpdateSignature::builtInPublicKey())) {
        error = u"the update information is not signed correctly"_s;
        return false;
    }
    // There is no checker here, so the running version has to be set before fromXML, which
    // compares the feed's entries with it.
    AvailableUpdate update(nullptr);
    update.setRunningVersion(ownVersion);
    if (!update.fromXML(staged.feed) || !update.isAvailable()) {
        error = u"the update information offers no newer version"_s;
        return false;
    }
    // An old feed still carries a valid signature, so its age needs a test of its own.
    if (update.isOutOfDate(QDateTime::currentDateTimeUtc())) {
        error = u"the update information is out of date"_s;
        return false;
    }
    version = update.getLatestVersion();
    // Zero means the same version, so reinstalling the installed version is refused just as an
    // older one is.
    if (Strings::versioncmp(version.toStdString(), ownVersion.toStdString()) <= 0) {
        error = u"version %1 is not newer than the installed %2"_s.arg(version, ownVersion);
        return false;
    }
    if (!update.download().matches(staged.archive)) {
        error = u"the archive is not the one the update information names"_s;
        return false;
    }
    return true;
}

// Each administrator's own process holds its update lock in their runtime
// folder; this one, root's own beside the bundle (whose folder is root's
// alone), keeps two administrators' steps apart.
std::unique_ptr<BundleSwap::Lock> lockForAdministrator(const QString& bundle, QString& error)
{
    // The separate suffix gives this lock a file other than the one that the default suffix names,
    // so the two do not block each other. A null result means that error holds the reason.
    auto lock = std::make_unique<BundleSwap::Lock>(bundle, ".admin-lock");
    if (lock->isHeld())
        return lock;
    error = lock->isBusy() ? u"another update of %1 is running"_s.arg(bundle)
                           : u"the update lock beside %1 could not be taken"_s.arg(bundle);
    return {};
}

int install(char** argv, const QString& ownVersion, const Caller& caller)
{
    const QString bundle = QFileInfo(QFile::decodeName(argv[2])).absoluteFilePath();
    QString error;
    // The first check sets no error text, so an empty error means that the path is not a bundle at
    // all.
    if (!BundleSwap::checkIsReplaceableBundle(bundle) || !checkRunsFrom(bundle, error))
        return fail(error.isEmpty() ? u"%1 is not a Trimbo installation"_s.arg(bundle) : error);
    // Declared before the clean-up guard and so destroyed after it: the work folder is gone before
    // another administrator's step can take the lock.
    const auto lock = lockForAdministrator(bundle, error);
    if (!lock)
        return fail(error);
    // Being beside the bundle puts the folder on the same file system, which the renames of the
    // swap need. Mode 0700 keeps the user out while the files are copied and checked.
    const QString work =
        BundleSwap::makeFolderBeside(bundle, u"."_s + QFileInfo(bundle).fileName() + u".update-"_s, 0700);
    if (work.isEmpty())
        return fail(u"no folder could be made beside %1"_s.arg(bundle));
    // Runs on every return from here on. After a successful swap the old version has already left
    // this folder for its previous path, so it is not deleted with it.
    const auto cleanUp = qScopeGuard([&] { BundleSwap::removeItem(work); });

    Staged staged;
    QString version;
    if (!stage(argv, work, staged, error) || !checkAgainstFeed(staged, ownVersion, version, error))
        return fail(error);
    const QString unpacked = work + u"/unpacked"_s;
    if (!QDir().mkdir(unpacked) || !UpdateArchive::unpack(staged.archivePath, unpacked, error))
        return fail(u"the archive could not be unpacked: "_s + error);
    const QString newBundle = UpdateArchive::findBundle(unpacked, version);
    if (newBundle.isEmpty())
        return fail(u"the archive holds no %1"_s.arg(UpdateArchive::bundleName(version)));
    // The user may pass through (not list or change) the folder, to try the new version as themselves.
    ::chmod(QFile::encodeName(work).constData(), 0711);
    // The new version is started with the caller's user and group, not as root, and before the
    // swap, so one that does not start never replaces the installed version.
    if (!UpdateHealthCheck::checkNewVersionStarts(newBundle, version, error, &caller.user, caller.group))
        return fail(error);
    if (!BundleSwap::swapIn(newBundle, bundle, error))
        return fail(error);
    UpdateLog::toSystemLog(LOG_INFO, u"Updater (administrator): %1 is now version %2"_s.arg(bundle, version));
    return 0;
}

// Run by the previous version's own root-owned bin/trimbo.
int rollBack(char** argv)
{
    const QString bundle = QFileInfo(QFile::decodeName(argv[2])).absoluteFilePath();
    QString error;
    // The running program must be the one under the previous path, so this check has to come
    // before the swap, which moves that program to the bundle's path.
    if (!BundleSwap::checkIsReplaceableBundle(bundle) || !checkRunsFrom(BundleSwap::previousPath(bundle), error))
        return fail(error.isEmpty() ? u"%1 is not a Trimbo installation"_s.arg(bundle) : error);
    const auto lock = lockForAdministrator(bundle, error);
    // Both calls leave their reason in error, so one report serves either failure.
    if (!lock || !BundleSwap::swapBack(bundle, error))
        return fail(error);
    return 0;
}

} // namespace

namespace PrivilegedUpdate {

// Looks at the switch alone. A call with the wrong number of arguments still counts as privileged,
// and run then refuses it.
bool checkIsPrivilegedCall(int argc, char** argv)
{
    return argc >= 2 && (std::strcmp(argv[1], installSwitch) == 0 || std::strcmp(argv[1], rollbackSwitch) == 0);
}

// Needs argv[1] to exist, which checkIsPrivilegedCall establishes.
int run(int argc, char** argv, const QString& ownVersion)
{
    QCoreApplication application(argc, argv);
    Caller caller;
    // Comes before any path argument is used, so a call without pkexec touches no file of the
    // bundle.
    if (!checkIsRootUnderPkexec(caller))
        return fail(u"%1 runs only with administrator rights through pkexec"_s.arg(QString::fromUtf8(argv[1])));
    ::umask(022);
    // Six counts the program, the switch, the bundle, the archive, the feed and its signature. A
    // rollback has three: the program, the switch and the bundle.
    if (std::strcmp(argv[1], installSwitch) == 0 && argc == 6)
        return install(argv, ownVersion, caller);
    if (std::strcmp(argv[1], rollbackSwitch) == 0 && argc == 3)
        return rollBack(argv);
    return fail(u"wrong arguments"_s);
}

} // namespace PrivilegedUpdate
