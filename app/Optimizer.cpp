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
            return endCancelled(true);
        if (!completed) {
            Q_EMIT logLine(u"Operation not completed"_s, true);
            return end(false, true);
        }
        if (cancelled)
            return endCancelled(false);
        if (profiles.size() > 1)
            Q_EMIT logLine(sizesLine(u"Optimized %1 files, new size: %2 (was %3)"_s,
                                     profile->getDatabaseFiles().size(), profile->getTotalSize(),
                                     profileSizeBefore),
                           false);
    }
    if (cancelRequested)
        return endCancelled(false);

    qint64 sizeAfter = 0;
    for (auto* const profile : profiles)
        sizeAfter += profile->getTotalSize();
    Q_EMIT logLine(sizesLine(u"Total: optimized %1 files, new size: %2 (was %3)"_s, fileCount,
                             sizeAfter, sizeBefore),
                   false);
    Q_EMIT logLine(u"Completed in %1 seconds"_s.arg(timer.elapsed() / 1000.0, 0, 'f', 2), true);
    end(false, false);
}

bool Optimizer::optimizeProfile(BrowserProfile* profile)
{
    Q_EMIT logLine(u"Optimizing %1"_s.arg(profile->getDisplayName()), true);
    Q_EMIT logLine(u"Path: %1"_s.arg(QDir::toNativeSeparators(profile->path)), false);

    const QStringList files = profile->getDatabaseFiles();
    if (files.isEmpty()) {
        Q_EMIT logLine(u"No databases found in this profile"_s, false);
        return true;
    }
    for (const auto& file : files) {
        if (cancelRequested)
            return true;
        const QFileInfo info(file);
        const qint64 fileSize = info.size();
        Q_EMIT logLine(u"%1..."_s.arg(info.fileName()), false);

        const auto result = SqliteDatabase::vacuum(file, &cancelRequested);
        switch (result.type) {
        case SqliteDatabase::VacuumResult::Interrupted:
            return true; // no progress step: the file was left as it was
        case SqliteDatabase::VacuumResult::Locked:
        case SqliteDatabase::VacuumResult::CannotOpen:
            Q_EMIT logLine(u"Error: the file is locked, %1 seems to be still running"_s.arg(
                               profile->getOwnerName()),
                           false);
            break;
        case SqliteDatabase::VacuumResult::NotADatabase:
            Q_EMIT logLine(u"Warning: the file is encrypted or not a valid database"_s, false);
            break;
        case SqliteDatabase::VacuumResult::Failed:
            Q_EMIT logLine(u"Error: %1"_s.arg(result.message), false);
            break;
        case SqliteDatabase::VacuumResult::Ok:
            break;
        }

        progressKb += fileSize / 1024;
        Q_EMIT progressChanged(scaledProgress(progressKb, progressScale));
        // The owner still holds its files: the rest of the profile would fail alike.
        if (result.checkIsFatal())
            return false;
    }
    return true;
}

void Optimizer::endCancelled(bool fatalError)
{
    Q_EMIT logLine(u"Operation terminated"_s, true);
    end(true, fatalError);
}

void Optimizer::end(bool cancelled, bool fatalError)
{
    // Cleared first, so that a receiver of finished() may start the next job at once.
    running = false;
    Q_EMIT finished(cancelled, fatalError);
}
