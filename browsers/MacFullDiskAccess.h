#pragma once

#include <QString>

#include <functional>
#include <optional>

/// Whether the process may read the folders that macOS protects with the
/// Full Disk Access privacy setting, and the way to the setting itself.
class MacFullDiskAccess
{
public:
    MacFullDiskAccess() = delete;

    /// True unless the system withholds the protected folders. Only macOS
    /// has such a setting: elsewhere the answer is always true, whatever a
    /// folder of that name says (a scanner or a FUSE mount may refuse it).
    static bool checkIsGranted();
    /// True when opening the path for reading fails with EPERM.
    static bool checkIsPathDenied(const QString& path);
    /// Opens the system settings page where access is granted; nothing where there is none.
    static void openSettings();

    /// Test seams: while set, checkIsGranted gives this answer without probing
    /// and openSettings calls the handler; an empty value restores the real ones.
    static void setGrantedOverride(std::optional<bool> answer);
    static void setOpenSettingsOverride(std::function<void()> handler);

private:
    /// The platform's own answer to checkIsGranted.
    static bool probeIsGranted();
    /// The platform's way to the settings page.
    static void openSettingsPage();
};
