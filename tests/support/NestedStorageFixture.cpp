/*
 * Builds profile folders full of real SQLite files and records in a Layout which of them a
 * compaction has to find and which it has to leave alone. buildFirefoxStorage() assigns the list
 * of databases while buildCalendars() appends to it, so with one shared Layout the storage has to
 * be built first. readIndexedDb() turns rows into text for comparing before and after, and
 * addOrigins() multiplies small origins for volume. The builders stop at the first failure and
 * leave what was already written.
 */
#include "NestedStorageFixture.h"

#include "SqliteFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace NestedStorageFixture {

namespace {

bool makeDatabase(const QString& path, int rows = 200)
{
    // SQLite creates a missing file but not a missing folder, hence the mkpath first.
    return QDir().mkpath(QFileInfo(path).path()) && SqliteFixture::createFragmented(path, rows);
}

/// IndexedDB as Firefox writes it: rows in a WITHOUT ROWID table, and a
/// trigger calling update_refcount(), which only Firefox registers. Rows are
/// written before the trigger exists, since nothing here could run it.
bool makeIndexedDb(const QString& path)
{
    // The even keys are deleted again, which leaves 150 of the 300 rows and gives a compaction
    // space to win back.
    return QDir().mkpath(QFileInfo(path).path())
        && SqliteFixture::exec(
               path,
               u"PRAGMA journal_mode=DELETE;"
               "CREATE TABLE object_data(object_store_id INTEGER NOT NULL, key BLOB NOT NULL,"
               " data BLOB NOT NULL, file_ids TEXT, PRIMARY KEY (object_store_id, key)) WITHOUT ROWID;"
               "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 300)"
               " INSERT INTO object_data SELECT 1, i, randomblob(300), NULL FROM n;"
               "DELETE FROM object_data WHERE key % 2 = 0;"
               "CREATE TRIGGER object_data_insert_trigger AFTER INSERT ON object_data FOR EACH ROW"
               " WHEN NEW.file_ids IS NOT NULL BEGIN SELECT update_refcount(NULL, NEW.file_ids); END;"_s);
}

} // namespace

// Expects a profile not yet filled: the link and the FIFO cannot be created a second time, and the
// function would return false.
bool buildFirefoxStorage(const QString& profile, const QString& outside, Layout& layout)
{
    const QString site = u"storage/default/https+++example.com"_s;
    const QString idb = site + u"/idb/1451318868ntouromywkrvos"_s;
    const QString push = u"storage/permanent/chrome/idb/2918063365piupsah"_s;
    const QString extension = u"storage/default/moz-extension+++1c2d3e4f-0000-4000-8000-5a6b7c8d9e0f"_s;
    // Counting from the profile, storage is level 1 and c is level 6. So idb/8levels.sqlite below
    // it is level 8, and d/idb/9levels.sqlite is level 9, one too deep.
    const QString deep = u"storage/default/https+++deep.example/a/b/c"_s;
    const QStringList databases{u"storage/ls-archive.sqlite"_s,
                                site + u"/ls/data.sqlite"_s,
                                site + u"/cache/caches.sqlite"_s,
                                u"storage/temporary/https+++other.org/ls/data.sqlite"_s,
                                u"storage/permanent/chrome/idb/3870112724rsegmnoittet-es.sqlite"_s,
                                deep + u"/idb/8levels.sqlite"_s};
    // A page's own bytes that happen to be SQLite files, the credential stores,
    // and what lies beyond the bounds of the walk.
    const QStringList untouched{idb + u".files/1"_s,
                                site + u"/cache/morgue/12/{0b1e2c3d-aaaa-4bbb-8ccc-0123456789ab}.final"_s,
                                u"storage/private/https+++example.com/ls/data.sqlite"_s,
                                push + u".sqlite"_s,
                                push + u".files/1"_s,
                                extension + u"/idb/3647222921wleabcEoxlt-eengsairo.sqlite"_s,
                                extension + u"^userContextId=1/ls/data.sqlite"_s,
                                deep + u"/d/idb/9levels.sqlite"_s};
    // The untouched files are made just like the others, so their content gives no hint: only the
    // path tells which may be compacted.
    for (const QString& file : databases + untouched) {
        if (!makeDatabase(profile + u'/' + file))
            return false;
    }
    // The IndexedDB file is built apart from the loop because it needs its own table and trigger.
    // The link and the FIFO come after the loop, which has created storage/default. The FIFO bears
    // the name of a LocalStorage database, and a plain open for reading would block on it for want
    // of a writer.
    if (!makeIndexedDb(profile + u'/' + idb + u".sqlite"_s)
        || !QFile(profile + u'/' + site + u"/ls/usage"_s).open(QIODevice::WriteOnly)
        || !makeDatabase(outside + u"/ls/data.sqlite"_s)
        || !QFile::link(outside, profile + u"/storage/default/https+++linked.example"_s)
        || !QDir().mkpath(profile + u"/storage/default/https+++fifo.example/ls"_s)
        || ::mkfifo(QFile::encodeName(profile + u"/storage/default/https+++fifo.example/ls/data.sqlite"_s)
                        .constData(),
                    0600)
            != 0)
        return false;
    layout.databases = databases + QStringList{idb + u".sqlite"_s};
    // The listing is expected in this order, without regard to case, and not in the order of
    // creation.
    layout.databases.sort(Qt::CaseInsensitive);
    // Full paths here, unlike the databases, because the last entry lies outside the profile,
    // behind the link.
    for (const QString& file : untouched)
        layout.untouched << profile + u'/' + file;
    layout.untouched << outside + u"/ls/data.sqlite"_s;
    return true;
}

bool buildCalendars(const QString& profile, Layout& layout)
{
    // The names are in sorted order already, so a Layout that starts empty needs no sort.
    for (const QString& file : {u"calendar-data/cache.sqlite"_s, u"calendar-data/local.sqlite"_s}) {
        if (!makeDatabase(profile + u'/' + file))
            return false;
        layout.databases << file;
    }
    return true;
}

// Gives one line per row, such as "1|3|" and the hex digits of the data, which are 600 for a blob
// of 300 bytes. A file that cannot be opened or lacks the table gives an empty list, so a
// comparison should also check that there are rows.
QStringList readIndexedDb(const QString& path)
{
    QStringList rows;
    sqlite3* db = nullptr;
    sqlite3_stmt* stmt = nullptr;
    // Reading fires no trigger, so the function missing from this connection does no harm. The
    // ORDER BY keeps the lines comparable after the file has been rewritten.
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK
        && sqlite3_prepare_v2(db, "SELECT object_store_id, key, hex(data) FROM object_data ORDER BY 1, 2",
                              -1, &stmt, nullptr)
            == SQLITE_OK) {
        while (sqlite3_step(stmt) == SQLITE_ROW)
            rows << u"%1|%2|%3"_s.arg(sqlite3_column_int(stmt, 0))
                        .arg(sqlite3_column_int(stmt, 1))
                        .arg(QString::fromLatin1(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 2))));
    }
    // Both calls accept null and are needed after a failure too, since a failed open can still
    // leave a handle to close.
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return rows;
}

bool addOrigins(const QString& profile, int count)
{
    const QString storage = profile + u"/storage/default"_s;
    const QString localStorage = storage + u"/template-ls.sqlite"_s;
    const QString indexedDb = storage + u"/template-idb.sqlite"_s;
    // The page size has to be set before the first table exists, as it is fixed once the file has
    // content. Small pages keep each copy small.
    if (!QDir().mkpath(storage)
        || !SqliteFixture::exec(localStorage, u"PRAGMA page_size=512; CREATE TABLE data(key TEXT, value TEXT);"_s)
        || !SqliteFixture::exec(indexedDb, u"PRAGMA page_size=512; CREATE TABLE object_data(key);"_s))
        return false;
    for (int i = 0; i < count; ++i) {
        const QString origin = storage + u"/https+++site%1.example"_s.arg(i);
        // QFile::copy() does not overwrite, so a second call on the same profile fails at site0.
        if (!QDir().mkpath(origin + u"/ls"_s) || !QFile::copy(localStorage, origin + u"/ls/data.sqlite"_s)
            || !QFile(origin + u"/ls/usage"_s).open(QIODevice::WriteOnly)
            || !QFile(origin + u"/.metadata-v2"_s).open(QIODevice::WriteOnly))
            return false;
        // Starts with the first origin: a count of 12 gives IndexedDB to sites 0, 5 and 10.
        if (i % 5 == 0
            && (!QDir().mkpath(origin + u"/idb"_s)
                || !QFile::copy(indexedDb, origin + u"/idb/1234567890abcdefg.sqlite"_s)))
            return false;
    }
    // The templates lie inside storage/default themselves and would be found as stray databases if
    // they stayed.
    return QFile::remove(localStorage) && QFile::remove(indexedDb);
}

} // namespace NestedStorageFixture
