#pragma once

#include "browsers/Browser.h"

#include <QString>
#include <QStringList>

/// Plex Media Server: one profile, the "Plug-in Support/Databases" folder.
class PlexBrowser : public Browser
{
public:
    PlexBrowser();
    ~PlexBrowser() override;

    QString getName() const override;
    QStringList getProcessNames() const override;
    QStringList getInstalledNames() const override;
    QString getFamilyName() const override;
    void findProfiles() override;
    bool checkIsMyProfileFolder(const QString& folder) const override;
    QStringList getDesktopEntries() const override;

    /// The candidate data folders on this platform, in search order.
    QStringList getDataPaths() const;
};
