#include "core/UpdateChecker/UpdateInstallerLinux.h"

bool UpdateInstallerLinux::requiresUnpacking() const
{
    return true;
}

bool UpdateInstallerLinux::supportsXZ() const
{
    return true;
}
