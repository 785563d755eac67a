#pragma once

#include <QtGlobal>

/// How much one thread has written since the counter was made on it: a
/// running VACUUM's own count, whatever the other threads write meanwhile.
/// A plain value; made on the thread it counts, read from any thread.
class ThreadWriteCounter
{
public:
    /// Counts nothing: getWrittenBytes() gives 0.
    ThreadWriteCounter() = default;
    /// Counts the calling thread from now on.
    static ThreadWriteCounter startOnThisThread();

    /// Bytes the thread has handed to the system for writing since the start
    /// (to its cache, not necessarily to the disk yet); 0 where the system
    /// does not tell or the thread has gone.
    qint64 getWrittenBytes() const;

private:
    /// The thread's total so far; -1 where the system does not tell.
    static qint64 readTotal(qint64 threadId);

    qint64 threadId = 0;
    qint64 totalAtStart = 0;
};
