/*
 * Builds a browser database by replaying days of visits through SQLite, and measures how scattered
 * a database file has become. create() runs the schema first, since Browsing prepares its
 * statements against those tables, then wraps each runDay() in its own transaction. A day updates
 * or inserts pages, adds their visits and ends with expire(), so later days can reuse freed space
 * out of order. The seeded TextMaker drives the choices, and the pages vector mirrors the page
 * rows, so a target is picked without a query. measure() opens its own read-only connection and
 * needs nothing from create().
 */
#include "AgedDatabase.h"

#include <QByteArray>
#include <QFile>

#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace AgedDatabase {

namespace {

// Chromium's History (components/history/core/browser: url_database,
// visit_database, keyword search terms, segments, meta), the main tables.
const char* const historySchema = R"(
PRAGMA page_size = 4096;
CREATE TABLE meta(key LONGVARCHAR NOT NULL UNIQUE PRIMARY KEY, value LONGVARCHAR);
CREATE TABLE urls(id INTEGER PRIMARY KEY AUTOINCREMENT,url LONGVARCHAR,title LONGVARCHAR,visit_count INTEGER DEFAULT 0 NOT NULL,typed_count INTEGER DEFAULT 0 NOT NULL,last_visit_time INTEGER NOT NULL,hidden INTEGER DEFAULT 0 NOT NULL);
CREATE INDEX urls_url_index ON urls (url);
CREATE TABLE visits(id INTEGER PRIMARY KEY AUTOINCREMENT,url INTEGER NOT NULL,visit_time INTEGER NOT NULL,from_visit INTEGER,external_referrer_url TEXT,transition INTEGER DEFAULT 0 NOT NULL,segment_id INTEGER,visit_duration INTEGER DEFAULT 0 NOT NULL,incremented_omnibox_typed_score BOOLEAN DEFAULT FALSE NOT NULL,opener_visit INTEGER,originator_cache_guid TEXT,originator_visit_id INTEGER,originator_from_visit INTEGER,originator_opener_visit INTEGER,is_known_to_sync BOOLEAN DEFAULT FALSE NOT NULL,consider_for_ntp_most_visited BOOLEAN DEFAULT FALSE NOT NULL,visited_link_id INTEGER DEFAULT 0 NOT NULL,app_id TEXT);
CREATE INDEX visits_url_index ON visits (url);
CREATE INDEX visits_from_index ON visits (from_visit);
CREATE INDEX visits_time_index ON visits (visit_time);
CREATE INDEX visits_originator_id_index ON visits (originator_visit_id);
CREATE TABLE visit_source(id INTEGER PRIMARY KEY,source INTEGER NOT NULL);
CREATE TABLE keyword_search_terms (keyword_id INTEGER NOT NULL,url_id INTEGER NOT NULL,term LONGVARCHAR NOT NULL,normalized_term LONGVARCHAR NOT NULL);
CREATE INDEX keyword_search_terms_index1 ON keyword_search_terms (keyword_id, normalized_term);
CREATE INDEX keyword_search_terms_index2 ON keyword_search_terms (url_id);
CREATE INDEX keyword_search_terms_index3 ON keyword_search_terms (term);
CREATE TABLE segments (id INTEGER PRIMARY KEY,name VARCHAR,url_id INTEGER NON NULL);
CREATE INDEX segments_name ON segments(name);
CREATE INDEX segments_url_id ON segments(url_id);
CREATE TABLE segment_usage (id INTEGER PRIMARY KEY,segment_id INTEGER NOT NULL,time_slot INTEGER NOT NULL,visit_count INTEGER DEFAULT 0 NOT NULL);
CREATE INDEX segment_usage_time_slot_segment_id ON segment_usage(time_slot, segment_id);
CREATE INDEX segments_usage_seg_id ON segment_usage(segment_id);
INSERT INTO meta VALUES('version', '70'), ('last_compatible_version', '16'), ('mmap_status', '-1');
)";

// Firefox's places.sqlite (toolkit/components/places/nsPlacesTables.h and
// nsPlacesIndexes.h), the main tables; 32 KiB pages and WAL, as Firefox sets them.
const char* const placesSchema = R"(
PRAGMA page_size = 32768;
CREATE TABLE moz_origins ( id INTEGER PRIMARY KEY, prefix TEXT NOT NULL, host TEXT NOT NULL, frecency INTEGER NOT NULL, recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0, UNIQUE (prefix, host) );
CREATE TABLE moz_places (id INTEGER PRIMARY KEY, url LONGVARCHAR, title LONGVARCHAR, rev_host LONGVARCHAR, visit_count INTEGER DEFAULT 0, hidden INTEGER DEFAULT 0 NOT NULL, typed INTEGER DEFAULT 0 NOT NULL, frecency INTEGER DEFAULT -1 NOT NULL, last_visit_date INTEGER , guid TEXT, foreign_count INTEGER DEFAULT 0 NOT NULL, url_hash INTEGER DEFAULT 0 NOT NULL , description TEXT, preview_image_url TEXT, site_name TEXT, origin_id INTEGER REFERENCES moz_origins(id), recalc_frecency INTEGER NOT NULL DEFAULT 0, alt_frecency INTEGER, recalc_alt_frecency INTEGER NOT NULL DEFAULT 0);
CREATE TABLE moz_historyvisits (id INTEGER PRIMARY KEY, from_visit INTEGER, place_id INTEGER, visit_date INTEGER, visit_type INTEGER, session INTEGER, source INTEGER DEFAULT 0 NOT NULL, triggeringPlaceId INTEGER);
CREATE TABLE moz_inputhistory (place_id INTEGER NOT NULL, input LONGVARCHAR NOT NULL, use_count INTEGER, PRIMARY KEY (place_id, input));
CREATE TABLE moz_bookmarks (id INTEGER PRIMARY KEY, type INTEGER, fk INTEGER DEFAULT NULL, parent INTEGER, position INTEGER, title LONGVARCHAR, keyword_id INTEGER, folder_type TEXT, dateAdded INTEGER, lastModified INTEGER, guid TEXT, syncStatus INTEGER NOT NULL DEFAULT 0, syncChangeCounter INTEGER NOT NULL DEFAULT 1);
CREATE TABLE moz_keywords (id INTEGER PRIMARY KEY AUTOINCREMENT, keyword TEXT UNIQUE, place_id INTEGER, post_data TEXT);
CREATE TABLE moz_anno_attributes (id INTEGER PRIMARY KEY, name VARCHAR(32) UNIQUE NOT NULL);
CREATE TABLE moz_annos (id INTEGER PRIMARY KEY, place_id INTEGER NOT NULL, anno_attribute_id INTEGER, content LONGVARCHAR, flags INTEGER DEFAULT 0, expiration INTEGER DEFAULT 0, type INTEGER DEFAULT 0, dateAdded INTEGER DEFAULT 0, lastModified INTEGER DEFAULT 0);
CREATE TABLE moz_meta (key TEXT PRIMARY KEY, value NOT NULL) WITHOUT ROWID;
CREATE TABLE moz_places_metadata (id INTEGER PRIMARY KEY, place_id INTEGER NOT NULL, referrer_place_id INTEGER, created_at INTEGER NOT NULL DEFAULT 0, updated_at INTEGER NOT NULL DEFAULT 0, total_view_time INTEGER NOT NULL DEFAULT 0, typing_time INTEGER NOT NULL DEFAULT 0, key_presses INTEGER NOT NULL DEFAULT 0, scrolling_time INTEGER NOT NULL DEFAULT 0, scrolling_distance INTEGER NOT NULL DEFAULT 0, document_type INTEGER NOT NULL DEFAULT 0, search_query_id INTEGER, FOREIGN KEY (place_id) REFERENCES moz_places(id) ON DELETE CASCADE, FOREIGN KEY (referrer_place_id) REFERENCES moz_places(id) ON DELETE CASCADE);
CREATE INDEX moz_places_url_hashindex ON moz_places (url_hash);
CREATE INDEX moz_places_hostindex ON moz_places (rev_host);
CREATE INDEX moz_places_visitcount ON moz_places (visit_count);
CREATE INDEX moz_places_frecencyindex ON moz_places (frecency);
CREATE INDEX moz_places_lastvisitdateindex ON moz_places (last_visit_date);
CREATE UNIQUE INDEX moz_places_guid_uniqueindex ON moz_places (guid);
CREATE INDEX moz_places_originidindex ON moz_places (origin_id);
CREATE INDEX moz_places_altfrecencyindex ON moz_places (alt_frecency);
CREATE INDEX moz_historyvisits_placedateindex ON moz_historyvisits (place_id, visit_date);
CREATE INDEX moz_historyvisits_fromindex ON moz_historyvisits (from_visit);
CREATE INDEX moz_historyvisits_dateindex ON moz_historyvisits (visit_date);
CREATE INDEX moz_bookmarks_itemindex ON moz_bookmarks (fk, type);
CREATE INDEX moz_bookmarks_parentindex ON moz_bookmarks (parent, position);
CREATE INDEX moz_bookmarks_itemlastmodifiedindex ON moz_bookmarks (fk, lastModified);
CREATE INDEX moz_bookmarks_dateaddedindex ON moz_bookmarks (dateAdded);
CREATE UNIQUE INDEX moz_bookmarks_guid_uniqueindex ON moz_bookmarks (guid);
CREATE UNIQUE INDEX moz_places_metadata_placecreated_uniqueindex ON moz_places_metadata (place_id, created_at);
INSERT INTO moz_meta VALUES('origin_frecency_count', 0);
)";

// Days count from the start of the simulation, so day 2 begins at 172,800,000,000. The LL suffix
// keeps the product from overflowing a 32-bit int.
constexpr qint64 microsecondsPerDay = 86400LL * 1000 * 1000;

// Owns one prepared statement that is bound, run and reset many times. bind() ignores SQLite's
// result code: a parameter number missing from the SQL is refused and changes nothing, which lets
// one chain of binds serve both browsers.
class Statement
{
public:
    Statement(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &statement, nullptr); }
    ~Statement() { sqlite3_finalize(statement); }
    // A copy would finalize the same handle a second time.
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;

    bool isValid() const { return statement != nullptr; }
    Statement& bind(int index, qint64 value)
    {
        sqlite3_bind_int64(statement, index, value);
        return *this;
    }
    Statement& bind(int index, const std::string& text)
    {
        // SQLITE_TRANSIENT makes SQLite copy the bytes at once; callers pass temporaries such as
        // text.title(), which are gone before a later run().
        sqlite3_bind_text(statement, index, text.data(), int(text.size()), SQLITE_TRANSIENT);
        return *this;
    }
    /// Runs the statement to its end; false on an error.
    bool run()
    {
        int code = SQLITE_ROW;
        while (code == SQLITE_ROW)
            code = sqlite3_step(statement);
        // Makes the statement ready for new binds and another run. Old bindings survive a reset,
        // so callers bind their parameters again.
        sqlite3_reset(statement);
        return code == SQLITE_DONE;
    }
    /// The first column of the first row, after run-like stepping.
    qint64 firstInt()
    {
        qint64 value = 0;
        if (sqlite3_step(statement) == SQLITE_ROW)
            value = sqlite3_column_int64(statement, 0);
        sqlite3_reset(statement);
        return value;
    }

private:
    sqlite3_stmt* statement = nullptr;
};

/// Text that looks like a browser's: hosts, paths and titles of varied length.
class TextMaker
{
public:
    explicit TextMaker(unsigned seed)
        : random(seed)
    {
    }

    int number(int low, int high) { return std::uniform_int_distribution<int>(low, high)(random); }
    bool chance(double p) { return std::bernoulli_distribution(p)(random); }

    std::string word(int low, int high)
    {
        std::string text(std::size_t(number(low, high)), 'a');
        for (char& c : text)
            c = char('a' + number(0, 25));
        return text;
    }
    std::string host() { return word(3, 12) + "." + (chance(0.6) ? "com" : "org"); }
    std::string url(const std::string& host)
    {
        std::string text = "https://" + host + "/";
        const int parts = number(1, 5);
        for (int i = 0; i < parts; ++i)
            text += word(3, 14) + (i + 1 < parts ? "/" : "");
        if (chance(0.4))
            text += "?q=" + word(4, 30) + "&utm_source=" + word(4, 10);
        return text;
    }
    // Two to twelve words of two to ten letters, each followed by a space: 6 to 132 bytes.
    std::string title()
    {
        std::string text;
        const int words = number(2, 12);
        for (int i = 0; i < words; ++i)
            text += word(2, 10) + " ";
        return text;
    }
    // Firefox's guid index is unique, so a repeat would fail the insert and with it create();
    // among 26^12 values that is very unlikely.
    std::string guid() { return word(12, 12); }

    std::mt19937& engine() { return random; }

private:
    std::mt19937 random;
};

struct Page
{
    qint64 id = 0;
    // A new page holds 0 only until runDay() stores the current day, before expire() looks at it.
    int lastDay = 0;
};

/// One browser's daily history, the two schemas behind one set of statements.
class Browsing
{
public:
    Browsing(sqlite3* db, const Options& options);
    bool isValid() const;
    bool runDay(int day);

private:
    bool visitNew(qint64 time);
    bool revisit(Page& page, qint64 time);
    bool expire(int day);

    sqlite3* db;
    // Held by reference, so the caller's Options must outlive this object.
    const Options& options;
    // Members are initialised in declaration order: this must stay above the statements, whose SQL
    // it selects.
    bool chromium;
    TextMaker text;
    // Kept in insertion order, also by expire(), so the front holds the oldest surviving pages.
    std::vector<Page> pages;
    std::vector<std::string> hosts;
    qint64 lastVisit = 0;
    Statement insertPage;
    Statement updatePage;
    Statement insertVisit;
    Statement insertTerm;
    Statement deleteOldVisits;
    Statement deletePage;
    Statement deleteTerms;
};

// Each pair of SQL texts shares its parameter numbers, so the methods bind without asking for the
// browser: ?3 of insertPage is the visit time in both. Some numbers exist in one text only, such
// as ?4 of insertVisit, the duration for Chromium. The Firefox term insert replaces, because
// place_id and input form the primary key and a repeat would otherwise fail.
Browsing::Browsing(sqlite3* db, const Options& options)
    : db(db)
    , options(options)
    , chromium(options.kind == Kind::ChromiumHistory)
    , text(options.seed)
    , insertPage(db, chromium
                     ? "INSERT INTO urls(url,title,visit_count,typed_count,last_visit_time,hidden) VALUES(?1,?2,1,0,?3,0)"
                     : "INSERT INTO moz_places(url,title,rev_host,visit_count,frecency,last_visit_date,guid,url_hash,origin_id) "
                       "VALUES(?1,?2,?4,1,100,?3,?5,?6,1)")
    , updatePage(db, chromium
                     ? "UPDATE urls SET visit_count=visit_count+1,last_visit_time=?2,title=?3 WHERE id=?1"
                     : "UPDATE moz_places SET visit_count=visit_count+1,last_visit_date=?2,title=?3,"
                       "frecency=frecency+?4 WHERE id=?1")
    , insertVisit(db, chromium
                      ? "INSERT INTO visits(url,visit_time,from_visit,transition,segment_id,visit_duration) VALUES(?1,?2,?3,805306368,0,?4)"
                      : "INSERT INTO moz_historyvisits(place_id,visit_date,from_visit,visit_type,session,source) VALUES(?1,?2,?3,1,0,0)")
    , insertTerm(db, chromium ? "INSERT INTO keyword_search_terms VALUES(2,?1,?2,?2)"
                              : "INSERT OR REPLACE INTO moz_inputhistory VALUES(?1,?2,1)")
    , deleteOldVisits(db, chromium ? "DELETE FROM visits WHERE visit_time < ?1"
                                   : "DELETE FROM moz_historyvisits WHERE visit_date < ?1")
    , deletePage(db, chromium ? "DELETE FROM urls WHERE id = ?1" : "DELETE FROM moz_places WHERE id = ?1")
    , deleteTerms(db, chromium ? "DELETE FROM keyword_search_terms WHERE url_id = ?1"
                               : "DELETE FROM moz_inputhistory WHERE place_id = ?1")
{
}

bool Browsing::isValid() const
{
    return insertPage.isValid() && updatePage.isValid() && insertVisit.isValid() && insertTerm.isValid()
        && deleteOldVisits.isValid() && deletePage.isValid() && deleteTerms.isValid();
}

bool Browsing::visitNew(qint64 time)
{
    // The first call must make a host, or the index range below would be empty. Later about one
    // new page in five brings a new host.
    if (hosts.empty() || text.chance(0.2))
        hosts.push_back(text.host());
    const std::string& host = hosts[std::size_t(text.number(0, int(hosts.size()) - 1))];
    const std::string url = text.url(host);
    // With the dot added below, abc.org is stored as gro.cba. in rev_host.
    std::string reversed(host.rbegin(), host.rend());
    // The mask keeps 48 bits of the hash, so the value is never negative. Chromium's SQL has no
    // parameters 4 to 6, but the guid is drawn all the same, so both kinds use up the same random
    // sequence.
    insertPage.bind(1, url).bind(2, text.title()).bind(3, time).bind(4, reversed + ".")
        .bind(5, text.guid()).bind(6, qint64(std::hash<std::string>()(url) & 0xffffffffffffLL));
    if (!insertPage.run())
        return false;
    // The rowid must be read before another insert on this connection replaces it. push_back may
    // move the vector, so Page pointers taken earlier must not be used afterwards.
    pages.push_back({qint64(sqlite3_last_insert_rowid(db)), 0});
    return true;
}

bool Browsing::revisit(Page& page, qint64 time)
{
    // Titles change as pages change, so rows grow and shrink in place.
    updatePage.bind(1, page.id).bind(2, time).bind(4, text.number(1, 500));
    // About seven revisits in ten write this 22-byte title, the others a random one. A title of
    // 100 bytes may thus shrink to 22 and later grow to 120, when the row may no longer fit its
    // b-tree page.
    updatePage.bind(3, text.chance(0.3) ? text.title() : std::string("Same title of the page"));
    return updatePage.run();
}

// Visits go by their time and pages by their lastDay, with the same cutoff for both. With 90 days
// kept, day 92 gives cutoff 2: the visits of day 1 go, and so do the pages last seen on day 1.
bool Browsing::expire(int day)
{
    const int cutoff = day - options.retentionDays;
    if (cutoff <= 0)
        return true;
    if (!deleteOldVisits.bind(1, qint64(cutoff) * microsecondsPerDay).run())
        return false;
    // Pages left without visits go too, as both browsers' expiry removes them.
    std::vector<Page> kept;
    kept.reserve(pages.size());
    for (const Page& page : pages) {
        if (page.lastDay >= cutoff) {
            kept.push_back(page);
            continue;
        }
        // Neither schema ties the terms to their page by a foreign key, so they are deleted
        // explicitly.
        if (!deleteTerms.bind(1, page.id).run() || !deletePage.bind(1, page.id).run())
            return false;
    }
    pages.swap(kept);
    return true;
}

// Simulates one day inside the transaction that create() holds open. After the first page exists,
// about six visits in ten go to a known page and the rest to a new one. A failure returns at once
// and ends the whole run.
bool Browsing::runDay(int day)
{
    for (int visit = 0; visit < options.visitsPerDay; ++visit) {
        // Index 5 of day 2 gives 172,805,000,001. At one second per visit, a day's visits stay
        // within that day up to 86,400 of them.
        const qint64 time = qint64(day) * microsecondsPerDay + qint64(visit) * 1000000 + 1;
        Page* page = nullptr;
        if (!pages.empty() && text.chance(0.6)) {
            // Most visits go to a few favourite pages, the rest anywhere.
            const int size = int(pages.size());
            // With 1000 pages, half the revisits draw from indexes 0 to 199 and half from 0 to
            // 999; min() keeps the range valid below 200 pages.
            const int index = text.chance(0.5) ? text.number(0, std::min(size, 200) - 1)
                                               : text.number(0, size - 1);
            page = &pages[std::size_t(index)];
            if (!revisit(*page, time))
                return false;
        } else {
            if (!visitNew(time))
                return false;
            page = &pages.back();
        }
        page->lastDay = day;
        insertVisit.bind(1, page->id).bind(2, time).bind(3, lastVisit).bind(4, text.number(0, 600000000));
        if (!insertVisit.run())
            return false;
        // A random number, not the rowid just stored, so the next from_visit entry can land
        // anywhere in its index.
        lastVisit = text.number(1, 1 << 30);
        if (text.chance(0.08) && !insertTerm.bind(1, page->id).bind(2, text.title()).run())
            return false;
    }
    return expire(day);
}

bool execute(sqlite3* db, const char* sql)
{
    return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

} // namespace

// A failure after the file was opened can leave a partly built one at path, which must be removed
// before another try. The schema text sets the page size before its first table, because SQLite
// fixes it once there is content. The negative cache size counts KiB, here 256 MiB.
bool create(const QString& path, const Options& options)
{
    if (QFile::exists(path))
        return false;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr)
        != SQLITE_OK) {
        sqlite3_close(db);
        return false;
    }
    const bool chromium = options.kind == Kind::ChromiumHistory;
    // Years of days in minutes: no journal file for each day's transaction.
    bool ok = execute(db, chromium ? historySchema : placesSchema)
        && execute(db, "PRAGMA synchronous = OFF; PRAGMA journal_mode = MEMORY; PRAGMA cache_size = -262144");
    // The moz_places insert writes origin_id 1, which is this row.
    if (ok && !chromium)
        ok = execute(db, "INSERT INTO moz_origins VALUES(1,'https://','example.com',1,0,NULL,0)");
    if (ok && options.preallocate) {
        // 5,242,880 bytes, or 160 Firefox pages of 32 KiB. The setting belongs to the connection,
        // not the file, so it must precede the daily writes.
        int chunk = 5 * 1024 * 1024;
        sqlite3_file_control(db, "main", SQLITE_FCNTL_CHUNK_SIZE, &chunk);
    }
    {
        // The enclosing block destroys Browsing before the close below, since sqlite3_close()
        // refuses while prepared statements exist.
        Browsing browsing(db, options);
        ok = ok && browsing.isValid();
        // When a day fails, COMMIT is skipped and closing the connection rolls that day back;
        // earlier days remain.
        for (int day = 1; ok && day <= options.days; ++day)
            ok = execute(db, "BEGIN") && browsing.runDay(day) && execute(db, "COMMIT");
    }
    // Firefox keeps its database in WAL mode; the -wal file goes on close.
    if (ok && !chromium)
        ok = execute(db, "PRAGMA journal_mode = WAL");
    sqlite3_close(db);
    return ok;
}

// Callers must check ok before using the shares. It stays false when the file cannot be opened or
// dbstat yields no leaf, as in an SQLite built without that table.
Measured measure(const QString& path)
{
    Measured result;
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return result;
    }
    {
        Statement pageSize(db, "PRAGMA page_size");
        Statement freePages(db, "PRAGMA freelist_count");
        result.pageSize = pageSize.firstInt();
        result.freePages = freePages.firstInt();
    }
    result.fileSize = QFile(path).size();

    // dbstat's path gives the key order of each b-tree's pages.
    std::map<std::pair<std::string, std::string>, qint64> leafOrder;
    std::set<qint64> leaves;
    qint64 unused = 0;
    sqlite3_stmt* statement = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, path, pageno, pagetype, unused FROM dbstat", -1, &statement, nullptr);
    // After a failed prepare the statement is null and the first step returns an error, so the
    // loop body never runs.
    while (sqlite3_step(statement) == SQLITE_ROW) {
        const std::string type = reinterpret_cast<const char*>(sqlite3_column_text(statement, 3));
        const qint64 page = sqlite3_column_int64(statement, 2);
        // Slack on overflow pages is left out. dbstat does not list free pages, so they show only
        // in freePages.
        if (type != "overflow")
            unused += sqlite3_column_int64(statement, 4);
        if (type == "leaf") {
            leaves.insert(page);
            // Sorted by tree name and then path, so the pass below meets each tree's leaves
            // together and in order.
            leafOrder[{reinterpret_cast<const char*>(sqlite3_column_text(statement, 0)),
                       reinterpret_cast<const char*>(sqlite3_column_text(statement, 1))}] = page;
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);

    qint64 outOfOrder = 0;
    std::string tree;
    qint64 previous = 0;
    // Compares each leaf with the one before it in the same tree; a tree's first leaf is not
    // judged. Say the file's leaves are pages 3, 5, 6 and 9, and one tree runs 3, 5, 9. From 3 to
    // 5 is in order, as page 4 is no leaf. From 5 to 9 is not, because upper_bound(5) finds leaf 6
    // in between. A step back to a lower page counts too.
    for (const auto& [key, page] : leafOrder) {
        if (key.first == tree) {
            const auto between = leaves.upper_bound(previous);
            if (page <= previous || (between != leaves.end() && *between < page))
                ++outOfOrder;
        }
        tree = key.first;
        previous = page;
    }
    // Without leaves the last division is 0/0, which gives NaN in floating point; ok is false
    // then.
    result.ok = !leaves.empty() && result.fileSize > 0;
    result.unusedShare = double(unused) / double(result.fileSize);
    result.outOfOrderShare = double(outOfOrder) / double(leaves.size());
    return result;
}

} // namespace AgedDatabase
