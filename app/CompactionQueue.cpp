#include "app/CompactionQueue.h"

#include "core/System.h"

#include <QFile>
#include <QThreadPool>

#include <algorithm>
#include <chrono>

#include <sys/stat.h>

CompactionQueue::CompactionQueue(std::vector<File> files, int jobs, const std::atomic<bool>* stop,
                                 SqliteInterrupter* interrupter)
    : files(std::move(files))
    , jobs(std::max(1, jobs))
    , cacheKb(cacheKbFor(this->jobs))
    , stop(stop)
    , interrupter(interrupter)
{
    states.assign(this->files.size(), Waiting);
    results.resize(this->files.size());
    writeCounters.resize(this->files.size());
    for (qsizetype i = 0; i < qsizetype(this->files.size()); ++i)
        identities.push_back(identityOf(this->files.at(i).path, i));
    for (qsizetype i = 0; i < qsizetype(this->files.size()); ++i) {
        if (!this->files.at(i).leftAlone)
            waiting.push_back(i);
        else {
            states.at(i) = Done;
            results.at(i).type = SqliteDatabase::VacuumResult::Ok;
        }
    }
    // The largest files first, so that no long VACUUM starts last and runs alone.
    if (this->jobs > 1)
        std::stable_sort(waiting.begin(), waiting.end(), [this](qsizetype a, qsizetype b) {
            return this->files.at(a).size > this->files.at(b).size;
        });
    // The waiting thread lends its place in the pool to the workers: it must
    // never hold the last free thread a file needs.
    QThreadPool::globalInstance()->releaseThread();
}

CompactionQueue::~CompactionQueue()
{
    while (waitForNext() >= 0) {
    }
    QThreadPool::globalInstance()->reserveThread();
}

int CompactionQueue::cacheKbFor(int jobs)
{
    return std::max(1024, SqliteDatabase::defaultCacheKb / std::max(1, jobs));
}

std::vector<qsizetype> CompactionQueue::startMore()
{
    std::vector<qsizetype> started;
    for (auto next = waiting.begin(); next != waiting.end() && running < jobs && !(stop && *stop);) {
        const qsizetype index = *next;
        if (runningIdentities.count(identities.at(index)) > 0) {
            ++next;
            continue;
        }
        next = waiting.erase(next);
        runningIdentities.insert(identities.at(index));
        states.at(index) = Running;
        ++running;
        QThreadPool::globalInstance()->start([this, index] { runFile(index); });
        started.push_back(index);
    }
    return started;
}

CompactionQueue::Identity CompactionQueue::identityOf(const QString& path, qsizetype index)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) == 0)
        return {quint64(status.st_dev), quint64(status.st_ino)};
    // Unknown: a file of its own, which SQLite will not open either.
    return {~quint64(0), quint64(index)};
}

int CompactionQueue::waitForNext()
{
    return waitForNext(std::nullopt);
}

int CompactionQueue::waitForNextWithin(std::chrono::milliseconds patience)
{
    return waitForNext(std::chrono::steady_clock::now() + patience);
}

int CompactionQueue::waitForNext(std::optional<std::chrono::steady_clock::time_point> deadline)
{
    if (running == 0)
        return -1;
    std::unique_lock lock(mutex);
    // Once stopped, the interrupt is repeated: one that came while a
    // connection was between two statements has not reached it.
    while (!fileEnded.wait_for(lock, std::chrono::milliseconds(20), [this] { return !ended.empty(); })) {
        if (interrupter && stop && *stop)
            interrupter->interruptAll();
        if (deadline && std::chrono::steady_clock::now() >= *deadline)
            return noneEnded;
    }
    const qsizetype index = ended.front();
    ended.pop_front();
    states.at(index) = Done;
    runningIdentities.erase(identities.at(index));
    --running;
    return int(index);
}

qint64 CompactionQueue::getWrittenBytes(qsizetype index) const
{
    ThreadWriteCounter counter;
    {
        const std::lock_guard lock(mutex);
        counter = writeCounters.at(index);
    }
    return counter.getWrittenBytes();
}

void CompactionQueue::runFile(qsizetype index)
{
    // Its start is read from /proc: not under the lock that the waiting thread takes.
    const ThreadWriteCounter counter = ThreadWriteCounter::startOnThisThread();
    {
        const std::lock_guard lock(mutex);
        writeCounters.at(index) = counter;
    }
    const File& file = files.at(index);
    auto result = SqliteDatabase::vacuum(file.path, stop, cacheKb, interrupter, file.profileFolder);
    // The next file may run on another thread: this one's page caches must not stay behind.
    System::releaseFreeMemory();
    const std::lock_guard lock(mutex);
    results.at(index) = std::move(result);
    ended.push_back(index);
    fileEnded.notify_one();
}
