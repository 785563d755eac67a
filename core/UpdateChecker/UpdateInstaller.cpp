/*
 * Gives a platform class defaults to override: no unpacking, no XZ, an installation that may be
 * replaced, and a signature check that refuses everything until a subclass supplies one.
 */
#include "core/UpdateChecker/UpdateInstaller.h"

UpdateInstaller::~UpdateInstaller() = default;

QString UpdateInstaller::unpackUpdate(const QString&) const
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

bool UpdateInstaller::verifyDownload(const QByteArray&, const QByteArray&) const
{
    return false;
}
