#pragma once

#include <QString>
#include <QStringList>

/// Firefox-family profiles whose site storage and calendars are shaped like
/// the real ones (Firefox and Thunderbird 153), for tests and benchmarks.
namespace NestedStorageFixture {

struct Layout
{
    /// Paths relative to the profile of what must be listed and compacted, sorted.
    QStringList databases;
    /// Full paths of the SQLite files that must never be touched.
    QStringList untouched;
};

/// Fills a Firefox profile's storage/ folder: origins with LocalStorage,
/// IndexedDB (a WITHOUT ROWID table and a trigger that calls a function only
/// Firefox registers), the cache API, the Web Push database under its derived
/// name, an extension's storage, the blobs and cache entries a page stores, a
/// link to `outside`, a FIFO, and databases 8 and 9 levels deep.
bool buildFirefoxStorage(const QString& profile, const QString& outside, Layout& layout);

/// A Thunderbird profile's calendars: calendar-data/local.sqlite and cache.sqlite.
bool buildCalendars(const QString& profile, Layout& layout);

/// The rows of the IndexedDB file as text: dump() reads rowid tables only.
QStringList readIndexedDb(const QString& path);

/// `count` origins below storage/default, each with LocalStorage and every
/// fifth with an IndexedDB database too: small copies of one template, quick to make.
bool addOrigins(const QString& profile, int count);

} // namespace NestedStorageFixture
