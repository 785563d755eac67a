#include "browsers/NestedDatabaseWalker.h"

#include "app/SqliteDatabase.h"
#include "core/FileSystemHelpers.h"

#include <QFile>

#include <algorithm>
#include <cstring>
#include <numeric>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

/// A folder being walked: its path components from the top folder, the same
/// joined, its display form and whether Qt reaches every name on the way.
struct NestedDatabaseWalker::Folder
{
    QStringList components;
    QString relativePath;
    QString shownPath;
    bool reachable = true;

    Folder child(const QByteArray& name, const QString& decoded) const
    {
        const QString separator = components.isEmpty() ? QString() : u"/"_s;
        return {components + QStringList{decoded}, relativePath + separator + decoded,
                shownPath + separator + SqliteDatabase::getDisplayName(name),
                reachable && SqliteDatabase::checkIsReachable(name)};
    }
};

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

void NestedDatabaseWalker::walk(const QStringList& roots)
{
    if (topFolder.isEmpty())
        return;
    const int topFd = ::open(QFile::encodeName(topFolder).constData(),
                             O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (topFd < 0)
        return;
    // /proc and sysfs hold no profile's databases, and reading them may take something away.
    struct stat status {};
    if (!FileSystemHelpers::checkIsOnKernelFileSystem(topFd) && ::fstat(topFd, &status) == 0) {
        topDevice = status.st_dev;
        const Folder top;
        for (const QString& root : roots) {
            const QByteArray name = QFile::encodeName(root);
            const Folder folder = top.child(name, root);
            if (!entriesExceeded && rules.checkMayEnter(folder.components)
                && !SqliteDatabase::checkIsCredentialStore(folder.relativePath))
                walkFolder(topFd, name, folder);
        }
    }
    ::close(topFd);
}

/// One folder as it is read: its descriptor, its -wal files, and the databases found in it.
struct NestedDatabaseWalker::FolderScan
{
    int fd = -1;
    const Folder& folder;
    QList<QByteArray> walNames;
    QList<std::pair<qsizetype, QByteArray>> found;
};

void NestedDatabaseWalker::walkFolder(int parentFd, const QByteArray& name, const Folder& folder)
{
    const int fd = openSubfolder(parentFd, name.constData());
    if (fd < 0)
        return;
    FolderScan scan{fd, folder, {}, {}};
    readEntries(fd, scan);
    // A -wal file holds rows of the database's last sessions: its size counts with it.
    for (const auto& [index, databaseName] : scan.found) {
        struct stat walStatus {};
        const QByteArray walName = databaseName + "-wal";
        if (scan.walNames.contains(walName)
            && ::fstatat(fd, walName.constData(), &walStatus, AT_SYMLINK_NOFOLLOW) == 0
            && S_ISREG(walStatus.st_mode))
            sizes[index] += walStatus.st_size;
    }
    ::close(fd);
}

bool NestedDatabaseWalker::visitEntry(FolderScan& scan, const char* rawName, unsigned char type)
{
    const QByteArray name = QByteArray::fromRawData(rawName, qsizetype(std::strlen(rawName)));
    if (name == "." || name == "..")
        return true;
    if (++entriesRead > limits.maxEntries) {
        entriesExceeded = true;
        return false;
    }
    // Hidden files are not databases of a profile, as at its top.
    if (name.startsWith('.'))
        return true;
    if (name.endsWith("-wal"))
        scan.walNames.append(QByteArray(rawName));
    const qsizetype before = databases.size();
    examineEntry(scan.fd, QByteArray(rawName), type, scan.folder);
    if (databases.size() > before)
        scan.found.append({before, QByteArray(rawName)});
    return !entriesExceeded;
}

void NestedDatabaseWalker::examineEntry(int folderFd, const QByteArray& name, unsigned char type,
                                        const Folder& folder)
{
    struct stat status {};
    const bool typeUnknown = type == DT_UNKNOWN;
    if (typeUnknown) {
        if (::fstatat(folderFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            return;
        type = S_ISDIR(status.st_mode) ? DT_DIR : S_ISREG(status.st_mode) ? DT_REG : DT_UNKNOWN;
    }
    // Links, FIFOs, sockets and devices are never databases, nor lead to any.
    if (type == DT_DIR) {
        const Folder child = folder.child(name, QFile::decodeName(name));
        if (!rules.checkMayEnter(child.components)
            || SqliteDatabase::checkIsCredentialStore(child.relativePath))
            return;
        if (child.components.size() >= limits.maxDepth) {
            depthExceeded = true;
            return;
        }
        walkFolder(folderFd, name, child);
        return;
    }
    if (type != DT_REG)
        return;
    const QString decoded = QFile::decodeName(name);
    if (!rules.checkMayBeDatabase(folder.components, decoded))
        return;
    const QString relativePath = folder.relativePath + u'/' + decoded;
    if (SqliteDatabase::checkIsCredentialStore(relativePath))
        return;
    // The entry's type came from the folder listing: the file itself is examined
    // with lstat, as every database is, before anything opens it.
    if (!typeUnknown && ::fstatat(folderFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return;
    if (!SqliteDatabase::checkListedEntryIsDatabase(folderFd, name.constData(), status))
        return;
    if (folder.reachable && SqliteDatabase::checkIsReachable(name)) {
        databases << topFolder + u'/' + relativePath;
        sizes << status.st_size;
    } else {
        unreachable << folder.shownPath + u'/' + SqliteDatabase::getDisplayName(name);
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

void NestedDatabaseWalker::mergeInto(QStringList& allDatabases, QList<qint64>& allSizes,
                                     QStringList& allUnreachable) const
{
    if (!databases.isEmpty()) {
        const QStringList joined = allDatabases + databases;
        const QList<qint64> joinedSizes = allSizes + sizes;
        QList<qsizetype> order(joined.size());
        std::iota(order.begin(), order.end(), 0);
        std::stable_sort(order.begin(), order.end(), [&joined](qsizetype a, qsizetype b) {
            return joined.at(a).compare(joined.at(b), Qt::CaseInsensitive) < 0;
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
