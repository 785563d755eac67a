#include "app/ProfileEstimate.h"

#include "app/Optimizer.h"
#include "browsers/BrowserProfile.h"

#include <QtConcurrent>

using namespace Qt::StringLiterals;

ProfileEstimate ProfileEstimate::of(BrowserProfile& profile, const MinimumGain& gain, bool keepFiles)
{
    ProfileEstimate result;
    result.size = profile.getListedSize();
    for (const QString& path : profile.getDatabaseFiles()) {
        const DatabaseEstimate estimate = DatabaseEstimate::estimate(path, profile.family, profile.getOwnerName());
        ++result.databases;
        if (estimate.isValid()) {
            ++result.estimated;
            result.preallocated += estimate.getPreallocated();
            if (gain.checkIsAlreadyCompact(estimate))
                ++result.alreadyCompact;
            else
                result.win += estimate.getWin();
        }
        if (keepFiles)
            result.files.push_back(estimate);
    }
    return result;
}

std::vector<ProfileEstimate> ProfileEstimate::ofProfiles(const std::vector<BrowserProfile*>& profiles,
                                                         const MinimumGain& gain, bool keepFiles)
{
    // Each estimate waits for a few small reads: many at once keep the disk busy.
    return QtConcurrent::blockingMapped<std::vector<ProfileEstimate>>(
        QThreadPool::globalInstance(), profiles,
        [&gain, keepFiles](BrowserProfile* profile) { return of(*profile, gain, keepFiles); });
}

void ProfileEstimate::add(const ProfileEstimate& other)
{
    databases += other.databases;
    size += other.size;
    win += other.win;
    preallocated += other.preallocated;
    alreadyCompact += other.alreadyCompact;
    estimated += other.estimated;
}

QString ProfileEstimate::formatWinPart() const
{
    if (estimated == 0)
        return {};
    QString text = u", about %1 to win"_s.arg(Optimizer::formatSize(win));
    if (alreadyCompact > 0)
        text += u", %1 already compact"_s.arg(alreadyCompact);
    return text;
}
