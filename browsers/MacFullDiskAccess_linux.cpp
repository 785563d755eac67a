#include "browsers/MacFullDiskAccess.h"

// Linux has no privacy layer over the programs' data folders. A folder that
// refuses to open (an on-access scanner, a FUSE mount) says nothing about a
// setting the user could change, so it must never bring up the dialog.
bool MacFullDiskAccess::probeIsGranted()
{
    return true;
}

// Nor a settings page to open.
void MacFullDiskAccess::openSettingsPage()
{
}
