#pragma once

#include "app/SqliteDatabase.h"
#include "app/SqliteInterrupter.h"
#include "app/ThreadWriteCounter.h"

#include <QString>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
#include <vector>

/// Compacts a fixed list of databases on the global thread pool, a number of
/// them at once: one at a time in list order, or several, largest first.
/// Each VACUUM has its own connection. Used from one thread, the one that
/// created it; the destructor waits for the running ones.
class CompactionQueue
{
public:
    struct File
    {
        QString path;
        qint64 size = 0;
        /// Nothing to win: never started, counted as done with nothing done.
        bool leftAlone = false;
        /// The profile folder it was listed in.
        QString profileFolder;
    };

    /// A true *stop interrupts the running files and keeps new ones from starting.
    /// The connections are registered with the interrupter, where one is given,
    /// and interrupted again for as long as a stop waits for them.
    CompactionQueue(std::vector<File> files, int jobs, const std::atomic<bool>* stop,
                    SqliteInterrupter* interrupter = nullptr);
    ~CompactionQueue();

    CompactionQueue(const CompactionQueue&) = delete;
    CompactionQueue& operator=(const CompactionQueue&) = delete;

    /// Starts files until as many run as allowed; none once stop is set.
    /// Gives the indexes it started.
    std::vector<qsizetype> startMore();
    /// Blocks until a running file ends and gives its index; -1 when none runs.
    int waitForNext();
    /// The same, but gives noneEnded once the time has passed with files still running.
    int waitForNextWithin(std::chrono::milliseconds patience);
    static constexpr int noneEnded = -2;

    bool isStarted(qsizetype index) const { return states.at(index) != Waiting; }
    bool isRunning(qsizetype index) const { return states.at(index) == Running; }
    bool isDone(qsizetype index) const { return states.at(index) == Done; }
    /// What the file's VACUUM has written so far, while it runs.
    qint64 getWrittenBytes(qsizetype index) const;
    /// Taken out by dropWaiting(): never started, and never will be.
    bool isDropped(qsizetype index) const { return states.at(index) == Dropped; }
    bool isLeftAlone(qsizetype index) const { return files.at(index).leftAlone; }
    /// Takes the waiting files that the predicate (given an index) accepts out
    /// of the queue; the running ones go on.
    template<typename Predicate>
    void dropWaiting(Predicate accepts)
    {
        std::erase_if(waiting, [&](qsizetype index) {
            if (!accepts(index))
                return false;
            states.at(index) = Dropped;
            return true;
        });
    }
    /// The result of a file that waitForNext() has given back.
    const SqliteDatabase::VacuumResult& getResult(qsizetype index) const { return results.at(index); }

    /// A file or folder on disk: its device and inode, as through any link to it.
    using Identity = std::pair<quint64, quint64>;
    /// One that cannot be looked at gets an identity of its own, told apart by index.
    static Identity identityOf(const QString& path, qsizetype index);

    /// The page cache of each connection, so that the running ones together
    /// use what one sequential VACUUM would, give or take.
    static int cacheKbFor(int jobs);

private:
    enum State { Waiting, Running, Done, Dropped };

    void runFile(qsizetype index);
    int waitForNext(std::optional<std::chrono::steady_clock::time_point> deadline);

    std::vector<File> files;
    std::vector<State> states;
    std::vector<SqliteDatabase::VacuumResult> results;
    /// Two paths of one file (a profile folder named twice, once through a
    /// link) never run at once, or the second would find the first's lock
    /// and end the job as locked.
    std::vector<Identity> identities;
    /// Of each running file, its VACUUM's thread from the start of its work.
    std::vector<ThreadWriteCounter> writeCounters;
    /// Indexes not started yet, in the order they start.
    std::vector<qsizetype> waiting;
    std::set<Identity> runningIdentities;
    int jobs = 1;
    int running = 0;
    int cacheKb = SqliteDatabase::defaultCacheKb;
    const std::atomic<bool>* stop = nullptr;
    SqliteInterrupter* interrupter = nullptr;

    // Guards ended, the results of the files in it and the write counters,
    // between the pool's threads and ours.
    mutable std::mutex mutex;
    std::condition_variable fileEnded;
    std::deque<qsizetype> ended;
};
