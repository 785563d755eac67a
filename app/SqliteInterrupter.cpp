/*
 * Keeps borrowed connections under one mutex, so remove() waits out a running interruptAll()
 * before the caller closes its connection.
 */
#include "app/SqliteInterrupter.h"

#include <sqlite3.h>

#include <algorithm>

void SqliteInterrupter::add(sqlite3* db)
{
    const std::lock_guard lock(mutex);
    connections.push_back(db);
}

void SqliteInterrupter::remove(sqlite3* db)
{
    const std::lock_guard lock(mutex);
    // Drops every equal entry; an unregistered pointer changes nothing.
    std::erase(connections, db);
}

void SqliteInterrupter::interruptAll()
{
    const std::lock_guard lock(mutex);
    for (sqlite3* const db : connections)
        sqlite3_interrupt(db);
}
