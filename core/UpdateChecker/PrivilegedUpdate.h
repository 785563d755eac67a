#pragma once

#include <QString>

/// The step of an update that needs administrator rights, run as
/// "pkexec <installed bundle>/bin/trimbo --install-update <bundle> <archive>
/// <feed> <feed signature>". The root process trusts nothing the user could
/// have changed: it copies the files into a folder of its own, checks the
/// feed's signature with its own key, the archive's size and checksum and
/// that its version is newer than its own, unpacks and tries the new version
/// as the user who asked, and swaps it in. "--rollback-update <bundle>", run
/// by the previous version, puts that one back.
namespace PrivilegedUpdate {

inline constexpr char installSwitch[] = "--install-update";
inline constexpr char rollbackSwitch[] = "--rollback-update";

/// The first argument is one of the switches.
bool checkIsPrivilegedCall(int argc, char** argv);
/// Runs the step and returns the process's exit status: 0 done, 2 refused or
/// failed with a one-line reason on standard error (also in the system log).
/// ownVersion is the version of this program, the installed one.
int run(int argc, char** argv, const QString& ownVersion);

} // namespace PrivilegedUpdate
