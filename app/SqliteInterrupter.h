#pragma once

#include <mutex>
#include <vector>

struct sqlite3;

/// The open connections of one compaction job, so that a stop reaches every
/// one of them at once: SQLite calls no progress handler while a single long
/// step runs, such as PRAGMA quick_check walking a large file. Thread-safe.
class SqliteInterrupter
{
public:
    /// Registers a connection from its opening to just before it is closed.
    void add(sqlite3* db);
    void remove(sqlite3* db);
    /// sqlite3_interrupt() on each registered connection. An interrupt that
    /// comes while a connection runs no statement is lost, so callers repeat
    /// it for as long as they wait for a stop.
    void interruptAll();

private:
    // Held around sqlite3_interrupt(): a connection must never be closed under it.
    std::mutex mutex;
    std::vector<sqlite3*> connections;
};
