#include "core/UpdateChecker/UpdateInstaller.h"

UpdateInstaller::~UpdateInstaller() = default;

bool UpdateInstaller::requiresUnpacking() const
{
    return false;
}

bool UpdateInstaller::supportsXZ() const
{
    return false;
}
