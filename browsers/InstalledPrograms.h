#pragma once

#include <QIcon>
#include <QString>
#include <QStringList>

/// Where a program is installed, and its icon.
class InstalledPrograms
{
public:
    InstalledPrograms() = delete;

    /// The installed location of the first name found: an application bundle
    /// among bundleNames on macOS, a desktop entry among desktopEntries on
    /// freedesktop systems. Empty when none is installed.
    static QString findPath(const QStringList& bundleNames, const QStringList& desktopEntries);
    /// The icon of what findPath() returned; a null icon for an empty path.
    /// Main thread only.
    static QIcon getIcon(const QString& path);
};
