#include "app/CompactionQueue.h"

#include <QThreadPool>

#include <algorithm>
#include <numeric>

CompactionQueue::CompactionQueue(std::vector<File> files, int jobs, const std::atomic<bool>* stop)
    : files(std::move(files))
    , jobs(std::max(1, jobs))
    , cacheKb(cacheKbFor(this->jobs))
    , stop(stop)
{
    states.assign(this->files.size(), Waiting);
    results.resize(this->files.size());
    startOrder.resize(this->files.size());
    std::iota(startOrder.begin(), startOrder.end(), 0);
    // The largest files first, so that no long VACUUM starts last and runs alone.
    if (this->jobs > 1)
        std::stable_sort(startOrder.begin(), startOrder.end(), [this](qsizetype a, qsizetype b) {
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
    return std::max(2048, SqliteDatabase::defaultCacheKb / std::max(1, jobs));
}

void CompactionQueue::startMore()
{
    while (running < jobs && nextToStart < startOrder.size() && !(stop && *stop)) {
        const qsizetype index = startOrder.at(nextToStart++);
        states.at(index) = Running;
        ++running;
        QThreadPool::globalInstance()->start([this, index] { runFile(index); });
    }
}

int CompactionQueue::waitForNext()
{
    if (running == 0)
        return -1;
    std::unique_lock lock(mutex);
    fileEnded.wait(lock, [this] { return !ended.empty(); });
    const qsizetype index = ended.front();
    ended.pop_front();
    states.at(index) = Done;
    --running;
    return int(index);
}

void CompactionQueue::runFile(qsizetype index)
{
    auto result = SqliteDatabase::vacuum(files.at(index).path, stop, cacheKb);
    const std::lock_guard lock(mutex);
    results.at(index) = std::move(result);
    ended.push_back(index);
    fileEnded.notify_one();
}
