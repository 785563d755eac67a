#pragma once

#include "app/SqliteDatabase.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>
#include <vector>

class BrowserProfile;

/// Runs one compaction job over a list of profiles on a worker thread and
/// reports it as log lines, progress in kilobytes and one final signal.
class Optimizer : public QObject
{
    Q_OBJECT

public:
    explicit Optimizer(QObject* parent = nullptr);
    ~Optimizer() override;

    /// Starts a job; ignored while one runs. The profiles must stay alive and
    /// unchanged until finished() has been received.
    void start(const std::vector<BrowserProfile*>& profiles);
    /// Any thread, any time; no effect on a job that is not running.
    void requestCancel();
    bool isRunning() const;
    void waitForFinished();
    /// Databases of the last job that could not be compacted (errors, damaged
    /// files, unreachable names); read it once finished() has arrived.
    int getFailedCount() const;

    /// One decimal, powers of 1024, the system locale's number format.
    static QString formatSize(qint64 bytes);

Q_SIGNALS:
    void logLine(const QString& text, bool bold);
    void progressRangeChanged(int maximumKb);
    void progressChanged(int valueKb);
    void finished(bool cancelled, bool fatalError);

private:
    void run(std::vector<BrowserProfile*> profiles);
    bool optimizeProfile(BrowserProfile* profile);
    /// Reports what was compacted before the stop, then ends as cancelled.
    void endCancelled(bool fatalError, const std::vector<BrowserProfile*>& profiles, qint64 sizeBefore);
    /// The error or warning line of one file's result, if it has one.
    void reportResult(const SqliteDatabase::VacuumResult& result, const QString& ownerName);
    /// Clears running, then emits finished(): the one way every job ends.
    void end(bool cancelled, bool fatalError);

    std::atomic<bool> cancelRequested{false};
    std::atomic<bool> running{false};
    std::atomic<int> failedCount{0};
    /// Files whose VACUUM completed in the current job; written only by the worker.
    qsizetype compactedCount = 0;
    /// 64-bit: a job beyond 2 TiB must not wrap; scaled down for the signals.
    qint64 progressKb = 0;
    /// Common divisor of the progress range and values, 1 below 2 TiB.
    qint64 progressScale = 1;
    QFuture<void> future;
};
