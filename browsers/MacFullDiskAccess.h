#pragma once

#include <QString>

/// Whether the process may read the folders that macOS protects with the
/// Full Disk Access privacy setting, and the way to the setting itself.
class MacFullDiskAccess
{
public:
    MacFullDiskAccess() = delete;

    /// True unless a protected location refuses to be opened. Where the
    /// locations do not exist (other systems) access counts as granted.
    static bool checkIsGranted();
    /// True when opening the path for reading fails with EPERM.
    static bool checkIsPathDenied(const QString& path);
    /// Opens the system settings page where access is granted; nothing where there is none.
    static void openSettings();
};
