#pragma once

#include <QString>

/// Browser databases with the real schemas of Chromium's History and
/// Firefox's places.sqlite, aged as by years of browsing: daily visits to new
/// and known pages, revisits that rewrite rows and index entries, expiry of
/// old visits and the deletion of pages left without one. For the accuracy
/// tests of the estimate and for the benchmarks.
namespace AgedDatabase {

enum class Kind { ChromiumHistory, FirefoxPlaces };

struct Options
{
    Kind kind = Kind::ChromiumHistory;
    int days = 3 * 365;
    int visitsPerDay = 300;
    /// Visits older than this are expired; pages without visits go with them.
    int retentionDays = 90;
    unsigned seed = 1;
    /// Grow the file in Firefox's 5 MiB chunks, as Firefox keeps places.sqlite.
    bool preallocate = false;
};

/// Creates the aged database at path (which must not exist); false on any error.
bool create(const QString& path, const Options& options);

/// What SQLite's own dbstat scan says of a file: the reference for the estimate.
struct Measured
{
    bool ok = false;
    qint64 fileSize = 0;
    qint64 pageSize = 0;
    qint64 freePages = 0;
    /// Unused bytes inside b-tree pages, of the file.
    double unusedShare = 0;
    /// Leaves that do not follow their predecessor in key order with only
    /// non-leaf pages between, of all leaves.
    double outOfOrderShare = 0;
};

/// Opens the file read-only through SQLite (a copy is best: this may leave a -shm file).
Measured measure(const QString& path);

} // namespace AgedDatabase
