/*
 * Selects the Linux installer; each call makes a new one.
 */
#include "core/UpdateChecker/UpdateInstaller.h"

#include "core/UpdateChecker/UpdateInstallerLinux.h"

UpdateInstaller* UpdateInstaller::createInstaller()
{
    return new UpdateInstallerLinux;
}
