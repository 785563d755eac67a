#pragma once

#include <QString>

/// The file-system steps of replacing a Trimbo bundle folder ("*.trimbo"
/// holding bin/trimbo), shared by the user's process and the privileged one.
/// The previous version stays beside the bundle as ".<name>.previous".
namespace BundleSwap {

/// A folder named "*.trimbo" holding bin/trimbo, so that no other program's
/// files are ever swapped out with it.
bool checkIsReplaceableBundle(const QString& bundle);
/// "<parent>/.<name>.previous".
QString previousPath(const QString& installed);
/// A new folder beside the path (same file system), with that mode; empty on failure.
QString makeFolderBeside(const QString& path, const QString& prefix, unsigned mode);
/// Removes a folder tree or a file; a link is removed, never followed.
bool removeItem(const QString& path);

/// Exchanges the two folders atomically, or when the file system cannot,
/// moves the installed one aside and the new one in (and back on failure).
/// The previous version ends as previousPath(installed), replacing an older one.
bool swapIn(const QString& newBundle, const QString& installed, QString& error);
/// Puts the previous version back in place; the failed one is removed.
bool swapBack(const QString& installed, QString& error);

/// The installed bin/trimbo, bin/, the bundle and the folder holding it are
/// owned by root and writable by nobody else, and so is every folder above
/// (or sticky), so that what pkexec runs and where root works is root's alone.
bool checkIsRootOwned(const QString& installed, QString& error);

/// Holds the exclusive lock of updating this installation: on
/// ".<name><suffix>" beside it, or in $XDG_RUNTIME_DIR when the parent
/// is not writable. Released when destroyed.
class Lock
{
public:
    explicit Lock(const QString& installed, const char* suffix = ".update-lock");
    ~Lock();
    Lock(const Lock&) = delete;
    Lock& operator=(const Lock&) = delete;

    bool isHeld() const { return fd >= 0; }
    /// Another process holds it.
    bool isBusy() const { return busy; }

private:
    int fd = -1;
    bool busy = false;
};

} // namespace BundleSwap
