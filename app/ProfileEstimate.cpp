/*
 * Sums the estimates of single databases into a profile's totals and turns them into text. of(),
 * ofFiles() and recount() feed count() one database at a time and set size themselves; add()
 * merges finished totals. The estimates of single files stay only on request, and recount() and
 * formatShares() depend on them.
 */
#include "app/ProfileEstimate.h"

#include "app/Optimizer.h"
#include "app/SqliteDatabase.h"
#include "browsers/BrowserProfile.h"

#include <QtConcurrent>

using namespace Qt::StringLiterals;

ProfileEstimate ProfileEstimate::of(BrowserProfile& profile, const MinimumGain& gain, bool keepFiles)
{
    ProfileEstimate result;
    for (const QString& path : profile.getDatabaseFiles()) {
        // The listing estimated what it opened; a file listed without its estimate is read here.
        const DatabaseEstimate* listed = profile.getListedEstimate(path);
        result.count(listed ? *listed : DatabaseEstimate::estimate(path, profile.family, profile.getOwnerName()),
                     gain, keepFiles);
    }
    result.size = profile.getListedSize();
    return result;
}

ProfileEstimate ProfileEstimate::ofFiles(const QStringList& paths, const QString& family, const QString& ownerName,
                                         const MinimumGain& gain, bool keepFiles)
{
    ProfileEstimate result;
    for (const QString& path : paths) {
        result.count(DatabaseEstimate::estimate(path, family, ownerName), gain, keepFiles);
        // Measured as the profile's Size column measures it: a file without an
        // estimate counts too, and so does each -wal.
        result.size += SqliteDatabase::getDatabaseSize(path);
    }
    return result;
}

void ProfileEstimate::count(const DatabaseEstimate& estimate, const MinimumGain& gain, bool keepFiles)
{
    ++databases;
    // An estimate that is not valid raises databases alone. Three files, one without an estimate,
    // one already compact and one with 5 MB to win, give databases 3, estimated 2, alreadyCompact
    // 1 and win 5 MB.
    if (estimate.isValid()) {
        ++estimated;
        preallocated += estimate.getPreallocated();
        if (gain.checkIsAlreadyCompact(estimate))
            ++alreadyCompact;
        else
            win += estimate.getWin();
    }
    // Kept even when not valid, so that positions in files match those of the paths.
    if (keepFiles)
        files.push_back(estimate);
}

// Blocks until every profile is done, so the lambda may hold gain by reference; the results keep
// the order of profiles, whichever finishes first.
std::vector<ProfileEstimate> ProfileEstimate::ofProfiles(const std::vector<BrowserProfile*>& profiles,
                                                         const MinimumGain& gain, bool keepFiles)
{
    // Each estimate waits for a few small reads: many at once keep the disk busy.
    return QtConcurrent::blockingMapped<std::vector<ProfileEstimate>>(
        QThreadPool::globalInstance(), profiles,
        [&gain, keepFiles](BrowserProfile* profile) { return of(*profile, gain, keepFiles); });
}

// Made without keepFiles, an estimate has no files to count: everything but the size would come
// back as zero.
ProfileEstimate ProfileEstimate::recount(const ProfileEstimate& estimate, const MinimumGain& gain)
{
    ProfileEstimate result;
    for (const DatabaseEstimate& file : estimate.files)
        result.count(file, gain, true);
    result.size = estimate.size;
    return result;
}

// Leaves files alone, so a sum over profiles cannot be recounted; recount each profile, then add.
void ProfileEstimate::add(const ProfileEstimate& other)
{
    databases += other.databases;
    size += other.size;
    win += other.win;
    preallocated += other.preallocated;
    alreadyCompact += other.alreadyCompact;
    estimated += other.estimated;
}

QStringList ProfileEstimate::formatShares(BrowserProfile& profile) const
{
    const QStringList& paths = profile.getDatabaseFiles();
    QStringList lines;
    // Estimates and paths are paired by position, up to the end of the shorter list.
    for (std::size_t i = 0; i < files.size() && i < std::size_t(paths.size()); ++i) {
        const DatabaseEstimate& estimate = files.at(i);
        // By the path below the profile: site storage holds many a "data.sqlite".
        QString line = profile.getDatabaseName(paths.at(qsizetype(i))) + u": "_s
            + (estimate.isValid() ? estimate.formatShares() : u"no estimate"_s);
        if (estimate.getPreallocated() > 0)
            line += u", %1 preallocated, regrown by %2"_s.arg(Optimizer::formatSize(estimate.getPreallocated()),
                                                              estimate.getPreallocatingProgram());
        lines << line;
    }
    return lines;
}

QString ProfileEstimate::formatWinPart() const
{
    // Differs from a win of zero, which still gives a text.
    if (estimated == 0)
        return {};
    QString text = u", about %1 to win"_s.arg(Optimizer::formatSize(win));
    if (alreadyCompact > 0)
        text += u", %1 already compact"_s.arg(alreadyCompact);
    return text;
}
