#include "app/Optimizer.h"

#include "app/CompactionTally.h"
#include "app/DatabaseEstimate.h"
#include "app/SqliteDatabase.h"
#include "browsers/Browser.h"
#include "core/AppLocale.h"
#include "browsers/BrowserProfile.h"
#include "core/StorageDevice.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QThread>
#include <QtConcurrent>

#include <algorithm>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <set>

using namespace Qt::StringLiterals;

namespace {

constexpr qint64 maxProgress = std::numeric_limits<int>::max();

/// The progress signals carry 32-bit values. Beyond 2^31 KiB (2 TiB) the range
/// and every value are divided by one common factor, so the bar keeps its
/// proportions instead of wrapping to negative values; below it the values
/// stay plain kilobytes.
qint64 progressScaleFor(qint64 totalKb)
{
    return std::max<qint64>(1, (totalKb + maxProgress - 1) / maxProgress);
}

int scaledProgress(qint64 kb, qint64 scale)
{
    return int(std::clamp<qint64>(kb / scale, 0, maxProgress));
}

/// How often the bar moves while files are being compacted.
constexpr std::chrono::milliseconds progressInterval(50);
/// How often a job waiting for other readers of its files looks again.
constexpr int readerPollMs = 10;

/// Bytes a VACUUM of the file writes, about: the compacted file three times,
/// to its copy, to the journal and back.
qint64 expectedWrites(qint64 size, const DatabaseEstimate& estimate)
{
    const qint64 compacted = estimate.isValid() ? std::max<qint64>(size - estimate.getWin(), 0) : size;
    return 3 * std::max<qint64>(compacted, 1);
}

/// Kilobytes of a running file done, from what its VACUUM has written so
/// far; never more than the file's own size before it ends.
qint64 runningFileKb(qint64 size, qint64 expected, qint64 written)
{
    const double done = std::clamp(double(written) / double(expected), 0.0, 1.0);
    return std::min<qint64>(qint64(done * double(size)), size) / 1024;
}

QString getUnreachableLine(const QString& name)
{
    return name.endsWith(u'/')
        ? u"Warning: the folder name is not valid UTF-8, its databases were skipped"_s
        : u"Warning: the file name is not valid UTF-8, the database was skipped"_s;
}

} // namespace

Optimizer::Optimizer(QObject* parent)
    : QObject(parent)
{
}

Optimizer::~Optimizer()
{
    waitForFinished();
}

void Optimizer::start(const std::vector<BrowserProfile*>& profiles, const QList<QFuture<void>>& readersFirst)
{
    if (running.exchange(true))
        return;
    cancelRequested = false;
    stopRequested = false;
    {
        const std::lock_guard lock(runningFilesMutex);
        runningFiles.clear();
    }
    lockFound = false;
    lockedPrograms.clear();
    progressKb = 0;
    shownProgress = 0;
    report = {};
    totalLine.clear();
    future = QtConcurrent::run(QThreadPool::globalInstance(), &Optimizer::run, this, profiles, readersFirst);
}

void Optimizer::requestCancel()
{
    cancelRequested = true;
    stopRequested = true;
    // The progress handler does not run inside a long step such as the check.
    connections.interruptAll();
}

bool Optimizer::isRunning() const
{
    return running;
}

void Optimizer::waitForFinished()
{
    if (future.isRunning())
        future.waitForFinished();
}

int Optimizer::getFailedCount() const
{
    return report.countFailures();
}

QString Optimizer::formatSize(qint64 bytes)
{
    return AppLocale::getTextLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

QString Optimizer::formatSaving(qint64 sizeNow, qint64 sizeBefore)
{
    if (sizeNow >= sizeBefore || sizeBefore <= 0)
        return {};
    const qint64 saved = sizeBefore - sizeNow;
    const qint64 percent = (saved * 100 + sizeBefore / 2) / sizeBefore;
    return u", saved %1 (%2 %)"_s.arg(formatSize(saved), AppLocale::getTextLocale().toString(percent));
}

// Several programs name their profiles alike ("Default"): the heading says whose.
QString Optimizer::getHeading(const BrowserProfile& profile)
{
    if (profile.browser == nullptr)
        return u"Optimizing %1"_s.arg(profile.getDisplayName());
    return u"Optimizing %1: %2"_s.arg(profile.browser->getName(), profile.getDisplayName());
}

/// One job: its files in report order, the sizes before, and how far the report is out.
struct Optimizer::Job
{
    std::vector<BrowserProfile*> profiles;
    /// The files of profile p are files[firstFile[p]] to files[firstFile[p + 1] - 1].
    std::vector<qsizetype> firstFile;
    std::vector<CompactionQueue::File> files;
    /// Of each file, what a VACUUM would win, read before anything is touched.
    std::vector<DatabaseEstimate> estimates;
    /// The index in profiles of each file's profile.
    std::vector<std::size_t> profileOfFile;
    /// Each profile's part of the report, made once its line is out: the
    /// profile line and the total count the same sizes, measured once.
    std::vector<std::optional<JobReport::Profile>> profileReports;
    /// One at a time, a file's line comes as it starts; else when it has ended.
    bool showStartedFiles = true;

    // The report's cursor: the profile, its file, and what of them is out.
    std::size_t profile = 0;
    qsizetype file = 0;
    bool headerShown = false;
    bool fileLineShown = false;

    qsizetype fileCountOf(std::size_t p) const { return firstFile.at(p + 1) - firstFile.at(p); }
    qint64 sizeToCompact() const
    {
        qint64 size = 0;
        for (const auto& file : files)
            size += file.leftAlone ? 0 : file.size;
        return size;
    }
};

namespace {

/// Ended with a result: compacted, or reported why not.
bool checkHasEnded(const CompactionQueue& queue, qsizetype index)
{
    return queue.isDone(index)
        && queue.getResult(index).type != SqliteDatabase::VacuumResult::Interrupted;
}

} // namespace

void Optimizer::setLockEndsOwnerOnly(bool ownerOnly)
{
    lockEndsOwnerOnly = ownerOnly;
}

void Optimizer::setJobCount(int count)
{
    jobCount = std::max(0, count);
}

int Optimizer::getDefaultJobCount(const std::vector<BrowserProfile*>& profiles)
{
    for (auto* const profile : profiles) {
        if (!profile->getDatabaseFiles().isEmpty() && StorageDevice::checkIsRotational(profile->path))
            return 1;
    }
    return std::clamp(QThread::idealThreadCount(), 1, 4);
}

void Optimizer::setMinimumGain(const MinimumGain& gain)
{
    if (!running)
        minimumGain = gain;
}

std::vector<BrowserProfile*> Optimizer::withoutRepeatedFolders(const std::vector<BrowserProfile*>& profiles)
{
    std::set<CompactionQueue::Identity> folders;
    std::vector<BrowserProfile*> kept;
    for (qsizetype i = 0; i < qsizetype(profiles.size()); ++i) {
        // A folder that cannot be looked at has an identity of its own: it is
        // no repetition, and is reported where it stands.
        if (folders.insert(CompactionQueue::identityOf(profiles.at(i)->path, i)).second)
            kept.push_back(profiles.at(i));
    }
    return kept;
}

Optimizer::Job Optimizer::makeJob(const std::vector<BrowserProfile*>& profiles, const MinimumGain& gain)
{
    Job job;
    job.profiles = profiles;
    job.profileReports.resize(profiles.size());
    for (std::size_t p = 0; p < profiles.size(); ++p) {
        BrowserProfile* const profile = profiles.at(p);
        job.firstFile.push_back(qsizetype(job.files.size()));
        for (const auto& file : profile->getDatabaseFiles()) {
            const auto& estimate = job.estimates.emplace_back(
                DatabaseEstimate::estimate(file, profile->family, profile->getOwnerName()));
            job.files.push_back({file, SqliteDatabase::getDatabaseSize(file), gain.checkIsAlreadyCompact(estimate), profile->path});
            job.profileOfFile.push_back(p);
        }
    }
    job.firstFile.push_back(qsizetype(job.files.size()));
    return job;
}

void Optimizer::waitForReaders(const QList<QFuture<void>>& readers) const
{
    // Without its place in the pool, where the readers may still be queued.
    QThreadPool::globalInstance()->releaseThread();
    for (const QFuture<void>& reader : readers) {
        while (!reader.isFinished() && !stopRequested)
            QThread::msleep(readerPollMs);
    }
    QThreadPool::globalInstance()->reserveThread();
}

void Optimizer::run(std::vector<BrowserProfile*> profiles, const QList<QFuture<void>>& readersFirst)
{
    QElapsedTimer timer;
    timer.start();
    waitForReaders(readersFirst);

    profiles = withoutRepeatedFolders(profiles);
    Job job = makeJob(profiles, minimumGain);
    const int jobs = jobCount > 0 ? int(jobCount) : getDefaultJobCount(profiles);
    job.showStartedFiles = jobs == 1;

    Q_EMIT logLine(u"Starting optimization"_s, true);
    // Files left alone take no time: the bar covers the others.
    const qint64 totalKb = job.sizeToCompact() / 1024;
    progressScale = progressScaleFor(totalKb);
    Q_EMIT progressRangeChanged(scaledProgress(totalKb, progressScale));

    bool completed = false;
    {
        CompactionQueue queue(job.files, jobs, &stopRequested, &connections);
        completed = compactFiles(job, queue);
        report = makeReport(job, queue);
    }
    report.cancelled = bool(cancelRequested);
    report.fatalError = lockFound;
    report.lockedPrograms = lockedPrograms;
    if (cancelRequested)
        return endCancelled(lockFound);
    if (!completed) {
        Q_EMIT logLine(u"Operation not completed"_s, true);
        return end(false, true);
    }

    reportTotal();
    Q_EMIT logLine(u"Completed in %1 seconds"_s.arg(timer.elapsed() / 1000.0, 0, 'f', 2), true);
    end(false, false);
}

bool Optimizer::compactFiles(Job& job, CompactionQueue& queue)
{
    while (!stopRequested) {
        for (const qsizetype index : queue.startMore())
            setFileRunning(job, index, true);
        if (reportEndedFiles(job, queue, false))
            return true;
        const int index = queue.waitForNextWithin(progressInterval);
        if (index == CompactionQueue::noneEnded) {
            reportProgress(job, queue, false);
            continue;
        }
        if (index < 0)
            break;
        handleEndedFile(job, queue, index);
    }
    // Stopped: what still runs is interrupted, or ends with its result.
    for (int index = queue.waitForNext(); index >= 0; index = queue.waitForNext())
        handleEndedFile(job, queue, index);
    reportEndedFiles(job, queue, true);
    return false;
}

void Optimizer::setFileRunning(const Job& job, qsizetype index, bool isRunning)
{
    const QString name = QFileInfo(job.files.at(index).path).fileName();
    const std::lock_guard lock(runningFilesMutex);
    if (isRunning)
        runningFiles.append(name);
    else
        runningFiles.removeOne(name);
}

QStringList Optimizer::getRunningFiles() const
{
    const std::lock_guard lock(runningFilesMutex);
    return runningFiles;
}

void Optimizer::handleEndedFile(const Job& job, CompactionQueue& queue, int index)
{
    setFileRunning(job, index, false);
    const auto& result = queue.getResult(index);
    if (result.type == SqliteDatabase::VacuumResult::Interrupted)
        return; // no progress step: the file was left as it was
    progressKb += job.files.at(index).size / 1024;
    reportProgress(job, queue, true);
    // The owner still holds its files: the rest would fail alike.
    if (result.checkIsFatal() && lockEndsOwnerOnly) {
        dropFilesOfOwner(job, queue, index);
    } else if (result.checkIsFatal()) {
        lockFound = true;
        stopRequested = true;
    }
}

void Optimizer::reportProgress(const Job& job, const CompactionQueue& queue, bool always)
{
    qint64 kb = progressKb;
    for (qsizetype index = 0; index < qsizetype(job.files.size()); ++index) {
        if (queue.isRunning(index))
            kb += runningFileKb(job.files.at(index).size,
                                expectedWrites(job.files.at(index).size, job.estimates.at(index)),
                                queue.getWrittenBytes(index));
    }
    // A file that ends replaces its estimate by its whole size, which is never less.
    const int value = std::max(shownProgress, scaledProgress(kb, progressScale));
    if (value == shownProgress && !always)
        return;
    shownProgress = value;
    Q_EMIT progressChanged(value);
}

void Optimizer::dropFilesOfOwner(const Job& job, CompactionQueue& queue, int index)
{
    const QString owner = job.profiles.at(job.profileOfFile.at(index))->getOwnerName();
    if (!lockedPrograms.contains(owner))
        lockedPrograms.append(owner);
    queue.dropWaiting([&job, &owner](qsizetype file) {
        return job.profiles.at(job.profileOfFile.at(file))->getOwnerName() == owner;
    });
}

JobReport::Profile Optimizer::makeProfileReport(const Job& job, const CompactionQueue& queue, std::size_t p)
{
    using Result = JobReport::FileResult;
    // Ok even after a cancel request: VACUUM's copy-back does not look at
    // the flag, so the file is compacted and counts as such.
    static const std::map<SqliteDatabase::VacuumResult::Type, Result> results{
        {SqliteDatabase::VacuumResult::Ok, Result::Compacted},
        {SqliteDatabase::VacuumResult::Interrupted, Result::Interrupted},
        {SqliteDatabase::VacuumResult::Locked, Result::Locked},
        {SqliteDatabase::VacuumResult::NotADatabase, Result::NotADatabase},
        {SqliteDatabase::VacuumResult::CannotOpen, Result::CannotOpen},
        {SqliteDatabase::VacuumResult::Failed, Result::Failed},
        {SqliteDatabase::VacuumResult::Damaged, Result::Damaged},
    };
    BrowserProfile* const profile = job.profiles.at(p);
    JobReport::Profile entry;
    entry.profile = profile;
    for (qsizetype index = job.firstFile.at(p); index < job.firstFile.at(p + 1); ++index) {
        const CompactionQueue::File& file = job.files.at(index);
        JobReport::File& outcome = entry.files.emplace_back();
        outcome.path = file.path;
        outcome.sizeBefore = file.size;
        outcome.sizeAfter = SqliteDatabase::getDatabaseSize(file.path);
        if (file.leftAlone) {
            outcome.result = Result::AlreadyCompact;
        } else if (queue.isDone(index)) {
            const auto& result = queue.getResult(index);
            outcome.result = results.at(result.type);
            outcome.message = getResultLine(result, profile->getOwnerName());
        }
        const DatabaseEstimate& estimate = job.estimates.at(index);
        if (estimate.isValid()) {
            outcome.unusedShare = estimate.getUnusedShare();
            outcome.outOfOrderShare = estimate.getOutOfOrderShare();
            outcome.preallocated = estimate.getPreallocated();
        }
    }
    for (const QString& name : profile->getUnreachableFiles())
        entry.files.push_back({profile->path + u'/' + name, 0, 0, Result::Unreachable, getUnreachableLine(name)});
    return entry;
}

JobReport Optimizer::makeReport(const Job& job, const CompactionQueue& queue)
{
    JobReport report;
    for (std::size_t p = 0; p < job.profiles.size(); ++p) {
        // A profile whose line is out keeps the sizes that line showed.
        const auto& reported = job.profileReports.at(p);
        report.profiles.push_back(reported ? *reported : makeProfileReport(job, queue, p));
    }
    return report;
}

bool Optimizer::reportEndedFiles(Job& job, const CompactionQueue& queue, bool stopped)
{
    for (; job.profile < job.profiles.size(); ++job.profile, job.file = 0, job.headerShown = false) {
        const qsizetype first = job.firstFile.at(job.profile);
        const qsizetype count = job.fileCountOf(job.profile);
        if (!job.headerShown) {
            if (!stopped && stopRequested)
                return false;
            // After a stop, only a profile with something to list shows up;
            // so does one whose files were all left to the program that holds
            // them, where names that could not be opened count as such.
            bool allDropped = count > 0;
            for (qsizetype f = 0; f < count && allDropped; ++f)
                allDropped = queue.isDropped(first + f);
            if (stopped || allDropped) {
                bool listed = !stopped && !job.profiles.at(job.profile)->getUnreachableFiles().isEmpty();
                for (qsizetype f = job.file; f < count && !listed; ++f)
                    listed = checkHasEnded(queue, first + f);
                if (!listed)
                    continue;
            }
            reportProfileHeader(job);
            job.headerShown = true;
        }
        for (; job.file < count; ++job.file, job.fileLineShown = false) {
            const qsizetype index = first + job.file;
            // Left alone because its program held a lock: nothing to list.
            if ((stopped || queue.isDropped(index)) && !checkHasEnded(queue, index))
                continue;
            if (!job.fileLineShown) {
                const bool ready = queue.isDone(index) || (job.showStartedFiles && queue.isStarted(index));
                if (!stopped && (!ready || stopRequested))
                    return false;
                if (!queue.isLeftAlone(index))
                    Q_EMIT logLine(u"%1..."_s.arg(job.profiles.at(job.profile)->getDatabaseName(job.files.at(index).path)), false);
                job.fileLineShown = true;
            }
            if (!checkHasEnded(queue, index))
                return false;
            if (queue.isLeftAlone(index)) {
                reportEstimate(job, index);
                continue;
            }
            reportResult(queue.getResult(index), job.profiles.at(job.profile)->getOwnerName());
            if (queue.getResult(index).type == SqliteDatabase::VacuumResult::Ok)
                reportEstimate(job, index);
        }
        if (!stopped)
            reportProfileEnd(job, queue);
    }
    return true;
}

void Optimizer::reportProfileHeader(const Job& job)
{
    BrowserProfile* const profile = job.profiles.at(job.profile);
    Q_EMIT logLine(getHeading(*profile), true);
    Q_EMIT logLine(u"Path: %1"_s.arg(QDir::toNativeSeparators(profile->path)), false);
    if (job.fileCountOf(job.profile) == 0 && profile->getUnreachableFiles().isEmpty())
        Q_EMIT logLine(u"No databases found in this profile"_s, false);
}

void Optimizer::reportProfileEnd(Job& job, const CompactionQueue& queue)
{
    BrowserProfile* const profile = job.profiles.at(job.profile);
    // Never silently: these could not be compacted.
    for (const auto& name : profile->getUnreachableFiles()) {
        Q_EMIT logLine(u"%1..."_s.arg(name), false);
        Q_EMIT logLine(getUnreachableLine(name), false);
    }
    // What the bounds of the listing left out was never looked at: not a failure, but said.
    if (const QString& warning = profile->getListingWarning(); !warning.isEmpty())
        Q_EMIT logLine(warning, false);
    const JobReport::Profile& entry =
        job.profileReports.at(job.profile).emplace(makeProfileReport(job, queue, job.profile));
    if (job.profiles.size() > 1)
        Q_EMIT logLine(CompactionTally::of(entry).getProfileLine(), false);
}

void Optimizer::reportEstimate(const Job& job, qsizetype index)
{
    const DatabaseEstimate& estimate = job.estimates.at(index);
    const QString name = job.profiles.at(job.profileOfFile.at(index))->getDatabaseName(job.files.at(index).path);
    const QString preallocated = estimate.getPreallocated() > 0
        ? u"%1 preallocated, regrown by %2"_s.arg(formatSize(estimate.getPreallocated()),
                                                  estimate.getPreallocatingProgram())
        : QString();
    if (job.files.at(index).leftAlone)
        Q_EMIT logLine(preallocated.isEmpty() ? u"%1... already compact"_s.arg(name)
                                              : u"%1... already compact, %2"_s.arg(name, preallocated),
                       false);
    else if (!preallocated.isEmpty())
        Q_EMIT logLine(u"Note: %1, not counted as won"_s.arg(preallocated), false);
}

void Optimizer::reportResult(const SqliteDatabase::VacuumResult& result, const QString& ownerName)
{
    const QString line = getResultLine(result, ownerName);
    if (!line.isEmpty())
        Q_EMIT logLine(line, false);
}

QString Optimizer::getResultLine(const SqliteDatabase::VacuumResult& result, const QString& ownerName)
{
    switch (result.type) {
    case SqliteDatabase::VacuumResult::Locked:
        return u"Error: the file is locked, %1 seems to be still running"_s.arg(ownerName);
    case SqliteDatabase::VacuumResult::NotADatabase:
        return u"Warning: the file is encrypted or not a valid database"_s;
    case SqliteDatabase::VacuumResult::Damaged:
        return u"Warning: the database is damaged and was left as it is"_s;
    case SqliteDatabase::VacuumResult::CannotOpen:
    case SqliteDatabase::VacuumResult::Failed:
        return u"Error: %1"_s.arg(result.message);
    case SqliteDatabase::VacuumResult::Ok:
    case SqliteDatabase::VacuumResult::Interrupted:
        break;
    }
    return {};
}

void Optimizer::reportTotal()
{
    totalLine = CompactionTally::of(report).getTotalLine();
    Q_EMIT logLine(totalLine, false);
}

void Optimizer::endCancelled(bool fatalError)
{
    // Only what ended counts: the profiles never reached kept their sizes.
    reportTotal();
    Q_EMIT logLine(u"Operation terminated"_s, true);
    end(true, fatalError);
}

void Optimizer::end(bool cancelled, bool fatalError)
{
    // Cleared first, so that a receiver of finished() may start the next job at once.
    running = false;
    Q_EMIT finished(cancelled, fatalError);
}
