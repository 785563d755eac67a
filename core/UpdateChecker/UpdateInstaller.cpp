/*
 * Keeps the state that installers share and the defaults of one that unpacks nothing; a platform
 * class overrides what differs.
 */
#include "core/UpdateChecker/UpdateInstaller.h"

#include <QTemporaryDir>

UpdateInstaller::UpdateInstaller() = default;

UpdateInstaller::~UpdateInstaller() = default;

void UpdateInstaller::setDownloadFolder(std::unique_ptr<QTemporaryDir> folder)
{
    downloadFolder = std::move(folder);
}

void UpdateInstaller::discardInstallSource()
{
    installSource.clear();
    // Destroying the QTemporaryDir deletes the folder with the download in it, unless its
    // automatic removal was turned off.
    downloadFolder.reset();
}

QString UpdateInstaller::unpackUpdate(const QString&, const QString&)
{
    return {};
}

bool UpdateInstaller::requiresUnpacking() const
{
    return false;
}

bool UpdateInstaller::supportsXZ() const
{
    return false;
}

bool UpdateInstaller::canReplaceInstallation() const
{
    return true;
}

bool UpdateInstaller::isPackagedInstallation() const
{
    return false;
}
