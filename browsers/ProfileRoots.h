#pragma once

#include <QString>
#include <QStringList>

/// The per-user folders under which programs keep their data.
class ProfileRoots
{
public:
    ProfileRoots() = delete;

    static QString getRoamingData();
    static QString getLocalData();
    static QString getMacLibrary();
    /// The per-user state folder (XDG state home); the roaming root where there is none.
    static QString getStateData();

    /// root + "/" + relative, every trailing "/" removed; empty when either is empty.
    static QString resolve(const QString& root, const QString& relative);

    /// The candidate data folders of a program on this platform, in search order.
    /// macRoot/macRelative describe the macOS folder; platformFolders the others
    /// (on Linux relative to the home folder, "XC/", "XS/" and "XD/" standing for
    /// the XDG config, state and data roots, absolute paths kept as they are).
    /// Folders are not checked for existence.
    /// "Flatpak" or "Snap" for a folder that belongs to such a sandboxed
    /// installation, else empty.
    static QString getSandboxName(const QString& folder);

    static QStringList dataFolders(const QString& macRoot, const QString& macRelative,
                                   const QStringList& platformFolders);
};
