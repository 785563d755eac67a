#pragma once

#include "browsers/Browser.h"

#include <QString>
#include <QStringList>

/// Viber: one profile per account folder of its data folder.
class ViberBrowser : public Browser
{
public:
    ViberBrowser();
    ~ViberBrowser() override;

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
