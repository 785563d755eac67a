#pragma once

#include "app/CompactionQueue.h"
#include "app/JobReport.h"
#include "app/MinimumGain.h"
#include "app/SqliteDatabase.h"
#include "app/SqliteInterrupter.h"

#include <QFuture>
#include <QObject>
#include <QString>

#include <atomic>
#include <mutex>
#include <vector>

class BrowserProfile;

/// Runs one compaction job over a list of profiles on a worker thread,
/// several files at once, and reports it as log lines in the order of a
/// one-at-a-time run, progress in kilobytes and one final signal.
class Optimizer : public QObject
{
    Q_OBJECT

public:
    explicit Optimizer(QObject* parent = nullptr);
    ~Optimizer() override;

    /// How many files are compacted at once from the next job on; 0 (the
    /// default) chooses by the machine, 1 compacts one after another.
    void setJobCount(int count);
    /// The number of cores, at most 4; 1 when a profile lies on a rotational disk.
    static int getDefaultJobCount(const std::vector<BrowserProfile*>& profiles);

    /// Starts a job; ignored while one runs. The profiles must stay alive and
    /// unchanged until finished() has been received. The job waits on its own
    /// thread for readersFirst to finish (or for a stop): other work of this
    /// process that opens and closes the databases, which would drop the
    /// job's locks on them.
    void start(const std::vector<BrowserProfile*>& profiles, const QList<QFuture<void>>& readersFirst = {});
    /// Any thread, any time; no effect on a job that is not running.
    void requestCancel();
    bool isRunning() const;
    void waitForFinished();
    /// Databases of the last job that could not be compacted (errors, damaged
    /// files, unreachable names); read it once finished() has arrived.
    int getFailedCount() const;
    /// From the next job on: a locked database ends only the profiles of the
    /// program that holds it, and the job goes on with the others (background
    /// runs), instead of ending the whole job.
    void setLockEndsOwnerOnly(bool ownerOnly);
    /// From the next job on: which files are left alone as already compact.
    /// MinimumGain::parse("0") compacts every file.
    void setMinimumGain(const MinimumGain& gain);
    /// File by file, what the last job did; read it once finished() has arrived.
    const JobReport& getReport() const { return report; }
    /// The last job's "Total: ..." line, empty when it wrote none (a lock
    /// ended it); read it once finished() has arrived.
    const QString& getTotalLine() const { return totalLine; }

    /// The bare names of the files being compacted now; any thread. After a
    /// stop, these are the ones it waits for.
    QStringList getRunningFiles() const;

    /// One decimal, powers of 1024, the system locale's number format.
    static QString formatSize(qint64 bytes);
    /// ", saved <size> (<n> %)" when the size went down, else empty.
    static QString formatSaving(qint64 sizeNow, qint64 sizeBefore);
    /// "Optimizing <program>: <profile>"; a custom folder names only itself.
    static QString getHeading(const BrowserProfile& profile);

Q_SIGNALS:
    void logLine(const QString& text, bool bold);
    void progressRangeChanged(int maximumKb);
    void progressChanged(int valueKb);
    void finished(bool cancelled, bool fatalError);

private:
    struct Job;

    /// The profiles without those whose folder is one named before (the same
    /// device and inode, as through a link): each folder is compacted and counted once.
    static std::vector<BrowserProfile*> withoutRepeatedFolders(const std::vector<BrowserProfile*>& profiles);
    /// The files of the profiles in report order, measured before anything is compacted.
    static Job makeJob(const std::vector<BrowserProfile*>& profiles, const MinimumGain& gain);
    void run(std::vector<BrowserProfile*> profiles, const QList<QFuture<void>>& readersFirst);
    void waitForReaders(const QList<QFuture<void>>& readers) const;
    /// Compacts the job's files; false when it stopped (cancel or lock) before all were reported.
    bool compactFiles(Job& job, CompactionQueue& queue);
    void setFileRunning(const Job& job, qsizetype index, bool isRunning);
    /// Progress and the stop on a lock, as soon as a file ends.
    void handleEndedFile(const Job& job, CompactionQueue& queue, int index);
    /// The ended files' kilobytes plus the running ones' estimates; only a
    /// value above the last one shown is emitted, unless always is set.
    void reportProgress(const Job& job, const CompactionQueue& queue, bool always);
    /// A lock in a background run: the program's files that wait are left alone.
    void dropFilesOfOwner(const Job& job, CompactionQueue& queue, int index);
    /// One profile's part of the report, its files measured now.
    static JobReport::Profile makeProfileReport(const Job& job, const CompactionQueue& queue, std::size_t p);
    static JobReport makeReport(const Job& job, const CompactionQueue& queue);
    /// Writes the report in its sequential order as far as the ended files
    /// allow; true once all of it is out. Once stopped, only the files that
    /// ended with a result are listed, in their places.
    bool reportEndedFiles(Job& job, const CompactionQueue& queue, bool stopped);
    void reportProfileHeader(const Job& job);
    /// The line of a file left alone, or the note on a compacted file's preallocated part.
    void reportEstimate(const Job& job, qsizetype index);
    /// The unreachable names and the profile line; keeps the profile's part of the report.
    void reportProfileEnd(Job& job, const CompactionQueue& queue);
    /// The "Total: ..." line of the report, kept for getTotalLine().
    void reportTotal();
    /// Reports what was compacted before the stop, then ends as cancelled.
    void endCancelled(bool fatalError);
    /// The error or warning line of one file's result, if it has one.
    void reportResult(const SqliteDatabase::VacuumResult& result, const QString& ownerName);
    static QString getResultLine(const SqliteDatabase::VacuumResult& result, const QString& ownerName);
    /// Clears running, then emits finished(): the one way every job ends.
    void end(bool cancelled, bool fatalError);

    std::atomic<bool> cancelRequested{false};
    /// Set by a cancel or a lock: interrupts every running VACUUM.
    std::atomic<bool> stopRequested{false};
    /// A file was locked in the current job; written only by the worker.
    bool lockFound = false;
    /// Owners whose files were dropped after a lock; written only by the worker.
    QStringList lockedPrograms;
    std::atomic<int> jobCount{0};
    std::atomic<bool> lockEndsOwnerOnly{false};
    /// Set by the owner between jobs only.
    MinimumGain minimumGain;
    /// Written by the worker, read by the owner after finished().
    JobReport report;
    QString totalLine;
    std::atomic<bool> running{false};
    /// 64-bit: a job beyond 2 TiB must not wrap; scaled down for the signals.
    qint64 progressKb = 0;
    /// Common divisor of the progress range and values, 1 below 2 TiB.
    qint64 progressScale = 1;
    /// The last value of progressChanged(): the bar never goes back.
    int shownProgress = 0;
    mutable std::mutex runningFilesMutex;
    QStringList runningFiles;
    /// The job's open connections, for a stop that must reach them at once.
    SqliteInterrupter connections;
    QFuture<void> future;
};
