/*
 * Walks chosen subfolders of a profile depth first and collects the databases in lists that run in
 * parallel by index: path, size and, on request, estimate. walkFolder() reads one folder,
 * visitEntry() sorts its entries, enterFolder() recurses into walkFolder() and examineFile() tests
 * a file. The path of the current folder is shared by all of them, so each pushComponent() needs
 * its popComponent(). The results, getWarning() and mergeInto() have something to give only after
 * walk().
 */
#include "browsers/NestedDatabaseWalker.h"

#include "app/SqliteDatabase.h"
#include "core/FileSystemHelpers.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <string_view>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

NestedDatabaseWalker::NestedDatabaseWalker(const QString& topFolder, const Rules& rules,
                                           const Limits& limits)
    // A trailing '/' would double in the listed paths, as in the top-level listing.
    : topFolder(topFolder.size() > 1 && topFolder.endsWith(u'/') ? topFolder.chopped(1) : topFolder)
    , rules(rules)
    , limits(limits)
{
}

NestedDatabaseWalker::NestedDatabaseWalker(const QString& topFolder, const Rules& rules)
    : NestedDatabaseWalker(topFolder, rules, Limits{})
{
}

NestedDatabaseWalker::~NestedDatabaseWalker() = default;

void NestedDatabaseWalker::walk(const QStringList& roots, SqliteDatabase::ListingDetail detail)
{
    withEstimates = detail == SqliteDatabase::ListingDetail::Estimates;
    if (topFolder.isEmpty())
        return;
    // Without O_NOFOLLOW, unlike the entries below it: the top folder itself may be reached
    // through a link.
    const int topFd = ::open(QFile::encodeName(topFolder).constData(),
                             O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (topFd < 0)
        return;
    // /proc and sysfs hold no profile's databases, and reading them may take something away.
    struct stat status {};
    if (!FileSystemHelpers::checkIsOnKernelFileSystem(topFd) && ::fstat(topFd, &status) == 0) {
        // Set before the first walkFolder(), since openEntry() may compare an entry's device with
        // it.
        topDevice = status.st_dev;
        for (const QString& root : roots) {
            if (entriesExceeded)
                break;
            const QByteArray name = QFile::encodeName(root);
            // Pushed before the checks, because they look at components and relativePath; the pop
            // below runs even when the root is refused.
            pushComponent(name.constData(), root);
            if (rules.checkMayEnter(components) && !SqliteDatabase::checkIsCredentialStore(relativePath))
                walkFolder(topFd, name.constData());
            popComponent();
        }
    }
    ::close(topFd);
}

void NestedDatabaseWalker::pushComponent(const char* name, const QString& decoded)
{
    if (!components.isEmpty())
        relativePath += u'/';
    relativePath += decoded;
    components.append(decoded);
    rawComponents.append(QByteArray(name));
    // A count, not a flag: below an unreachable folder it stays above zero for reachable
    // subfolders too, and returns to zero once that folder is popped.
    if (!SqliteDatabase::checkIsReachable(rawComponents.last()))
        ++unreachableComponents;
}

void NestedDatabaseWalker::popComponent()
{
    if (!SqliteDatabase::checkIsReachable(rawComponents.last()))
        --unreachableComponents;
    rawComponents.removeLast();
    components.removeLast();
    // "a/b/c" becomes "a/b"; a lone "a" has no slash, so the -1 is raised to 0 and the path
    // becomes empty. This relies on no component holding a '/'.
    relativePath.truncate(std::max(qsizetype(0), relativePath.lastIndexOf(u'/')));
}

QString NestedDatabaseWalker::getShownPath() const
{
    QStringList shown;
    for (const QByteArray& component : rawComponents)
        shown << SqliteDatabase::getDisplayName(component);
    return shown.join(u'/');
}

/// One folder as it is read: its descriptor, its -wal and -journal files,
/// and the databases found in it.
struct NestedDatabaseWalker::FolderScan
{
    int fd = -1;
    QList<QByteArray> companionNames;
    // First the index into databases, sizes and estimates, then the undecoded file name. Indexes
    // need not be consecutive: with one database at 3 and two in a subfolder read next, this
    // folder's following one is at 6.
    QList<std::pair<qsizetype, QByteArray>> found;
};

void NestedDatabaseWalker::walkFolder(int parentFd, const char* name)
{
    FolderScan scan;
    scan.fd = openEntry(parentFd, name, O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (scan.fd < 0)
        return;
    readEntries(scan.fd, scan);
    // Done only after the whole folder is read, as a -wal or -journal file may be listed after its
    // database. The descriptor must still be open here.
    for (const auto& [index, databaseName] : scan.found)
        SqliteDatabase::addCompanions(scan.fd, databaseName, scan.companionNames.contains(databaseName + "-wal"),
                                      scan.companionNames.contains(databaseName + "-journal"), sizes[index],
                                      withEstimates ? &estimates[index] : nullptr);
    ::close(scan.fd);
}

bool NestedDatabaseWalker::visitEntry(FolderScan& scan, const char* name, unsigned char type)
{
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
        return true;
    // Counted before the hidden-file test, so hidden entries use up the bound as well. With a
    // limit of 20000, the 20001st entry ends the walk.
    if (++entriesRead > limits.maxEntries) {
        entriesExceeded = true;
        return false;
    }
    // Hidden files are not databases of a profile, as at its top.
    if (name[0] == '.')
        return true;
    const std::string_view entry(name);
    if (entry.ends_with("-wal") || entry.ends_with("-journal"))
        scan.companionNames.append(QByteArray(entry.data(), qsizetype(entry.size())));
    // Some file systems do not report a type. An entry that has vanished meanwhile is passed over
    // without stopping the walk.
    if (type == DT_UNKNOWN) {
        struct stat status {};
        if (::fstatat(scan.fd, name, &status, AT_SYMLINK_NOFOLLOW) != 0)
            return true;
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    // Links, FIFOs, sockets and devices are never databases, nor lead to any.
    if (type == DT_DIR)
        enterFolder(scan.fd, name);
    else if (type == DT_REG)
        examineFile(scan, name);
    // The bound may have been hit deep inside enterFolder(); this hands the stop up through each
    // open level.
    return !entriesExceeded;
}

void NestedDatabaseWalker::enterFolder(int folderFd, const char* name)
{
    pushComponent(name, QFile::decodeName(name));
    if (rules.checkMayEnter(components) && !SqliteDatabase::checkIsCredentialStore(relativePath)) {
        // The components already include this folder, and a database in it adds one more. With
        // maxDepth 8 a seventh-level folder is entered and an eighth-level one is not. Tested
        // after the rules, so a folder they refuse raises no warning.
        if (components.size() >= limits.maxDepth)
            depthExceeded = true;
        else
            walkFolder(folderFd, name);
    }
    popComponent();
}

void NestedDatabaseWalker::examineFile(FolderScan& scan, const char* name)
{
    const QString decoded = QFile::decodeName(name);
    if (!rules.checkMayBeDatabase(components, decoded))
        return;
    const QString relativeName = relativePath + u'/' + decoded;
    if (SqliteDatabase::checkIsCredentialStore(relativeName))
        return;
    // The folder listing said a regular file: what is opened is checked to be
    // one, singly linked, before a byte of it is read.
    const int fd = openEntry(scan.fd, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return;
    const QByteArray rawName(name);
    // Only what Qt can reach again is listed, and so estimated.
    const bool reachable = unreachableComponents == 0 && SqliteDatabase::checkIsReachable(rawName);
    struct stat status {};
    DatabaseEstimate estimate;
    const bool isDatabase
        = SqliteDatabase::inspectOpenedFile(fd, status, withEstimates && reachable ? &estimate : nullptr);
    ::close(fd);
    if (!isDatabase)
        return;
    if (reachable) {
        // The size before the append below is the index the new database gets, so this line must
        // come first.
        scan.found.append({databases.size(), rawName});
        databases << topFolder + u'/' + relativeName;
        sizes << status.st_size;
        if (withEstimates)
            estimates << estimate;
    } else {
        // Only the name is kept: without a place in the scan's found list, no size, estimate or
        // companion files follow.
        unreachable << getShownPath() + u'/' + SqliteDatabase::getDisplayName(rawName);
    }
}

QString NestedDatabaseWalker::getWarning() const
{
    if (entriesExceeded)
        return u"Warning: more than %1 entries below the profile folder, the rest was skipped"_s.arg(
            limits.maxEntries);
    if (depthExceeded)
        return u"Warning: entries more than %1 levels below the profile folder were skipped"_s.arg(
            limits.maxDepth);
    return {};
}

// Estimates are not merged; they stay in the order seen and do not match the indexes of the sorted
// lists.
void NestedDatabaseWalker::mergeInto(QStringList& allDatabases, QList<qint64>& allSizes,
                                     QStringList& allUnreachable) const
{
    if (!databases.isEmpty()) {
        const QStringList joined = allDatabases + databases;
        // Paired with the paths by index, so the caller's two lists must be equally long.
        const QList<qint64> joinedSizes = allSizes + sizes;
        // Comparing ignoring case is slow: the top folder that every path
        // begins with is left out of it.
        const QString prefix = topFolder + u'/';
        const bool samePrefix = std::all_of(joined.cbegin(), joined.cend(),
                                            [&prefix](const QString& path) { return path.startsWith(prefix); });
        // A single path outside the top folder sets this to 0, and full paths are compared.
        // Otherwise, for "/p", three characters are skipped and "/p/b.db" is compared as "b.db".
        const qsizetype skipped = samePrefix ? prefix.size() : 0;
        // Indexes are sorted instead of paths, so each size stays with its path: "b", "C", "a"
        // give the order 2, 0, 1. Being stable, the sort keeps names that differ only in case as
        // they were, the caller's first.
        QList<qsizetype> order(joined.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&joined, skipped](qsizetype a, qsizetype b) {
            return QStringView(joined.at(a)).mid(skipped).compare(QStringView(joined.at(b)).mid(skipped),
                                                                Qt::CaseInsensitive)
                < 0;
        });
        allDatabases.clear();
        allSizes.clear();
        for (const qsizetype index : order) {
            allDatabases << joined.at(index);
            allSizes << joinedSizes.at(index);
        }
    }
    if (!unreachable.isEmpty()) {
        allUnreachable += unreachable;
        allUnreachable.sort(Qt::CaseInsensitive);
    }
}
