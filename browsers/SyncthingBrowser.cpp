/*
 * Adds the index folder inside Syncthing's data folder as a profile named "Default".
 * findProfiles() appends "index-v2" to the candidates of getDataPaths() and lets
 * checkIsMyProfileFolder() judge the result by the files in it and, if those do not settle it, by
 * the one beside it. The check relies on the profile folder lying directly below the data folder.
 */
#include "browsers/SyncthingBrowser.h"

#include "browsers/ProfileRoots.h"
#include "browsers/RunningPrograms.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

SyncthingBrowser::SyncthingBrowser() = default;
SyncthingBrowser::~SyncthingBrowser() = default;

QString SyncthingBrowser::getName() const
{
    return u"Syncthing"_s;
}

QStringList SyncthingBrowser::getProcessNames() const
{
    return RunningPrograms::platformProcessNames({u"syncthing"_s}, {});
}

QStringList SyncthingBrowser::getInstalledNames() const
{
    return {u"syncthing.exe"_s, u"Syncthing"_s};
}

QString SyncthingBrowser::getFamilyName() const
{
    return u"Syncthing"_s;
}

QStringList SyncthingBrowser::getDesktopEntries() const
{
    return {u"syncthing-start"_s, u"syncthing-ui"_s};
}

QStringList SyncthingBrowser::getDataPaths() const
{
    return ProfileRoots::dataFolders(ProfileRoots::getRoamingData(), u"Syncthing"_s,
                                     {u"XS/syncthing"_s, u"XC/syncthing"_s});
}

bool SyncthingBrowser::checkIsMyProfileFolder(const QString& folder) const
{
    if (!checkFolderHasFile(folder, u"main.db"_s))
        return false;
    // One match is enough, so no sorting is needed; "folder.1.db" fits the pattern, "main.db" does
    // not.
    const auto folderIndexes = QDir(folder).entryList({u"folder.*.db"_s}, QDir::Files,
                                                      QDir::Unsorted);
    if (!folderIndexes.isEmpty())
        return true;
    // A fresh index has no folder files yet; then the configuration beside it decides.
    return checkFolderHasFile(QFileInfo(folder).path(), u"config.xml"_s);
}

void SyncthingBrowser::findProfiles()
{
    for (const auto& dataFolder : getDataPaths()) {
        // An empty candidate would turn into "/index-v2", a folder at the root of the file system.
        if (dataFolder.isEmpty())
            continue;
        const auto folder = dataFolder + u"/index-v2"_s;
        if (QFileInfo(folder).isDir() && checkIsMyProfileFolder(folder))
            addProfile(u"Default"_s, folder);
    }
}
