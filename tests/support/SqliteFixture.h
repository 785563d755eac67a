#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

struct sqlite3;

/// Helpers that build real SQLite files for tests and benchmarks.
namespace SqliteFixture {

/// Runs SQL on the database at path (created when missing); false on any error.
bool exec(const QString& path, const QString& sql);

/// Creates a database with one table of `rows` rows of `rowBytes` bytes each,
/// then deletes every other row, so VACUUM has free pages to give back.
bool createFragmented(const QString& path, int rows, int rowBytes = 256);

/// A database whose table "lost" SQLite no longer knows: its rows, each the
/// marker followed by a number up to 200, stay in pages that no b-tree
/// reaches, as after a crash that damaged the schema. quick_check fails on it.
bool createWithOrphanedPages(const QString& path, const QByteArray& marker);

/// Every row of every table as text, tables by name, rows by rowid: compare
/// before and after a compaction to see that no data changed.
QStringList dump(const QString& path);

/// SHA-256 of the whole file (empty when it cannot be read): proves that a
/// file was left byte for byte as it was.
QByteArray fileHash(const QString& path);

/// Holds an exclusive lock on a database for the object's life.
class ExclusiveLock
{
public:
    explicit ExclusiveLock(const QString& path);
    ~ExclusiveLock();
    ExclusiveLock(const ExclusiveLock&) = delete;
    ExclusiveLock& operator=(const ExclusiveLock&) = delete;

    bool isLocked() const { return locked; }

private:
    sqlite3* db = nullptr;
    bool locked = false;
};

} // namespace SqliteFixture
