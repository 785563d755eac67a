#pragma once

#include "browsers/Browser.h"

#include <QString>
#include <QStringList>

/// Safari: one profile, the Safari folder of the user's library.
class SafariBrowser : public Browser
{
public:
    SafariBrowser();
    ~SafariBrowser() override;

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
