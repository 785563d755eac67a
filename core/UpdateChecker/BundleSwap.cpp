/*
 * Replaces an installed bundle by renaming folders inside its parent, and keeps the version it
 * replaced under a hidden name there. swapIn and swapBack both derive that name from the installed
 * path through previousPath, so nothing has to be recorded between the two calls. Neither of them
 * checks ownership or takes the lock; a caller that needs those does so before swapping. The tests
 * look at a path without following a link at its end.
 */
#include "core/UpdateChecker/BundleSwap.h"

#include "core/FileSystemHelpers.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

QByteArray encoded(const QString& path)
{
    return QFile::encodeName(path);
}

// Works on the text of the path and resolves no links. "/opt/a.trimbo" gives "/opt", and "/opt"
// gives "/", which is where the walk in checkIsRootOwned ends. A trailing slash would make the
// item count as its own parent.
QString parentOf(const QString& path)
{
    return QFileInfo(path).absolutePath();
}

bool lstatOf(const QString& path, struct stat& status)
{
    return ::lstat(encoded(path).constData(), &status) == 0;
}

bool renameItem(const QString& from, const QString& to)
{
    return std::rename(encoded(from).constData(), encoded(to).constData()) == 0;
}

QString systemError()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

// Gives the item and everything inside it the reference's owner and group.
void matchOwner(const QString& item, const QString& reference)
{
    // Equal ids end the work here, which saves walking the whole tree when the same user made both
    // folders.
    struct stat wanted {}, current {};
    if (!lstatOf(reference, wanted) || !lstatOf(item, current)
        || (wanted.st_uid == current.st_uid && wanted.st_gid == current.st_gid))
        return;
    // A link inside the tree gets the new owner itself. Following it would change a file that may
    // lie outside the bundle.
    const auto change = [&](const QString& path) {
        ::fchownat(AT_FDCWD, encoded(path).constData(), wanted.st_uid, wanted.st_gid, AT_SYMLINK_NOFOLLOW);
    };
    change(item);
    // Hidden and System bring in dot files and dangling links, which would otherwise keep their
    // old owner.
    QDirIterator it(item, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        change(it.next());
}

// The old version, now at oldAt, becomes the one previous version.
void keepPrevious(const QString& oldAt, const QString& installed)
{
    // A rename cannot replace a folder that has content, so the older previous version goes first.
    // If the rename still fails, the old version is deleted, not left under a temporary name, and
    // there is then nothing to roll back to.
    const QString previous = BundleSwap::previousPath(installed);
    BundleSwap::removeItem(previous);
    if (!renameItem(oldAt, previous))
        BundleSwap::removeItem(oldAt);
}

// Owned by root, no link, and changeable by nobody else (a sticky folder's entries
// stay their owners' even when others may add some).
bool checkIsRootsAlone(const QString& path, bool stickyIsEnough)
{
    struct stat status {};
    if (!lstatOf(path, status) || status.st_uid != 0 || S_ISLNK(status.st_mode))
        return false;
    // Mode 0755 has neither write bit and passes. 0775 has the group's bit and fails. 1777 passes
    // only for a folder, and only when the caller accepts the sticky bit.
    const bool othersMayWrite = (status.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    return !othersMayWrite || (stickyIsEnough && S_ISDIR(status.st_mode) && (status.st_mode & S_ISVTX) != 0);
}

} // namespace

namespace BundleSwap {

bool checkIsReplaceableBundle(const QString& bundle)
{
    // Both items are examined as they stand, so a link named "x.trimbo" is refused even when it
    // points to a real bundle, and so is a bin/trimbo that is a link.
    struct stat status {}, binary {};
    return !bundle.isEmpty() && lstatOf(bundle, status) && S_ISDIR(status.st_mode)
        && QFileInfo(bundle).fileName().endsWith(u".trimbo"_s) && lstatOf(bundle + u"/bin/trimbo"_s, binary)
        && S_ISREG(binary.st_mode);
}

QString previousPath(const QString& installed)
{
    // "/opt/x.trimbo" gives "/opt/.x.trimbo.previous". The result no longer ends in ".trimbo", so
    // checkIsReplaceableBundle would refuse it.
    return parentOf(installed) + u"/."_s + QFileInfo(installed).fileName() + u".previous"_s;
}

QString makeFolderBeside(const QString& path, const QString& prefix, unsigned mode)
{
    // mkdtemp replaces the six X in this buffer with the characters it chose, so afterwards the
    // buffer holds the real name. The X must stay at the end of the pattern.
    QByteArray pattern = encoded(parentOf(path) + u'/' + prefix + u"XXXXXX"_s);
    if (!::mkdtemp(pattern.data()))
        return {};
    // mkdtemp makes the folder with mode 0700. Setting the mode separately gives exactly the
    // requested one, whatever the umask is.
    if (::chmod(pattern.constData(), mode) != 0) {
        ::rmdir(pattern.constData());
        return {};
    }
    return QFile::decodeName(pattern);
}

bool removeItem(const QString& path)
{
    struct stat status {};
    // Nothing there counts as removed, so callers can clear a path without testing it first.
    if (path.isEmpty() || !lstatOf(path, status))
        return true;
    if (S_ISDIR(status.st_mode))
        return QDir(path).removeRecursively();
    return ::unlink(encoded(path).constData()) == 0;
}

bool swapIn(const QString& newBundle, const QString& installed, QString& error)
{
    // This has to come before the exchange, while the installed path still names the old version
    // whose owner is wanted.
    matchOwner(newBundle, installed);
    if (FileSystemHelpers::swapItemsAtomically(installed, newBundle)) {
        // After the exchange the path newBundle holds the old version, so that is the one to keep
        // as previous.
        keepPrevious(newBundle, installed);
        return true;
    }
    // A file system without the exchange: two renames, undone when the second fails.
    const QString previous = previousPath(installed);
    // The target name must be free for the first rename. From that rename until the second one
    // succeeds, nothing stands at the installed path.
    removeItem(previous);
    if (!renameItem(installed, previous)) {
        error = u"Moving of %1 to %2 failed: %3"_s.arg(installed, previous, systemError());
        return false;
    }
    if (!renameItem(newBundle, installed)) {
        error = u"Moving of %1 to %2 failed: %3"_s.arg(newBundle, installed, systemError());
        renameItem(previous, installed);
        return false;
    }
    return true;
}

bool swapBack(const QString& installed, QString& error)
{
    const QString previous = previousPath(installed);
    // Checked before anything moves, so a missing or incomplete previous version leaves the
    // installed one in place.
    struct stat folder {}, binary {};
    if (!lstatOf(previous, folder) || !S_ISDIR(folder.st_mode) || !lstatOf(previous + u"/bin/trimbo"_s, binary)
        || !S_ISREG(binary.st_mode)) {
        error = u"there is no previous version to put back"_s;
        return false;
    }
    // There is no fallback to two renames here: when the exchange fails, both versions stay where
    // they were. When it succeeds, the previous path holds the failed version, which is then
    // removed, so a second call finds nothing to put back.
    if (!FileSystemHelpers::swapItemsAtomically(installed, previous)) {
        error = u"Moving of %1 to %2 failed: %3"_s.arg(previous, installed, systemError());
        return false;
    }
    removeItem(previous);
    return true;
}

bool checkIsRootOwned(const QString& installed, QString& error)
{
    const auto refuse = [&error](const QString& path) {
        error = u"%1 is not owned by root or can be changed by other users, so it is not run with "
                u"administrator rights"_s.arg(path);
        return false;
    };
    // Root makes its work folder beside the bundle and uses it by path: whoever may
    // rename entries there could swap in a tree of their own.
    for (const QString& path : {installed + u"/bin/trimbo"_s, installed + u"/bin"_s, installed, parentOf(installed)}) {
        if (!checkIsRootsAlone(path, false))
            return refuse(path);
    }
    // Higher up, whoever may rename a folder could move the whole path elsewhere;
    // a sticky folder (such as /tmp) keeps root's entries root's.
    for (QString path = parentOf(installed); path != u"/"_s;) {
        // The parent itself passed the stricter test above, so the walk starts one level higher
        // and ends after testing "/". For "/opt/a/x.trimbo" it tests "/opt" and then "/". A link
        // at any of these levels is refused too.
        path = parentOf(path);
        if (!checkIsRootsAlone(path, true))
            return refuse(path);
    }
    return true;
}

Lock::Lock(const QString& installed, const char* suffix)
{
    const QString name = u"."_s + QFileInfo(installed).fileName() + QString::fromLatin1(suffix);
    QString folder = parentOf(installed);
    // Without a writable parent or a runtime folder, the open below fails and the lock is neither
    // held nor busy.
    if (::access(encoded(folder).constData(), W_OK) != 0 && !qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        folder = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The lock belongs to the open file, so O_CLOEXEC keeps a program started meanwhile from
    // inheriting it and holding it longer. O_NOFOLLOW refuses a link placed under the lock's name.
    fd = ::open(encoded(folder + u'/' + name).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return;
    // Does not wait. Only EWOULDBLOCK means that another holder exists, and errno is read before
    // close can change it.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        busy = errno == EWOULDBLOCK;
        ::close(fd);
        fd = -1;
    }
}

// Closing releases the lock. The file stays, so that the next process locks the same one.
Lock::~Lock()
{
    if (fd >= 0)
        ::close(fd);
}

} // namespace BundleSwap
