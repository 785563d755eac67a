#pragma once

#include "browsers/Browser.h"

#include <QString>
#include <QStringList>

/// Syncthing: one profile, the "index-v2" folder of its data folder.
class SyncthingBrowser : public Browser
{
public:
    SyncthingBrowser();
    ~SyncthingBrowser() override;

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
