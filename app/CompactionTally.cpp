/*
 * Folds the file results of a job into counts and byte sums, then words them as one line. A report
 * is tallied by tallying each profile and adding up the fields, so the total follows the same
 * rules as the profile lines. Both lines test for complete failure first, then join the same
 * optional parts, each of which brings its own leading comma or is empty.
 */
#include "app/CompactionTally.h"

#include "app/Optimizer.h"

using namespace Qt::StringLiterals;

CompactionTally CompactionTally::of(const JobReport::Profile& profile)
{
    using Result = JobReport::FileResult;
    CompactionTally tally;
    for (const auto& file : profile.files) {
        ++tally.files;
        // Skipped before either size is added, so that the old and new sums cover the same files.
        if (file.result == Result::Interrupted || file.result == Result::NotStarted) {
            ++tally.leftAlone;
            continue;
        }
        // With 10 MiB before, 3 MiB after and 2 MiB preallocated, sizeNow grows by 5 MiB, so 5 MiB
        // show as won, not 7.
        if (file.result == Result::Compacted) {
            ++tally.compacted;
            // Grown back by its program at once: never counted as won.
            tally.sizeNow += file.preallocated;
        }
        if (file.result == Result::AlreadyCompact)
            ++tally.alreadyCompact;
        // Failed files get here too: they raise no counter but files, yet their sizes are in both
        // sums.
        tally.sizeNow += file.sizeAfter;
        tally.sizeBefore += file.sizeBefore;
    }
    return tally;
}

CompactionTally CompactionTally::of(const JobReport& report)
{
    CompactionTally total;
    for (const auto& profile : report.profiles) {
        // A field added to the tally must be summed here as well, or it stays zero in the total.
        const CompactionTally tally = of(profile);
        total.files += tally.files;
        total.compacted += tally.compacted;
        total.leftAlone += tally.leftAlone;
        total.sizeNow += tally.sizeNow;
        total.sizeBefore += tally.sizeBefore;
        total.alreadyCompact += tally.alreadyCompact;
    }
    return total;
}

QString CompactionTally::countOfFiles(qsizetype count)
{
    return (count == 1 ? u"%1 file"_s : u"%1 files"_s).arg(count);
}

bool CompactionTally::checkAllFailed() const
{
    // Failures show only as the absence of every other outcome. Without files this is false, and
    // the profile line says "Optimized 0 files".
    return files > 0 && compacted == 0 && leftAlone == 0 && alreadyCompact == 0;
}

QString CompactionTally::getSizesPart() const
{
    return u", new size: %1 (was %2)"_s.arg(Optimizer::formatSize(sizeNow), Optimizer::formatSize(sizeBefore))
           + Optimizer::formatSaving(sizeNow, sizeBefore);
}

QString CompactionTally::getLeftAlonePart() const
{
    if (leftAlone == 0)
        return {};
    return (leftAlone == 1 ? u", %1 left as it was"_s : u", %1 left as they were"_s).arg(countOfFiles(leftAlone));
}

QString CompactionTally::getAlreadyCompactPart() const
{
    return alreadyCompact > 0 ? u", %1 already compact"_s.arg(alreadyCompact) : QString();
}

QString CompactionTally::getProfileLine() const
{
    if (checkAllFailed())
        return files == 1 ? u"Not optimized: its one file could not be compacted"_s
                          : u"Not optimized: none of its %1 files could be compacted"_s.arg(files);
    return u"Optimized "_s + countOfFiles(compacted) + getAlreadyCompactPart() + getLeftAlonePart()
        + getSizesPart();
}

QString CompactionTally::getTotalLine() const
{
    if (checkAllFailed())
        return files == 1 ? u"Total: not optimized, the one file could not be compacted"_s
                          : u"Total: not optimized, none of the %1 files could be compacted"_s.arg(files);
    // Stopped before anything was compacted: sizes of nothing would say nothing.
    if (compacted == 0 && leftAlone > 0)
        return u"Total: no files optimized"_s + getAlreadyCompactPart() + getLeftAlonePart();
    return u"Total: optimized "_s + countOfFiles(compacted) + getAlreadyCompactPart() + getLeftAlonePart()
        + getSizesPart();
}
