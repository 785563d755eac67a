/*
 * Finds the one Safari profile, which is the data folder itself and not a subfolder.
 * findProfiles() walks the candidates of getDataPaths() and adds, under the fixed name "Default",
 * what is a folder and passes checkIsMyProfileFolder(). The remaining methods only supply names.
 */
#include "browsers/SafariBrowser.h"

#include "browsers/ProfileRoots.h"
#include "browsers/RunningPrograms.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

SafariBrowser::SafariBrowser() = default;
SafariBrowser::~SafariBrowser() = default;

QString SafariBrowser::getName() const
{
    return u"Safari"_s;
}

QStringList SafariBrowser::getProcessNames() const
{
    return RunningPrograms::platformProcessNames({u"Safari"_s}, {});
}

QStringList SafariBrowser::getInstalledNames() const
{
    return {u"Safari"_s};
}

QString SafariBrowser::getFamilyName() const
{
    return u"Safari"_s;
}

QStringList SafariBrowser::getDesktopEntries() const
{
    return {};
}

QStringList SafariBrowser::getDataPaths() const
{
    // Safari has no Linux build: only the macOS folder is a candidate.
    return ProfileRoots::dataFolders(ProfileRoots::getMacLibrary(), u"Safari"_s, {});
}

bool SafariBrowser::checkIsMyProfileFolder(const QString& folder) const
{
    // History.db is required together with at least one of the other two: History.db and
    // Bookmarks.plist pass, History.db alone does not.
    return checkFolderHasFile(folder, u"History.db"_s)
        && (checkFolderHasFile(folder, u"PerSitePreferences.db"_s)
            || checkFolderHasFile(folder, u"Bookmarks.plist"_s));
}

void SafariBrowser::findProfiles()
{
    for (const auto& folder : getDataPaths()) {
        if (QFileInfo(folder).isDir() && checkIsMyProfileFolder(folder))
            addProfile(u"Default"_s, folder);
    }
}
