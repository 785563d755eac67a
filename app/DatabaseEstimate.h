#pragma once

#include <QByteArrayView>
#include <QString>

#include <cstdint>

struct stat;

/// What a VACUUM would win on one database, read from the file itself before
/// anything is touched: never through SQLite, so no -wal or -shm file is made
/// and no journal is replayed. A file whose header or pages cannot be trusted
/// gives no estimate, never a wrong one.
class DatabaseEstimate
{
public:
    /// Estimates the file at path. family is the owning program's family
    /// ("Mozilla", "Chromium", ...), which tells whether the program keeps the
    /// file at a preallocated size; ownerName names that program in messages.
    static DatabaseEstimate estimate(const QString& path, const QString& family = {},
                                     const QString& ownerName = {});
    /// The same for a database the caller has open, as SqliteDatabase's checked
    /// open gives it: fileSize from its fstat, head the first bytes already read
    /// from it (the pages within them are not read again). The caller has asked
    /// checkHasPendingChanges() and applies the owner with applyOwner().
    static DatabaseEstimate estimateOpened(int fd, qint64 fileSize, QByteArrayView head = {});
    /// Whether a file beside the database, the entry name of the folder folderFd
    /// (or a path, with AT_FDCWD), holds changes that SQLite would bring into it
    /// at its next open: then the file alone is not what its program sees.
    static bool checkHasPendingChanges(int folderFd, const QByteArray& name);
    /// The same for a database whose folder was just listed: wal is the lstat
    /// of its -wal file (null when there is none), and a -journal is looked
    /// at only where journalListed says that one lay beside it.
    static bool checkHasPendingChanges(int folderFd, const QByteArray& name, const struct stat* wal,
                                       bool journalListed);
    /// Takes out of the win what the owning program grows back at once: family
    /// tells whether it keeps the file at a preallocated size, ownerName names
    /// that program in messages.
    void applyOwner(const QString& family, const QString& fileName, const QString& ownerName);
    /// The bytes to hand estimateOpened() as head, read from the start of the
    /// open file: a small database whole, else its header.
    static QByteArray readHead(int fd, qint64 fileSize);

    /// What a database's 100-byte header says of its pages.
    struct HeaderPages
    {
        /// 0 when it is no page size SQLite writes.
        qint64 pageSize = 0;
        /// 0 when the header does not keep it valid.
        quint32 pageCount = 0;
    };
    /// Reads them from the header's first 100 bytes, which the caller has read.
    static HeaderPages parseHeaderPages(const quint8* header);

    /// Whether the file could be estimated; every other value is 0 when not.
    bool isValid() const { return valid; }
    qint64 getFileSize() const { return fileSize; }
    /// Bytes a VACUUM gives back for good: free pages, the unused space inside
    /// pages beyond what a compacted file keeps, a tail beyond the last page.
    /// What the owner grows back at once is not part of it.
    qint64 getWin() const { return win; }
    /// Bytes the owner keeps preallocated and grows back at its next start.
    qint64 getPreallocated() const { return preallocated; }
    /// The program that regrows the preallocated part.
    const QString& getPreallocatingProgram() const { return preallocatingProgram; }
    /// Unused bytes inside the pages in use, as a share of the file (0 to 1).
    double getUnusedShare() const { return unusedShare; }
    /// Leaf pages that do not follow their predecessor in key order (0 to 1).
    double getOutOfOrderShare() const { return outOfOrderShare; }
    /// Pages read for the estimate, page 1 included.
    qint64 getPagesRead() const { return pagesRead; }

    /// "unused 14 %, out of order 99 %"; empty without an estimate.
    QString formatShares() const;

    /// At most this share of a file's pages is read...
    static constexpr double maxReadShare = 0.02;
    /// ...and never more than this many bytes...
    static constexpr qint64 maxReadBytes = 4 * 1024 * 1024;
    /// ...though a small file may have this many pages read: too few leaves
    /// would tell nothing, and reading them costs next to nothing.
    static constexpr qint64 minReadPages = 256;
    /// A file up to this size is read whole at once, which the least budget
    /// above always allows: one read costs less than several small ones.
    static constexpr qint64 headReadBytes = 64 * 1024;

private:
    friend class DatabaseEstimateReader;

    bool valid = false;
    qint64 fileSize = 0;
    qint64 win = 0;
    qint64 preallocated = 0;
    QString preallocatingProgram;
    double unusedShare = 0;
    double outOfOrderShare = 0;
    qint64 pagesRead = 0;
};
