/*
 * Builds small SQLite databases from SQL scripts and reads them back so that tests can compare
 * states. exec and dump open a connection of their own and close it before returning, so calls
 * share nothing but the file on disk. ExclusiveLock differs: it keeps its connection, with a
 * transaction open on it, until it is destroyed.
 */
#include "SqliteFixture.h"

#include <QCryptographicHash>
#include <QFile>

#include <sqlite3.h>

namespace SqliteFixture {

namespace {

sqlite3* openDatabase(const QString& path)
{
    sqlite3* db = nullptr;
    if (sqlite3_open(path.toUtf8().constData(), &db) != SQLITE_OK) {
        // A failed sqlite3_open usually still allocates a handle, which has to be closed; closing
        // a null one does nothing.
        sqlite3_close(db);
        return nullptr;
    }
    return db;
}

} // namespace

bool exec(const QString& path, const QString& sql)
{
    sqlite3* db = openDatabase(path);
    if (!db)
        return false;
    // Statements run in order up to the first error. What had been committed by then stays in the
    // file, and a transaction still open is rolled back by the close.
    const bool ok = sqlite3_exec(db, sql.toUtf8().constData(), nullptr, nullptr, nullptr) == SQLITE_OK;
    sqlite3_close(db);
    return ok;
}

bool createFragmented(const QString& path, int rows, int rowBytes)
{
    // For rows = 200 a new table gets ids 1 to 200, then loses the 100 even ones. The recursion
    // emits 1 before it tests the limit, so even rows = 0 inserts one row. The space in "id % 2"
    // matters: arg() would take "%2" for a placeholder.
    const QString sql = QStringLiteral(
        "PRAGMA journal_mode=DELETE;"
        "CREATE TABLE IF NOT EXISTS items(id INTEGER PRIMARY KEY, body BLOB);"
        "BEGIN;"
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < %1)"
        " INSERT INTO items(body) SELECT randomblob(%2) FROM n;"
        "COMMIT;"
        "DELETE FROM items WHERE id % 2 = 0;")
                            .arg(rows)
                            .arg(rowBytes);
    return exec(path, sql);
}

bool createWithOrphanedPages(const QString& path, const QByteArray& marker)
{
    // Deleting the catalogue row, unlike DROP TABLE, leaves the table's pages off the free list,
    // so their contents survive.
    return exec(path, QStringLiteral("CREATE TABLE kept(x); INSERT INTO kept VALUES ('fine');"
                                     "CREATE TABLE lost(x);"))
        && exec(path, QStringLiteral("WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 "
                                     "FROM n WHERE i < 200) INSERT INTO lost SELECT '%1' || i FROM n")
                          .arg(QString::fromLatin1(marker)))
        && exec(path, QStringLiteral("PRAGMA writable_schema = ON;"
                                     "DELETE FROM sqlite_schema WHERE name = 'lost';"));
}

QStringList dump(const QString& path)
{
    QStringList lines;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        // A line of its own, so that a failed open differs from a database without tables.
        return {QStringLiteral("<cannot open>")};
    }
    QStringList tables;
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT name FROM sqlite_master WHERE type='table' ORDER BY name", -1,
                       &stmt, nullptr);
    while (stmt && sqlite3_step(stmt) == SQLITE_ROW)
        tables << QString::fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)));
    sqlite3_finalize(stmt);

    for (const QString& table : tables) {
        const QByteArray sql = "SELECT * FROM \"" + table.toUtf8() + "\" ORDER BY rowid";
        // A failed prepare sets stmt to null, so skipping the table leaks nothing. WITHOUT ROWID
        // tables end here, as they have no rowid to sort by.
        if (sqlite3_prepare_v2(db, sql.constData(), -1, &stmt, nullptr) != SQLITE_OK)
            continue;
        while (sqlite3_step(stmt) == SQLITE_ROW) {
            QStringList cells{table};
            for (int c = 0; c < sqlite3_column_count(stmt); ++c) {
                const auto* bytes = static_cast<const char*>(sqlite3_column_blob(stmt, c));
                // Hex keeps binary values and '|' from upsetting the line format: the text 'fine'
                // in table kept gives "kept|66696e65". NULL and an empty value both give an empty
                // cell.
                cells << QString::fromLatin1(
                    QByteArray(bytes, sqlite3_column_bytes(stmt, c)).toHex());
            }
            lines << cells.join(QLatin1Char('|'));
        }
        sqlite3_finalize(stmt);
    }
    sqlite3_close(db);
    return lines;
}

QByteArray fileHash(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    return hash.result();
}

ExclusiveLock::ExclusiveLock(const QString& path)
    : db(openDatabase(path))
{
    // EXCLUSIVE takes the lock at once instead of at the first write. With no busy timeout set, a
    // database locked elsewhere fails immediately and leaves locked false.
    locked = db && sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr) == SQLITE_OK;
}

ExclusiveLock::~ExclusiveLock()
{
    if (locked)
        sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
}

} // namespace SqliteFixture
