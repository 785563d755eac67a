#pragma once

#include "app/JobReport.h"

#include <QString>

/// What a profile line or the total line of a run sums up, and the one place
/// that words those lines: a count says only what was compacted.
struct CompactionTally
{
    /// Databases of the profile or the job, those Qt cannot name included.
    qsizetype files = 0;
    /// Files whose VACUUM ended well.
    qsizetype compacted = 0;
    /// Files a stop left untouched: not started, or interrupted.
    qsizetype leftAlone = 0;
    qint64 sizeNow = 0;
    qint64 sizeBefore = 0;
    /// Files with too little to win, left as they were on purpose.
    qsizetype alreadyCompact = 0;

    /// The one rule of the profile lines and the total line: what ended counts
    /// with its sizes, a compacted file's preallocated part as not won; what a
    /// stop or a lock left alone counts only as a file left as it was.
    static CompactionTally of(const JobReport::Profile& profile);
    /// The sum of the profiles' tallies.
    static CompactionTally of(const JobReport& report);

    /// "Optimized 2 files, new size: ... (was ...), saved ... (n %)", or why nothing was.
    QString getProfileLine() const;
    /// "Total: optimized 2 files, new size: ... (was ...)", or why nothing was.
    QString getTotalLine() const;

    /// "1 file", "2 files".
    static QString countOfFiles(qsizetype count);

private:
    /// Databases were there and none of them could be compacted.
    bool checkAllFailed() const;
    QString getSizesPart() const;
    QString getLeftAlonePart() const;
    QString getAlreadyCompactPart() const;
};
