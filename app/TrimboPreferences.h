#pragma once

#include "core/AppSettingsDeclaredValue.h"

// The application's own settings keys, shared by the registry and the window.

/// Folder paths of the ticked profiles (string list).
inline const AppSettingsDeclaredValue PREF_SELECTED_PROFILES{"SelectedProfiles"};
/// Whether PREF_SELECTED_PROFILES was saved, so that an empty list means
/// "nothing ticked"; settings written before it read an empty list as "all" (bool).
inline const AppSettingsDeclaredValue PREF_SELECTION_STORED{"SelectedProfilesStored"};
/// Custom profiles in their settings-string form, family TAB path (string list).
inline const AppSettingsDeclaredValue PREF_CUSTOM_PROFILES{"CustomProfiles"};
/// The folder last chosen in the profile-folder picker (string).
inline const AppSettingsDeclaredValue PREF_LAST_BROWSED_DIR{"LastBrowsedDir"};
/// The least a database must win to be compacted, as --min-gain takes it;
/// empty for the default rule (string).
inline const AppSettingsDeclaredValue PREF_MINIMUM_GAIN{"MinimumGain"};
