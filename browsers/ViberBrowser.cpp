/*
 * Turns the account folders inside Viber's data folder into profiles. findProfiles() lists the
 * direct subfolders of each candidate from getDataPaths(), passes over the shared one and adds
 * those that checkIsMyProfileFolder() accepts, so one data folder can yield several profiles or
 * none.
 */
#include "browsers/ViberBrowser.h"

#include "browsers/ProfileRoots.h"
#include "browsers/RunningPrograms.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

ViberBrowser::ViberBrowser() = default;
ViberBrowser::~ViberBrowser() = default;

QString ViberBrowser::getName() const
{
    return u"Viber"_s;
}

QStringList ViberBrowser::getProcessNames() const
{
    return RunningPrograms::platformProcessNames({u"Viber"_s}, {});
}

QStringList ViberBrowser::getInstalledNames() const
{
    return {u"Viber.exe"_s, u"Viber"_s};
}

QString ViberBrowser::getFamilyName() const
{
    return u"Viber"_s;
}

QStringList ViberBrowser::getDesktopEntries() const
{
    return {u"viber"_s, u"com.viber.Viber"_s};
}

QStringList ViberBrowser::getDataPaths() const
{
    return ProfileRoots::dataFolders(ProfileRoots::getRoamingData(), u"ViberPC"_s,
                                     {u".ViberPC"_s});
}

bool ViberBrowser::checkIsMyProfileFolder(const QString& folder) const
{
    // Either database is enough, so an account folder with only data.db counts as a profile.
    return checkFolderHasFile(folder, u"viber.db"_s) || checkFolderHasFile(folder, u"data.db"_s);
}

void ViberBrowser::findProfiles()
{
    for (const auto& dataFolder : getDataPaths()) {
        if (dataFolder.isEmpty() || !QFileInfo(dataFolder).isDir())
            continue;
        // Without NoDotAndDotDot the data folder and its parent would be tested as accounts too.
        // Sorting by name makes the order in which profiles are added predictable.
        const auto accounts = QDir(dataFolder).entryList(QDir::Dirs | QDir::NoDotAndDotDot,
                                                         QDir::Name);
        for (const auto& account : accounts) {
            // "data" holds Viber's shared files, not an account, even with a viber.db inside.
            if (account.compare("data"_L1, Qt::CaseInsensitive) == 0)
                continue;
            const auto folder = dataFolder + u'/' + account;
            if (checkIsMyProfileFolder(folder))
                addProfile(account, folder);
        }
    }
}
