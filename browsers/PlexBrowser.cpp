#include "browsers/PlexBrowser.h"

#include "browsers/ProfileRoots.h"
#include "browsers/RunningPrograms.h"

#include <QFileInfo>

using namespace Qt::StringLiterals;

PlexBrowser::PlexBrowser() = default;
PlexBrowser::~PlexBrowser() = default;

QString PlexBrowser::getName() const
{
    return u"Plex Media Server"_s;
}

QStringList PlexBrowser::getProcessNames() const
{
    // The scanner and the script host open the library too, so each of them blocks compaction.
    return RunningPrograms::platformProcessNames(
        {u"Plex Media Server"_s, u"Plex Media Scanner"_s, u"PlexScriptHost"_s}, {});
}

QStringList PlexBrowser::getInstalledNames() const
{
    return {u"Plex Media Server.exe"_s, u"Plex Media Server"_s};
}

QString PlexBrowser::getFamilyName() const
{
    return u"Plex"_s;
}

QStringList PlexBrowser::getDesktopEntries() const
{
    return {};
}

QStringList PlexBrowser::getDataPaths() const
{
    // The Linux server runs as its own system user, so its data lies outside the home folder.
    return ProfileRoots::dataFolders(
        ProfileRoots::getRoamingData(), u"Plex Media Server"_s,
        {u"/var/lib/plexmediaserver/Library/Application Support/Plex Media Server"_s,
         u"/var/snap/plexmediaserver/common/Library/Application Support/Plex Media Server"_s});
}

bool PlexBrowser::checkIsMyProfileFolder(const QString& folder) const
{
    return checkFolderHasFile(folder, u"com.plexapp.plugins.library.db"_s)
        || checkFolderHasFile(folder, u"com.plexapp.plugins.library.blobs.db"_s);
}

void PlexBrowser::findProfiles()
{
    for (const auto& dataFolder : getDataPaths()) {
        if (dataFolder.isEmpty())
            continue;
        const auto folder = dataFolder + u"/Plug-in Support/Databases"_s;
        if (QFileInfo(folder).isDir() && checkIsMyProfileFolder(folder))
            addProfile(u"Default"_s, folder);
    }
}
