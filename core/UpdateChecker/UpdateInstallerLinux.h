#pragma once

#include "core/UpdateChecker/UpdateInstaller.h"

/// The installer of a Trimbo folder unpacked from a .tar.xz archive.
class UpdateInstallerLinux : public UpdateInstaller
{
public:
    bool requiresUnpacking() const override;
    bool supportsXZ() const override;
};
