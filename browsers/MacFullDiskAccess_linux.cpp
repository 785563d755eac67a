#include "browsers/MacFullDiskAccess.h"

// Linux has no privacy pane that guards the programs' data folders.
void MacFullDiskAccess::openSettingsPage()
{
}
