// What compaction does to an aged browser database, and how well the
// estimate foresees it: size, unused and out-of-order shares (estimate and
// dbstat), and cold and warm query timings, before and after VACUUM.
//
//   bench_estimate [history|places] [days] [visits per day] [retention days] [seed]

#include "AgedDatabase.h"
#include "PageCache.h"
#include "app/DatabaseEstimate.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

/// Milliseconds of one query over a fresh read-only connection, the median of five.
double timeQuery(const QString& path, const char* sql, bool cold)
{
    // Opening and closing the connection lies inside the timing, so SQLite's own cache starts
    // empty in each round. Warm therefore refers only to the page cache of the system. The median
    // is index 2 of the five sorted values.
    std::vector<double> times;
    for (int round = 0; round < 5; ++round) {
        // Needed in every round, since the query before has just brought the pages back into
        // memory. It runs before the timer starts, so eviction is not counted.
        if (cold)
            dropCache(path);
        QElapsedTimer timer;
        timer.start();
        sqlite3* db = nullptr;
        sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr);
        // With a callback, SQLite also converts the columns of each row to text, so the cost of
        // fetching them is part of the figure. Returning 0 lets the query go on to its last row.
        sqlite3_exec(db, sql, [](void*, int, char**, char**) { return 0; }, nullptr, nullptr);
        sqlite3_close(db);
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// One question put to both schemas; printState picks the column that matches the kind of database.
struct Query
{
    const char* name;
    const char* history;
    const char* places;
};

// Summing the title lengths makes the first query read the titles, where count(*) alone could be
// answered from a smaller index. A LIKE pattern that begins with % cannot seek in an index, so the
// search looks at every row. "open" touches no table and shows the connection cost contained in
// the other figures.
const Query queries[] = {
    {"whole table", "SELECT count(*), sum(length(title)) FROM urls",
     "SELECT count(*), sum(length(title)) FROM moz_places"},
    {"history search", "SELECT id FROM urls WHERE title LIKE '%qz%' OR url LIKE '%qz%'",
     "SELECT id FROM moz_places WHERE title LIKE '%qz%' OR url LIKE '%qz%'"},
    {"LIMIT 10 by index", "SELECT * FROM visits ORDER BY visit_time DESC LIMIT 10",
     "SELECT * FROM moz_historyvisits ORDER BY visit_date DESC LIMIT 10"},
    {"LIMIT 100 by index", "SELECT * FROM urls ORDER BY url LIMIT 100",
     "SELECT * FROM moz_places ORDER BY frecency DESC LIMIT 100"},
    {"open", "SELECT 1", "SELECT 1"},
};

// Sets the estimate beside what dbstat measures on the same file. Shares are fractions, multiplied
// by 100 for printing, and the divisor is at least 1 so that an empty file does not divide by
// zero.
void printState(const char* label, const QString& path, bool places)
{
    const auto estimate = DatabaseEstimate::estimate(path);
    const auto measured = AgedDatabase::measure(path);
    std::printf("%s: %.2f MB; estimate: win %.2f MB (%.1f %%), unused %.1f %%, out of order %.1f %%, "
                "%lld pages read; dbstat: unused %.1f %%, out of order %.1f %%, free pages %lld\n",
                label, double(measured.fileSize) / 1048576, double(estimate.getWin()) / 1048576,
                100.0 * double(estimate.getWin()) / double(std::max<qint64>(1, measured.fileSize)),
                100 * estimate.getUnusedShare(), 100 * estimate.getOutOfOrderShare(),
                static_cast<long long>(estimate.getPagesRead()), 100 * measured.unusedShare,
                100 * measured.outOfOrderShare, static_cast<long long>(measured.freePages));
    for (const Query& query : queries) {
        const char* sql = places ? query.places : query.history;
        // C++ leaves the order of the two timeQuery calls open. The cold one evicts the file
        // before each round, and one slow first round does not move the warm median.
        std::printf("  %-20s cold %8.2f ms  warm %8.2f ms\n", query.name, timeQuery(path, sql, true),
                    timeQuery(path, sql, false));
    }
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Anything but "places", a missing argument included, selects the Chromium history.
    const bool places = args.value(1) == QStringLiteral("places");
    AgedDatabase::Options options;
    options.kind = places ? AgedDatabase::Kind::FirefoxPlaces : AgedDatabase::Kind::ChromiumHistory;
    options.days = args.value(2, QStringLiteral("1095")).toInt();
    options.visitsPerDay = args.value(3, QStringLiteral("300")).toInt();
    options.retentionDays = args.value(4, places ? QStringLiteral("365") : QStringLiteral("90")).toInt();
    options.seed = args.value(5, QStringLiteral("1")).toUInt();

    QTemporaryDir dir;
    const QString path = dir.filePath(places ? QStringLiteral("places.sqlite") : QStringLiteral("History"));
    QElapsedTimer timer;
    timer.start();
    if (!AgedDatabase::create(path, options)) {
        std::fprintf(stderr, "could not create the aged database\n");
        return 1;
    }
    std::printf("generated in %.1f s\n", double(timer.elapsed()) / 1000);

    timer.restart();
    // Taken before VACUUM and kept, because the last report compares its win with the bytes really
    // saved.
    const auto estimate = DatabaseEstimate::estimate(path);
    const double estimateMs = double(timer.nsecsElapsed()) / 1e6;
    const qint64 before = QFile(path).size();
    printState("before", path, places);
    // The rate counts in units of 1e8 bytes: 50 ms for a file of 200,000,000 bytes is 0.05 / 2 =
    // 0.025 s per 100 MB.
    std::printf("estimate took %.2f ms (%.3f s per 100 MB)\n", estimateMs,
                estimateMs / 1000 / (double(before) / 1e8));

    sqlite3* db = nullptr;
    sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
    // Closed before the size is read, so that nothing of the connection's work is still pending.
    sqlite3_close(db);
    const qint64 after = QFile(path).size();
    // The error is relative to the real win, and plus means the estimate promised too much: 100 MB
    // shrunk to 80 MB with 22 MB estimated gives (22 - 20) / 20 = +10 %. If VACUUM wins nothing,
    // the divisor becomes 1 byte.
    std::printf("VACUUM: %.2f MB -> %.2f MB, won %.2f MB (%.1f %%), estimated %.2f MB, error %+.1f %%\n",
                double(before) / 1048576, double(after) / 1048576, double(before - after) / 1048576,
                100.0 * double(before - after) / double(before), double(estimate.getWin()) / 1048576,
                100.0 * (double(estimate.getWin()) - double(before - after)) / double(std::max<qint64>(1, before - after)));
    printState("after", path, places);
    return 0;
}
