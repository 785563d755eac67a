#pragma once

#include <QString>
#include <QStringList>

#include <atomic>
#include <cstdint>

/// Recognising, listing and compacting SQLite database files.
class SqliteDatabase
{
public:
    SqliteDatabase() = delete;

    struct VacuumResult
    {
        enum Type : std::int32_t {
            Ok = 0,
            Interrupted = 1,
            Locked = 2,
            NotADatabase = 3,
            CannotOpen = 4,
            Failed = 5,
        };

        Type type = Failed;
        QString message; ///< SQLite's error text, where there is one

        /// Locked or CannotOpen: the owning program still holds the profile.
        bool checkIsFatal() const { return type == Locked || type == CannotOpen; }
    };

    /// Whether the file is readable and begins with the 16-byte SQLite header.
    static bool checkFileIsDatabase(const QString& path);
    /// Full paths of the databases in the folder, credential stores left out,
    /// sorted ignoring case.
    static QStringList findInFolder(const QString& folder, bool recursive);
    /// Compacts one existing database with VACUUM. A true *cancel stops a
    /// running VACUUM; a null cancel cannot be interrupted.
    static VacuumResult vacuum(const QString& path, const std::atomic<bool>* cancel);
};
