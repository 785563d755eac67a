#pragma once

#include <QString>
#include <QStringList>

#include <vector>

class BrowserProfile;

/// What one compaction job did, file by file: the structured side of its log,
/// for readers that must not parse the text (the JSON output, the record of
/// the last background run).
struct JobReport
{
    enum class FileResult {
        Compacted,
        Locked,
        NotADatabase,
        Damaged,
        CannotOpen,
        Failed,
        /// Stopped by a cancel; the file is as it was.
        Interrupted,
        /// Never reached: the job stopped first, or its program held a lock.
        NotStarted,
        /// Its name is not valid UTF-8, so it could not be opened.
        Unreachable,
        /// Too little to win: left as it was.
        AlreadyCompact,
    };

    struct File
    {
        QString path;
        qint64 sizeBefore = 0;
        qint64 sizeAfter = 0;
        FileResult result = FileResult::NotStarted;
        /// The warning or error line of the log, empty when there was none.
        QString message;
        /// From the estimate read before the job, -1 when the file had none:
        /// unused bytes inside its pages and leaves out of key order, 0 to 1.
        double unusedShare = -1;
        double outOfOrderShare = -1;
        /// Bytes the owner grows back at once; never counted as won.
        qint64 preallocated = 0;
    };

    struct Profile
    {
        const BrowserProfile* profile = nullptr;
        std::vector<File> files;
    };

    std::vector<Profile> profiles;
    /// Programs found holding a lock during the job, in the order they were found.
    QStringList lockedPrograms;
    bool cancelled = false;
    bool fatalError = false;

    /// The file is there, or its name is, and it should have been compacted:
    /// the run did not do all it should.
    static bool checkIsFailure(FileResult result)
    {
        return result == FileResult::Failed || result == FileResult::CannotOpen || result == FileResult::Damaged
            || result == FileResult::Unreachable;
    }

    /// Files that ended with this result, over all profiles.
    int countFiles(FileResult result) const
    {
        return countFilesWhere([result](FileResult each) { return each == result; });
    }
    /// The databases that could not be compacted: what makes a run end with 2.
    int countFailures() const { return countFilesWhere(&checkIsFailure); }
    int countAllFiles() const
    {
        return countFilesWhere([](FileResult) { return true; });
    }

private:
    template<typename Predicate>
    int countFilesWhere(Predicate accepts) const
    {
        int count = 0;
        for (const auto& profile : profiles) {
            for (const auto& file : profile.files)
                count += accepts(file.result) ? 1 : 0;
        }
        return count;
    }
};
