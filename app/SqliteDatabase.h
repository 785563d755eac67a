#pragma once

#include "app/DatabaseEstimate.h"

#include <QList>
#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

class SqliteInterrupter;
struct stat;

/// Recognising, listing and compacting SQLite database files.
class SqliteDatabase
{
public:
    SqliteDatabase() = delete;

    struct VacuumResult
    {
        enum Type : std::int32_t {
            Ok = 0,
            Interrupted = 1,
            Locked = 2,
            NotADatabase = 3,
            CannotOpen = 4,
            Failed = 5,
            /// PRAGMA quick_check found damage; the file was left as it is.
            Damaged = 6,
        };

        Type type = Failed;
        QString message; ///< SQLite's error text, where there is one

        /// Locked: the owning program still holds the profile.
        bool checkIsFatal() const { return type == Locked; }
        /// The file exists but could not be compacted: the run did not do all it should.
        bool checkIsFailure() const
        {
            return type == Failed || type == CannotOpen || type == Damaged;
        }
    };

    /// Whether the path is a regular file (no symbolic link, a single hard
    /// link, at least 512 bytes) that begins with the 16-byte SQLite header.
    static bool checkFileIsDatabase(const QString& path);
    /// A read-only descriptor of the file, opened as checkFileIsDatabase opens
    /// it (no link followed, no device, the very file lstat saw), or -1. The
    /// caller closes it. *opened, where given, receives its fstat.
    static int openForReading(const QString& path, struct stat* opened = nullptr);
    /// The same for the entry name of the folder folderFd (or a path, with
    /// AT_FDCWD) whose lstat is listed; *opened, where given, receives the
    /// descriptor's fstat.
    static int openForReading(int folderFd, const char* name, const struct stat& listed,
                              struct stat* opened = nullptr);
    /// Full paths of the databases directly in the folder, credential stores
    /// left out, sorted ignoring case.
    static QStringList findInFolder(const QString& folder);
    /// The same; databases whose names Qt cannot reach (bytes that are not
    /// UTF-8) go to *unreachable, as display names with those bytes as \xNN.
    static QStringList findInFolder(const QString& folder, QStringList* unreachable);
    /// What findInFolder finds, with what the listing learnt of each database.
    struct Listing
    {
        /// Full paths, sorted ignoring case.
        QStringList databases;
        /// Each database's size, its -wal file included, as the listing saw it.
        QList<qint64> sizes;
        /// As findInFolder gives them.
        QStringList unreachable;
        /// When asked for, each database's estimate (no owner applied), made
        /// through the very open that recognised the file: no second open.
        QList<DatabaseEstimate> estimates;
    };
    enum class ListingDetail { Files, Estimates };
    static Listing listFolder(const QString& folder, ListingDetail detail);
    /// The same test for a file already opened for reading without following
    /// a link; status receives its fstat. Where estimate is given, the
    /// database is estimated through the same descriptor.
    static bool inspectOpenedFile(int fd, struct stat& status, DatabaseEstimate* estimate = nullptr);
    /// Of a database just found in the open folder folderFd: adds its -wal
    /// file's size to size and, where estimate is given, takes the estimate
    /// back while changes wait beside the file. walListed and journalListed
    /// say whether the folder's entries held its -wal and its -journal: for
    /// the many databases with neither, nothing more is looked up. Each
    /// -wal is examined once, for both.
    static void addCompanions(int folderFd, const QByteArray& name, bool walListed, bool journalListed,
                              qint64& size, DatabaseEstimate* estimate);
    /// Whether the path relative to a profile folder names a credential store,
    /// or lies inside one: those are never listed, whatever SQLite files they hold.
    static bool checkIsCredentialStore(const QString& relativePath);
    /// A file name as bytes, shown as text: its UTF-8 parts decoded, every other byte as \xNN.
    static QString getDisplayName(const QByteArray& fileName);
    /// Whether Qt's file names reach these bytes: decoding and encoding again gives them back.
    static bool checkIsReachable(const QByteArray& fileName);
    /// Bytes of the database: the main file plus its -wal file, where one lies beside it.
    static qint64 getDatabaseSize(const QString& path);
    /// Checks one existing database with PRAGMA quick_check and, when it is
    /// sound, compacts it with VACUUM. A true *cancel stops a running check or
    /// VACUUM; a null cancel cannot be interrupted. cacheKb is the page cache
    /// of the connection (and of VACUUM's copy): several at once share the memory.
    /// The connection is known to the interrupter, where one is given, while it is open.
    /// Given the profile folder it was listed in, a file is refused when a
    /// folder between the two has since been swapped for a link.
    static VacuumResult vacuum(const QString& path, const std::atomic<bool>* cancel,
                               int cacheKb = defaultCacheKb, SqliteInterrupter* interrupter = nullptr,
                               const QString& profileFolder = {});

    /// SQLite's page cache of one connection: the read-ahead has put the file
    /// in the system's cache already, so a small one costs the check and VACUUM
    /// little, and several connections at once stay within modest memory.
    static constexpr int defaultCacheKb = 2048;
};
