#pragma once

#include <QString>
#include <QStringList>

#include <vector>

struct stat;

/// Trimbo's own lock while it compacts, so that two copies of this user never
/// work on the same files at once: advisory locks on a file in the user's
/// runtime folder, when there is one, and on one beside the settings. Held
/// until the object goes (the system drops them when the process ends, however
/// it ends).
class RunLock
{
public:
    enum class Result {
        Acquired,
        /// Another Trimbo compacts now.
        HeldByAnother,
        /// No lock file could be made (a read-only folder): Trimbo runs unguarded.
        Unavailable,
    };

    RunLock() = default;
    ~RunLock();

    RunLock(const RunLock&) = delete;
    RunLock& operator=(const RunLock&) = delete;

    /// Takes the locks of getLockFilePaths() without waiting, in that order;
    /// the second only where its file is already there. Acquired when at
    /// least one of them is held.
    Result tryAcquire(const QString& settingsFolder,
                      const QString& systemRuntimeRoot = QStringLiteral("/run/user"));
    void release();

    /// The first lock file: in $XDG_RUNTIME_DIR when it names a folder; else
    /// in the user's own folder below systemRuntimeRoot (/run/user/<uid>),
    /// which a run started without the variable (by cron) shares with the
    /// session's; else in the settings folder.
    static QString getLockFilePath(const QString& settingsFolder,
                                   const QString& systemRuntimeRoot = QStringLiteral("/run/user"));
    /// The first lock file, then the settings folder's when that is another:
    /// a run started before the user logged in has no runtime folder, and
    /// still excludes the session's runs, which find the file it made.
    static QStringList getLockFilePaths(const QString& settingsFolder,
                                        const QString& systemRuntimeRoot = QStringLiteral("/run/user"));

private:
    /// root/<uid> when it is a folder (not a link) of this user that no one
    /// else may write to, else empty.
    static QString findUserRuntimeFolder(const QString& root);

    /// Adds the lock on one file to those held; makes the file, and its
    /// folder, only when told to.
    Result lockFile(const QString& path, bool create);
    /// One of the files locked is this one.
    bool checkHoldsFile(const struct stat& file) const;

    std::vector<int> fds;
};
