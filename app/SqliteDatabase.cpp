#include "app/SqliteDatabase.h"

#include "app/SqliteInterrupter.h"
#include "core/FileSystemHelpers.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <memory>
#include <cerrno>
#include <cstring>
#include <numeric>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype signatureSize = 16;

/// "SQLite format 3" and its terminating zero: the first bytes of every database file.
const QByteArray& databaseSignature()
{
    static const QByteArray signature("SQLite format 3", signatureSize);
    return signature;
}

/// Credential stores by file name, in whichever folder: never compacted,
/// even though they are SQLite files.
const QStringList& excludedNames()
{
    static const QStringList names{
        u"Login Data"_s, // Chromium saved passwords
        u"Login Data For Account"_s, // Chromium saved passwords of the signed-in account
        u"key3.db"_s, // Firefox key store, old format
        u"key4.db"_s, // Firefox key store
        u"cert9.db"_s, // Firefox certificate store
        u"signons.sqlite"_s, // Firefox saved passwords, old format
        u"logins.db"_s, // Firefox saved passwords, current format
    };
    return names;
}

/// The base of the file names Firefox gives an IndexedDB database: the
/// name's hash, then its characters taken from both ends in turn (at most
/// 21). Only for names of plain letters, which Firefox does not escape.
QString indexedDbFileBase(QStringView databaseName)
{
    quint32 hash = 0;
    for (const QChar c : databaseName)
        hash = 0x9e3779b9u * (((hash << 5) | (hash >> 27)) ^ c.unicode());
    QString letters;
    qsizetype forward = 0;
    qsizetype backward = databaseName.size() - 1;
    while (forward <= backward && letters.size() < 21)
        letters += letters.size() % 2 ? databaseName.at(backward--) : databaseName.at(forward++);
    return QString::number(hash) + letters;
}

/// Folders of a Firefox profile whose databases hold secrets: the Web Push
/// database keeps the private keys of the push subscriptions (its blobs
/// beside it in the .files folder), and an extension's storage may be a
/// password manager's vault.
bool checkIsInCredentialFolder(const QString& relativePath)
{
    static const QString pushBase = u"storage/permanent/chrome/idb/"_s + indexedDbFileBase(u"pushapi");
    static const QStringList pushStores{pushBase + u".sqlite"_s, pushBase + u".files"_s};
    for (const QString& store : pushStores) {
        if (relativePath.startsWith(store, Qt::CaseInsensitive)
            && (relativePath.size() == store.size() || relativePath.at(store.size()) == u'/'))
            return true;
    }
    // Any folder below storage/ whose name begins so: storage/<repository>/moz-extension+++<id>...
    if (!relativePath.startsWith("storage/"_L1, Qt::CaseInsensitive))
        return false;
    // Looked for after each '/': searching the whole path ignoring case is
    // slow, and every folder of a site storage walk comes here.
    for (qsizetype slash = relativePath.indexOf(u'/'); slash >= 0; slash = relativePath.indexOf(u'/', slash + 1)) {
        if (QStringView(relativePath).sliced(slash + 1).startsWith("moz-extension+++"_L1, Qt::CaseInsensitive))
            return true;
    }
    return false;
}

/// Reads up to buffer.size() bytes; the count read, or -1 on an error.
qsizetype readFully(int fd, std::array<char, signatureSize>& buffer)
{
    qsizetype total = 0;
    while (total < qsizetype(buffer.size())) {
        const auto count = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        total += count;
    }
    return total;
}

// No SQLite database is smaller than one page of the smallest page size.
constexpr off_t minDatabaseSize = 512;

/// Only a regular file that no other name shares may be a profile's database:
/// through a symbolic or hard link we would compact another file (a credential
/// store, a file outside the home) under an innocent name.
bool checkIsCandidate(const struct stat& status)
{
    return S_ISREG(status.st_mode) && status.st_nlink == 1 && status.st_size >= minDatabaseSize;
}

/// The descriptor of the listed entry, opened for reading, or -1 when it is
/// no candidate or was swapped for another file since lstat. opened
/// receives the descriptor's fstat.
int openListedEntry(int folderFd, const char* name, const struct stat& listed, struct stat& opened)
{
    if (!checkIsCandidate(listed))
        return -1;
    const int fd = FileSystemHelpers::openListedFile(folderFd, name, listed, &opened);
    if (fd < 0 || checkIsCandidate(opened))
        return fd;
    ::close(fd);
    return -1;
}

/// Whether the open candidate begins with the header. Where estimate is
/// given, the database is estimated through the same descriptor.
bool inspectOpenedCandidate(int fd, off_t size, DatabaseEstimate* estimate)
{
    if (estimate) {
        const QByteArray head = DatabaseEstimate::readHead(fd, size);
        if (!head.startsWith(databaseSignature()))
            return false;
        *estimate = DatabaseEstimate::estimateOpened(fd, size, head);
        return true;
    }
    std::array<char, signatureSize> header{};
    return readFully(fd, header) == signatureSize
        && std::memcmp(header.data(), databaseSignature().constData(), signatureSize) == 0;
}

/// Whether the entry `name` of the folder `folderFd` (or a path with
/// AT_FDCWD), whose lstat is `listed`, is a database. Nothing is opened before
/// lstat has shown a candidate, and the opened descriptor must be that very
/// file: devices, FIFOs and files of /proc are never read. Where estimate is
/// given, the database is estimated through the same descriptor.
bool inspectListedEntry(int folderFd, const char* name, const struct stat& listed, DatabaseEstimate* estimate)
{
    struct stat opened {};
    const int fd = openListedEntry(folderFd, name, listed, opened);
    if (fd < 0)
        return false;
    const bool isDatabase = inspectOpenedCandidate(fd, opened.st_size, estimate);
    ::close(fd);
    return isDatabase;
}

bool checkEntryIsDatabase(int folderFd, const char* name)
{
    struct stat listed {};
    return ::fstatat(folderFd, name, &listed, AT_SYMLINK_NOFOLLOW) == 0
        && inspectListedEntry(folderFd, name, listed, nullptr);
}

/// Length of the well-formed UTF-8 sequence at bytes[i], or 0 when there is none.
qsizetype utf8SequenceLength(const QByteArray& bytes, qsizetype i)
{
    const auto byte = [&](qsizetype at) { return static_cast<unsigned char>(bytes.at(at)); };
    const unsigned char lead = byte(i);
    if (lead < 0x80)
        return 1;
    qsizetype length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (lead >= 0xc2 && lead <= 0xdf) {
        length = 2;
    } else if (lead >= 0xe0 && lead <= 0xef) {
        length = 3;
        low = lead == 0xe0 ? 0xa0 : 0x80; // no overlong forms
        high = lead == 0xed ? 0x9f : 0xbf; // no surrogates
    } else if (lead >= 0xf0 && lead <= 0xf4) {
        length = 4;
        low = lead == 0xf0 ? 0x90 : 0x80;
        high = lead == 0xf4 ? 0x8f : 0xbf; // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (i + length > bytes.size() || byte(i + 1) < low || byte(i + 1) > high)
        return 0;
    for (qsizetype k = 2; k < length; ++k) {
        if (byte(i + k) < 0x80 || byte(i + k) > 0xbf)
            return 0;
    }
    return length;
}

/// A listing as it is made: each size is the database's own bytes until its
/// folder is read, then its -wal file is added.
struct FolderListing : SqliteDatabase::Listing
{
    bool withEstimates = false;
};

/// Lists one folder with POSIX calls, so that every entry is seen as the bytes
/// it is and examined with lstat before anything is opened.
void listFolder(const QByteArray& nativeFolder, const QString& folder, FolderListing& listing)
{
    const int folderFd = ::open(nativeFolder.constData(),
                                O_RDONLY | O_DIRECTORY | O_NONBLOCK | O_CLOEXEC);
    if (folderFd < 0)
        return;
    // /proc/kcore, /proc/kmsg, sysfs attributes: never databases, and reading
    // one may take something away from the system.
    if (FileSystemHelpers::checkIsOnKernelFileSystem(folderFd)) {
        ::close(folderFd);
        return;
    }
    DIR* const dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    QSet<QByteArray> companionNames;
    QList<std::pair<qsizetype, QByteArray>> listedNames;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        if (name.startsWith('.')) // hidden files are not a profile's databases, nor "." and ".."
            continue;
        if (name.endsWith("-wal") || name.endsWith("-journal"))
            companionNames.insert(name);
        const bool nameReachable = SqliteDatabase::checkIsReachable(name);
        const QString decoded = QFile::decodeName(name);
        struct stat status {};
        if (::fstatat(folderFd, name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
            continue;
        // Only what Qt can reach again is listed, and so estimated.
        DatabaseEstimate estimate;
        DatabaseEstimate* const wanted = listing.withEstimates && nameReachable ? &estimate : nullptr;
        if (SqliteDatabase::checkIsCredentialStore(decoded)
            || !inspectListedEntry(folderFd, name.constData(), status, wanted))
            continue;
        if (nameReachable) {
            listedNames.append({listing.databases.size(), name});
            listing.databases << folder + u'/' + decoded;
            listing.sizes << status.st_size;
            if (listing.withEstimates)
                listing.estimates << estimate;
        } else {
            listing.unreachable << SqliteDatabase::getDisplayName(name);
        }
    }
    for (const auto& [index, name] : listedNames)
        SqliteDatabase::addCompanions(folderFd, name, companionNames.contains(name + "-wal"),
                                      companionNames.contains(name + "-journal"), listing.sizes[index],
                                      listing.withEstimates ? &listing.estimates[index] : nullptr);
    ::closedir(dir);
}

/// Sorts the databases ignoring case, their sizes and estimates with them.
void sortWithSizes(FolderListing& listing)
{
    QList<qsizetype> order(listing.databases.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](qsizetype a, qsizetype b) {
        return listing.databases.at(a).compare(listing.databases.at(b), Qt::CaseInsensitive) < 0;
    });
    QStringList databases;
    QList<qint64> sizes;
    QList<DatabaseEstimate> estimates;
    for (const qsizetype index : order) {
        databases << listing.databases.at(index);
        sizes << listing.sizes.at(index);
        if (listing.withEstimates)
            estimates << listing.estimates.at(index);
    }
    listing.databases = databases;
    listing.sizes = sizes;
    listing.estimates = estimates;
}

int cancelRequested(void* cancel)
{
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

SqliteDatabase::VacuumResult::Type typeOfResultCode(int code)
{
    using Result = SqliteDatabase::VacuumResult;
    switch (code) {
    case SQLITE_OK:
        return Result::Ok;
    case SQLITE_INTERRUPT:
        return Result::Interrupted;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Result::Locked;
    case SQLITE_NOTADB:
        return Result::NotADatabase;
    case SQLITE_CORRUPT:
        return Result::Damaged;
    default:
        return Result::Failed;
    }
}

/// Runs one statement; the result type, with SQLite's text in message.
SqliteDatabase::VacuumResult::Type execute(sqlite3* db, const char* sql, QString& message,
                                           int (*callback)(void*, int, char**, char**) = nullptr,
                                           void* argument = nullptr)
{
    char* errorText = nullptr;
    const int code = sqlite3_exec(db, sql, callback, argument, &errorText);
    if (errorText) {
        message = QString::fromUtf8(errorText);
        sqlite3_free(errorText);
    }
    return typeOfResultCode(code);
}

/// The file's folder with every link on its way resolved; empty when it has vanished.
QString resolveFolder(const QString& path)
{
    return QFileInfo(QFileInfo(path).path()).canonicalFilePath();
}

/// The file in its resolved folder: SQLite refuses any link in the path given
/// SQLITE_OPEN_NOFOLLOW, yet a profile folder (or one above it) may be a link
/// to another disk. Only the file itself must not be one.
QString pathInFolder(const QString& path, const QString& resolvedFolder)
{
    return resolvedFolder.isEmpty() ? path : resolvedFolder + u'/' + QFileInfo(path).fileName();
}

/// lstat of the path now: a file that was swapped for a link, a device or a
/// hard-linked file since it was listed is refused before SQLite opens it.
/// A vanished file is left to SQLite, whose message says so.
bool checkStillCandidate(const QString& path, QString& message)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0)
        return true;
    if (!S_ISREG(status.st_mode)) {
        message = u"not a regular file"_s;
        return false;
    }
    if (status.st_nlink != 1) {
        message = u"the file has more than one hard link"_s;
        return false;
    }
    return true;
}

/// Whether the folders from the profile folder down to the file are still the
/// ones it was listed in: the listing never follows a link below the profile
/// folder, yet resolving the path now would follow one swapped in since.
/// resolvedFolder is the file's folder as resolved for the open, so that the
/// folder checked is the very one opened.
bool checkFoldersAsListed(const QString& path, const QString& resolvedFolder, const QString& profileFolder)
{
    // Absolute first: relativeFilePath returns a relative name as it is.
    const QString relative = QDir(QFileInfo(profileFolder).absoluteFilePath())
                                 .relativeFilePath(QFileInfo(QFileInfo(path).path()).absoluteFilePath());
    const QString resolvedProfile = QFileInfo(profileFolder).canonicalFilePath();
    // Vanished since: SQLite's open tells so.
    if (relative.startsWith(u".."_s) || resolvedProfile.isEmpty() || resolvedFolder.isEmpty())
        return true;
    return resolvedFolder == (relative == u"."_s ? resolvedProfile : resolvedProfile + u'/' + relative);
}

/// Whether we may create and remove files in the database's folder: VACUUM
/// needs its journal there, and a -wal that cannot be removed afterwards would
/// keep the compacted pages beside the old ones.
bool checkFolderIsWritable(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    return ::faccessat(AT_FDCWD, folder.constData(), W_OK, AT_EACCESS) == 0;
}

/// Whether the database's folder can be entered at all; a folder we may not
/// enter is not "read-only", and its database fails to open like a vanished one.
bool checkFolderIsReachable(const QString& path)
{
    const QByteArray folder = QFile::encodeName(QFileInfo(path).path());
    return ::faccessat(AT_FDCWD, folder.constData(), X_OK, AT_EACCESS) == 0;
}

/// Collects the rows of PRAGMA quick_check and wal_checkpoint: each row's first column.
int collectFirstColumn(void* rows, int columns, char** values, char**)
{
    auto* const list = static_cast<QStringList*>(rows);
    list->append(columns > 0 && values[0] ? QString::fromUtf8(values[0]) : QString());
    return 0;
}

/// PRAGMA quick_check: VACUUM copies only what the b-trees reach, so on a
/// damaged file it would throw away the rows that a recovery could still save.
SqliteDatabase::VacuumResult::Type checkIntegrity(sqlite3* db, QString& message)
{
    using Result = SqliteDatabase::VacuumResult;
    QStringList rows;
    Result::Type type = execute(db, "PRAGMA quick_check", message, &collectFirstColumn, &rows);
    if (type == Result::Ok && rows != QStringList{u"ok"_s}) {
        type = Result::Damaged;
        message = rows.value(0);
    }
    return type;
}

/// Folds the -wal into the main file and empties it. Its first column is 1
/// when another connection kept that from happening.
SqliteDatabase::VacuumResult::Type foldWal(sqlite3* db, QString& message)
{
    using Result = SqliteDatabase::VacuumResult;
    QStringList busy;
    Result::Type type = execute(db, "PRAGMA wal_checkpoint(TRUNCATE)", message, &collectFirstColumn, &busy);
    if (type == Result::Ok && busy != QStringList{u"0"_s}) {
        type = Result::Locked;
        message = u"another connection reads from the -wal file"_s;
    }
    return type;
}

/// A descriptor of the database's -shm file, to see the read locks of other
/// processes. It stays open until the connection is closed: closing any
/// descriptor of a file drops all of this process's POSIX locks on it, the
/// connection's own too.
class WalIndexProbe
{
public:
    WalIndexProbe() = default;
    ~WalIndexProbe()
    {
        if (fd >= 0)
            ::close(fd);
    }
    WalIndexProbe(const WalIndexProbe&) = delete;
    WalIndexProbe& operator=(const WalIndexProbe&) = delete;

    /// Whether another process holds one of the WAL index's read locks
    /// (bytes 123 to 127 of the -shm file), that is, is inside a read transaction.
    bool checkOthersRead(sqlite3* db)
    {
        if (fd < 0) {
            const QByteArray shm = QByteArray(sqlite3_db_filename(db, "main")) + "-shm";
            fd = ::open(shm.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        }
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_start = 123;
        lock.l_len = 5;
        return fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 && lock.l_type != F_UNLCK;
    }

private:
    int fd = -1;
};

/// A WAL database must have all of its -wal in the main file first, and no
/// reader of another program: while one reads a snapshot, VACUUM would write
/// the compacted pages into the -wal, which could not be folded back, and the
/// file would grow. A reader whose snapshot began on an empty -wal does not
/// hold the checkpoint up, so its read lock is looked at as well. Either means
/// that its program is still running.
SqliteDatabase::VacuumResult::Type checkpointWal(sqlite3* db, WalIndexProbe& walIndex, QString& message)
{
    using Result = SqliteDatabase::VacuumResult;
    QStringList mode;
    Result::Type type = execute(db, "PRAGMA journal_mode", message, &collectFirstColumn, &mode);
    if (type != Result::Ok || mode != QStringList{u"wal"_s})
        return type;
    type = foldWal(db, message);
    if (type == Result::Ok && walIndex.checkOthersRead(db)) {
        type = Result::Locked;
        message = u"another connection reads from the database"_s;
    }
    return type;
}

/// An open connection, known to the interrupter until just before it is closed.
class Connection
{
public:
    Connection(sqlite3* db, SqliteInterrupter* interrupter)
        : db(db)
        , interrupter(db ? interrupter : nullptr)
    {
        if (this->interrupter)
            this->interrupter->add(db);
    }
    ~Connection()
    {
        leaveInterrupter();
        sqlite3_close(db);
    }
    /// From here on no stop reaches the connection's statements.
    void leaveInterrupter()
    {
        if (interrupter)
            interrupter->remove(db);
        interrupter = nullptr;
    }
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    sqlite3* handle() const { return db; }

private:
    sqlite3* db;
    SqliteInterrupter* interrupter;
};

bool checkIsCancelled(const std::atomic<bool>* cancel)
{
    return cancel && cancel->load();
}

/// The bytes of the file that its header says are pages: page size times the
/// page count, where the header keeps that count valid; 0 when it does not.
off_t pagesInHeader(int fd)
{
    quint8 header[100];
    if (::pread(fd, header, sizeof header, 0) != qint64(sizeof header))
        return 0;
    const DatabaseEstimate::HeaderPages pages = DatabaseEstimate::parseHeaderPages(header);
    return off_t(pages.pageSize) * off_t(pages.pageCount);
}

/// Reads the file once from start to end, so that it lies in the page cache:
/// the check walks the b-trees in key order, which on a cold cache costs a
/// seek for nearly every page and took as long as VACUUM itself. Bounded by
/// the file's size and what its header calls pages (a sparse file behind a
/// made-up header is not read through), and stopped by a cancel between chunks.
void readAhead(const QString& path, const std::atomic<bool>* cancel)
{
    struct stat status {};
    const int fd = SqliteDatabase::openForReading(path, &status);
    if (fd < 0)
        return;
    const off_t end = std::min(status.st_size, pagesInHeader(fd));
    ::posix_fadvise(fd, 0, end, POSIX_FADV_SEQUENTIAL);
    constexpr std::size_t chunk = 256 * 1024;
    const auto buffer = std::make_unique<char[]>(chunk);
    for (off_t offset = 0; offset < end && !checkIsCancelled(cancel);) {
        const auto count = ::pread(fd, buffer.get(), std::min<off_t>(chunk, end - offset), offset);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        offset += count;
    }
    ::close(fd);
}

/// The check, the checkpoint and VACUUM on a connection that may write the file.
void compactOpened(Connection& connection, const std::atomic<bool>* cancel, int cacheKb, WalIndexProbe& walIndex,
                   SqliteDatabase::VacuumResult& result)
{
    using Result = SqliteDatabase::VacuumResult;
    sqlite3* const db = connection.handle();
    if (cancel)
        sqlite3_progress_handler(db, 1000, &cancelRequested, const_cast<std::atomic<bool>*>(cancel));

    // The read-ahead has put the file in the system's cache, so the
    // connection's own cache can stay small: what the check and VACUUM miss
    // in it, they still read from memory.
    QString ignored;
    execute(db, QByteArray("PRAGMA cache_size = -" + QByteArray::number(cacheKb)).constData(), ignored);
    // Each step looks at the flag first: an interrupt that came between two
    // statements has reached neither.
    const auto step = [&](auto&& run) {
        if (result.type != Result::Ok)
            return;
        result.type = checkIsCancelled(cancel) ? Result::Interrupted : run();
    };
    result.type = Result::Ok;
    step([&] { return checkIntegrity(db, result.message); });
    step([&] { return checkpointWal(db, walIndex, result.message); });
    step([&] { return execute(db, "VACUUM", result.message); });
    // In WAL mode VACUUM wrote the compacted pages to the -wal; an idle
    // connection of another program would keep our close from folding them
    // back. Until they are folded, the database is not smaller. Without a
    // -wal this does nothing.
    if (result.type == Result::Ok) {
        // The VACUUM is done: no stop cuts the fold short, or a compacted
        // file would be reported as left as it was.
        sqlite3_progress_handler(db, 0, nullptr, nullptr);
        connection.leaveInterrupter();
        result.type = foldWal(db, result.message);
    }
}

qint64 regularFileSize(const QByteArray& nativePath)
{
    struct stat status {};
    if (::lstat(nativePath.constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return 0;
    return status.st_size;
}

} // namespace

int SqliteDatabase::openForReading(const QString& path, struct stat* opened)
{
    const QByteArray nativePath = QFile::encodeName(path);
    struct stat listed {};
    if (::lstat(nativePath.constData(), &listed) != 0)
        return -1;
    return openForReading(AT_FDCWD, nativePath.constData(), listed, opened);
}

int SqliteDatabase::openForReading(int folderFd, const char* name, const struct stat& listed, struct stat* opened)
{
    struct stat status {};
    return openListedEntry(folderFd, name, listed, opened ? *opened : status);
}

bool SqliteDatabase::inspectOpenedFile(int fd, struct stat& status, DatabaseEstimate* estimate)
{
    return ::fstat(fd, &status) == 0 && checkIsCandidate(status)
        && inspectOpenedCandidate(fd, status.st_size, estimate);
}

void SqliteDatabase::addCompanions(int folderFd, const QByteArray& name, bool walListed, bool journalListed,
                                   qint64& size, DatabaseEstimate* estimate)
{
    struct stat wal {};
    const bool hasWal
        = walListed && ::fstatat(folderFd, (name + "-wal").constData(), &wal, AT_SYMLINK_NOFOLLOW) == 0;
    // After a crash of its program, the rows of the last sessions wait in the -wal file.
    if (hasWal && S_ISREG(wal.st_mode))
        size += wal.st_size;
    // The file alone is not what its program sees while changes wait beside it.
    if (estimate && (hasWal || journalListed)
        && DatabaseEstimate::checkHasPendingChanges(folderFd, name, hasWal ? &wal : nullptr, journalListed))
        *estimate = DatabaseEstimate();
}

bool SqliteDatabase::checkIsCredentialStore(const QString& relativePath)
{
    const QStringView name = QStringView(relativePath).sliced(relativePath.lastIndexOf(u'/') + 1);
    return excludedNames().contains(name, Qt::CaseInsensitive) || checkIsInCredentialFolder(relativePath);
}

bool SqliteDatabase::checkFileIsDatabase(const QString& path)
{
    return checkEntryIsDatabase(AT_FDCWD, QFile::encodeName(path).constData());
}

QStringList SqliteDatabase::findInFolder(const QString& folder)
{
    return findInFolder(folder, nullptr);
}

QStringList SqliteDatabase::findInFolder(const QString& folder, QStringList* unreachable)
{
    Listing listing = listFolder(folder, ListingDetail::Files);
    if (unreachable)
        *unreachable = std::move(listing.unreachable);
    return listing.databases;
}

SqliteDatabase::Listing SqliteDatabase::listFolder(const QString& folder, ListingDetail detail)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    FolderListing listing;
    listing.withEstimates = detail == ListingDetail::Estimates;
    // A trailing '/' would double in the listed paths.
    const QString base = folder.size() > 1 && folder.endsWith(u'/') ? folder.chopped(1) : folder;
    ::listFolder(QFile::encodeName(base), base, listing);
    sortWithSizes(listing);
    listing.unreachable.sort(Qt::CaseInsensitive);
    return listing;
}

QString SqliteDatabase::getDisplayName(const QByteArray& fileName)
{
    QString text;
    for (qsizetype i = 0; i < fileName.size();) {
        const qsizetype length = utf8SequenceLength(fileName, i);
        if (length == 0) {
            text += u"\\x%1"_s.arg(static_cast<unsigned char>(fileName.at(i)), 2, 16, QLatin1Char('0'));
            ++i;
        } else {
            text += QString::fromUtf8(fileName.constData() + i, length);
            i += length;
        }
    }
    return text;
}

bool SqliteDatabase::checkIsReachable(const QByteArray& fileName)
{
    // Plain ASCII, as nearly every name is, always comes back unchanged.
    if (std::all_of(fileName.cbegin(), fileName.cend(), [](char c) { return (c & 0x80) == 0; }))
        return true;
    return QFile::encodeName(QFile::decodeName(fileName)) == fileName;
}

qint64 SqliteDatabase::getDatabaseSize(const QString& path)
{
    // After a crash of its program, the rows of the last sessions wait in the -wal file.
    const QByteArray nativePath = QFile::encodeName(path);
    return regularFileSize(nativePath) + regularFileSize(nativePath + "-wal");
}

SqliteDatabase::VacuumResult SqliteDatabase::vacuum(const QString& path, const std::atomic<bool>* cancel,
                                                    int cacheKb, SqliteInterrupter* interrupter,
                                                    const QString& profileFolder)
{
    VacuumResult result;
    if (!checkStillCandidate(path, result.message))
        return result;
    // Resolved once: a folder swapped for a link after the check must not be
    // followed by a second resolution for the open.
    const QString resolvedFolder = resolveFolder(path);
    if (!profileFolder.isEmpty() && !checkFoldersAsListed(path, resolvedFolder, profileFolder)) {
        result.message = u"a folder on its path has been replaced by a link"_s;
        return result;
    }
    if (checkFolderIsReachable(path) && !checkFolderIsWritable(path)) {
        result.message = u"its folder is read-only"_s;
        return result;
    }

    // Read-write without create: a file that vanished since it was listed must not
    // come back as an empty database in another program's profile.
    // A folder swapped for a link since is then refused by SQLITE_OPEN_NOFOLLOW.
    const QString openPath = pathInFolder(path, resolvedFolder);
    WalIndexProbe walIndex; // closed after the connection
    sqlite3* db = nullptr;
    const int openCode = sqlite3_open_v2(openPath.toUtf8().constData(), &db,
                                         SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOFOLLOW, nullptr);
    Connection connection(db, interrupter);
    if (openCode != SQLITE_OK) {
        result.message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : u"out of memory"_s;
        // Only a real lock means that the owner holds the file.
        const int primary = openCode & 0xff;
        result.type = primary == SQLITE_BUSY || primary == SQLITE_LOCKED ? VacuumResult::Locked
            : primary == SQLITE_CANTOPEN                                ? VacuumResult::CannotOpen
                                                                         : VacuumResult::Failed;
        return result;
    }
    // SQLite falls back to reading a file it may not write, and its first read
    // of a WAL database would leave -wal and -shm files of ours behind.
    if (sqlite3_db_readonly(db, "main") == 1) {
        result.message = u"the database is read-only"_s;
        return result;
    }
    readAhead(openPath, cancel);
    compactOpened(connection, cancel, cacheKb, walIndex, result);
    return result;
}
