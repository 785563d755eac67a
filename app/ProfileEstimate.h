#pragma once

#include "app/DatabaseEstimate.h"
#include "app/MinimumGain.h"

#include <QString>

#include <vector>

class BrowserProfile;

/// What compacting a profile would win, summed from the estimates of its
/// databases: what /list, the profiles tree and their totals show.
struct ProfileEstimate
{
    int databases = 0;
    /// The databases' bytes, each with its -wal file, as the profile's Size shows them.
    qint64 size = 0;
    /// Won by the databases a run would compact; those left alone win nothing.
    qint64 win = 0;
    qint64 preallocated = 0;
    int alreadyCompact = 0;
    /// Databases that could be estimated.
    int estimated = 0;
    /// Each database's estimate, in the order of getDatabaseFiles(), when asked for.
    std::vector<DatabaseEstimate> files;

    /// Estimates every database of the profile; reads only the files themselves,
    /// and those the listing estimated not again.
    static ProfileEstimate of(BrowserProfile& profile, const MinimumGain& gain, bool keepFiles = false);
    /// The same from plain data, for a worker that must not touch the profile.
    static ProfileEstimate ofFiles(const QStringList& paths, const QString& family, const QString& ownerName,
                                   const MinimumGain& gain, bool keepFiles = false);
    /// The estimates of several profiles, side by side on the global thread pool.
    static std::vector<ProfileEstimate> ofProfiles(const std::vector<BrowserProfile*>& profiles,
                                                   const MinimumGain& gain, bool keepFiles = false);
    /// An estimate made with keepFiles counted anew under another gain, from
    /// the files' estimates it keeps: no file is read, the size stays.
    static ProfileEstimate recount(const ProfileEstimate& estimate, const MinimumGain& gain);

    void add(const ProfileEstimate& other);
    /// One line per database of the profile, named by its path below the
    /// profile folder: "History: unused 14 %, out of order 99 %".
    QStringList formatShares(BrowserProfile& profile) const;
    /// ", about 19.8 MB to win, 2 already compact"; empty when nothing could be estimated.
    QString formatWinPart() const;

private:
    /// Adds one database's estimate.
    void count(const DatabaseEstimate& estimate, const MinimumGain& gain, bool keepFiles);
};
