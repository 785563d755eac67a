#include "app/Optimizer.h"

#include "app/SqliteDatabase.h"
#include "browsers/BrowserProfile.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLocale>
#include <QThreadPool>
#include <QtConcurrent>

#include <algorithm>
#include <limits>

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

/// A line with a file count and two sizes, filled in one pass.
QString sizesLine(const QString& format, qsizetype files, qint64 sizeNow, qint64 sizeBefore)
{
    return format.arg(QString::number(files), Optimizer::formatSize(sizeNow),
                      Optimizer::formatSize(sizeBefore));
}

qint64 totalSizeOf(const std::vector<BrowserProfile*>& profiles)
{
    qint64 size = 0;
    for (auto* const profile : profiles)
        size += profile->getTotalSize();
    return size;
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

void Optimizer::start(const std::vector<BrowserProfile*>& profiles)
{
    if (running.exchange(true))
        return;
    cancelRequested = false;
    progressKb = 0;
    failedCount = 0;
    compactedCount = 0;
    future = QtConcurrent::run(QThreadPool::globalInstance(), &Optimizer::run, this, profiles);
}

void Optimizer::requestCancel()
{
    cancelRequested = true;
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
    return failedCount;
}

QString Optimizer::formatSize(qint64 bytes)
{
    return QLocale().formattedDataSize(bytes, 1, QLocale::DataSizeTraditionalFormat);
}

void Optimizer::run(std::vector<BrowserProfile*> profiles)
{
    QElapsedTimer timer;
    timer.start();

    // Counted before anything is compacted: the sizes shrink as the job goes on.
    qint64 sizeBefore = 0;
    qsizetype fileCount = 0;
    for (auto* const profile : profiles) {
        sizeBefore += profile->getTotalSize();
        fileCount += profile->getDatabaseFiles().size();
    }

    Q_EMIT logLine(u"Starting optimization"_s, true);
    progressScale = progressScaleFor(sizeBefore / 1024);
    Q_EMIT progressRangeChanged(scaledProgress(sizeBefore / 1024, progressScale));

    for (auto* const profile : profiles) {
        if (cancelRequested)
            break;
        const qint64 profileSizeBefore = profile->getTotalSize();
        const bool completed = optimizeProfile(profile);
        const bool cancelled = cancelRequested;
        if (!completed && cancelled)
            return endCancelled(true, profiles, sizeBefore);
        if (!completed) {
            Q_EMIT logLine(u"Operation not completed"_s, true);
            return end(false, true);
        }
        if (cancelled)
            return endCancelled(false, profiles, sizeBefore);
        if (profiles.size() > 1)
            Q_EMIT logLine(sizesLine(u"Optimized %1 files, new size: %2 (was %3)"_s,
                                     profile->getDatabaseFiles().size(), profile->getTotalSize(),
                                     profileSizeBefore),
                           false);
    }
    if (cancelRequested)
        return endCancelled(false, profiles, sizeBefore);

    Q_EMIT logLine(sizesLine(u"Total: optimized %1 files, new size: %2 (was %3)"_s, fileCount,
                             totalSizeOf(profiles), sizeBefore),
                   false);
    Q_EMIT logLine(u"Completed in %1 seconds"_s.arg(timer.elapsed() / 1000.0, 0, 'f', 2), true);
    end(false, false);
}

bool Optimizer::optimizeProfile(BrowserProfile* profile)
{
    Q_EMIT logLine(u"Optimizing %1"_s.arg(profile->getDisplayName()), true);
    Q_EMIT logLine(u"Path: %1"_s.arg(QDir::toNativeSeparators(profile->path)), false);

    const QStringList files = profile->getDatabaseFiles();
    const QStringList unreachable = profile->getUnreachableFiles();
    if (files.isEmpty() && unreachable.isEmpty()) {
        Q_EMIT logLine(u"No databases found in this profile"_s, false);
        return true;
    }
    for (const auto& file : files) {
        if (cancelRequested)
            return true;
        const qint64 fileSize = SqliteDatabase::getDatabaseSize(file);
        Q_EMIT logLine(u"%1..."_s.arg(QFileInfo(file).fileName()), false);

        const auto result = SqliteDatabase::vacuum(file, &cancelRequested);
        if (result.type == SqliteDatabase::VacuumResult::Interrupted)
            return true; // no progress step: the file was left as it was
        reportResult(result, profile->getOwnerName());
        if (result.checkIsFailure())
            ++failedCount;
        // Ok even after a cancel request: VACUUM's copy-back does not look at
        // the flag, so the file is compacted and counts as such.
        if (result.type == SqliteDatabase::VacuumResult::Ok)
            ++compactedCount;

        progressKb += fileSize / 1024;
        Q_EMIT progressChanged(scaledProgress(progressKb, progressScale));
        // The owner still holds its files: the rest of the profile would fail alike.
        if (result.checkIsFatal())
            return false;
    }
    // Never silently: these could not be compacted.
    for (const auto& name : unreachable) {
        Q_EMIT logLine(u"%1..."_s.arg(name), false);
        Q_EMIT logLine(name.endsWith(u'/')
                           ? u"Warning: the folder name is not valid UTF-8, its databases were skipped"_s
                           : u"Warning: the file name is not valid UTF-8, the database was skipped"_s,
                       false);
        ++failedCount;
    }
    return true;
}

void Optimizer::reportResult(const SqliteDatabase::VacuumResult& result, const QString& ownerName)
{
    switch (result.type) {
    case SqliteDatabase::VacuumResult::Locked:
        Q_EMIT logLine(u"Error: the file is locked, %1 seems to be still running"_s.arg(ownerName),
                       false);
        break;
    case SqliteDatabase::VacuumResult::NotADatabase:
        Q_EMIT logLine(u"Warning: the file is encrypted or not a valid database"_s, false);
        break;
    case SqliteDatabase::VacuumResult::Damaged:
        Q_EMIT logLine(u"Warning: the database is damaged and was left as it is"_s, false);
        break;
    case SqliteDatabase::VacuumResult::CannotOpen:
    case SqliteDatabase::VacuumResult::Failed:
        Q_EMIT logLine(u"Error: %1"_s.arg(result.message), false);
        break;
    case SqliteDatabase::VacuumResult::Ok:
    case SqliteDatabase::VacuumResult::Interrupted:
        break;
    }
}

void Optimizer::endCancelled(bool fatalError, const std::vector<BrowserProfile*>& profiles,
                             qint64 sizeBefore)
{
    if (compactedCount > 0)
        Q_EMIT logLine(sizesLine(u"Total: optimized %1 files, new size: %2 (was %3)"_s,
                                 compactedCount, totalSizeOf(profiles), sizeBefore),
                       false);
    Q_EMIT logLine(u"Operation terminated"_s, true);
    end(true, fatalError);
}

void Optimizer::end(bool cancelled, bool fatalError)
{
    // Cleared first, so that a receiver of finished() may start the next job at once.
    running = false;
    Q_EMIT finished(cancelled, fatalError);
}
