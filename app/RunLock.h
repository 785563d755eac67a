#pragma once

#include <QString>

/// Trimbo's own lock while it compacts, so that two copies of this user never
/// work on the same files at once: an advisory lock on a file in the user's
/// runtime folder, else beside the settings. Held until the object goes (the
/// system drops it when the process ends, however it ends).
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

    /// Takes the lock without waiting. The settings folder holds the file when
    /// the user has no runtime folder.
    Result tryAcquire(const QString& settingsFolder);
    void release();

    /// The lock file: in $XDG_RUNTIME_DIR when it names a folder; else in the
    /// user's own folder below systemRuntimeRoot (/run/user/<uid>), which a
    /// run started without the variable (by cron) shares with the session's;
    /// else in the settings folder.
    static QString getLockFilePath(const QString& settingsFolder,
                                   const QString& systemRuntimeRoot = QStringLiteral("/run/user"));

private:
    /// root/<uid> when it is a folder (not a link) of this user that no one
    /// else may write to, else empty.
    static QString findUserRuntimeFolder(const QString& root);

    int fd = -1;
};
