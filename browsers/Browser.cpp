#include "browsers/Browser.h"

#include "app/SqliteDatabase.h"
#include "browsers/BrowserProfile.h"
#include "browsers/InstalledPrograms.h"
#include "browsers/ProfileRoots.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>

using namespace Qt::StringLiterals;

Browser::Browser() = default;

Browser::~Browser() = default;

void Browser::resolveInstalledPath()
{
    if (installedPathResolved)
        return;
    installedPath = InstalledPrograms::findPath(getInstalledNames(), getDesktopEntries());
    installedPathResolved = true;
}

QString Browser::getGenericIconName() const
{
    return u"web-browser"_s;
}

QIcon Browser::getIcon() const
{
    // Marked loaded even when nothing is found, so a missing program is looked up once.
    if (!iconLoaded) {
        icon = InstalledPrograms::getIcon(installedPath);
        iconLoaded = true;
    }
    return icon;
}

BrowserProfile* Browser::addProfile(const QString& name, const QString& path)
{
    const auto normalized = normalizePath(path);
    if (auto* const known = findProfileByPath(normalized))
        return known;
    profiles.push_back(std::make_unique<BrowserProfile>(this, uniqueProfileName(name, normalized),
                                                        normalized));
    indexProfile(profiles.back().get());
    return profiles.back().get();
}

void Browser::indexProfile(BrowserProfile* profile)
{
    profilesByPath.insert(profile->path, profile);
    if (!profilesByName.contains(profile->name))
        profilesByName.insert(profile->name, profile);
    const QString folded = profile->name.toCaseFolded();
    if (!profilesByFoldedName.contains(folded))
        profilesByFoldedName.insert(folded, profile);
}

// The native package and a Flatpak or Snap of the same program each have a
// "Default"; the packaged one is told apart, so every profile can be named.
QString Browser::uniqueProfileName(const QString& name, const QString& path) const
{
    if (!findProfileByName(name))
        return name;
    const QString sandbox = ProfileRoots::getSandboxName(path);
    return sandbox.isEmpty() ? name : u"%1 (%2)"_s.arg(name, sandbox);
}

BrowserProfile* Browser::addUnreachableProfile(const QString& name, const QByteArray& folder)
{
    // The shown form is the path too: two such folders never merge, and no lookup reaches one.
    const QString shown = SqliteDatabase::getDisplayName(folder);
    auto* const profile = addProfile(name, shown);
    profile->unreachableFolder = shown + u'/';
    return profile;
}

BrowserProfile* Browser::findProfileByPath(const QString& path) const
{
    // File names are case-sensitive on Linux: the exact path, nothing else.
    return profilesByPath.value(normalizePath(path), nullptr);
}

BrowserProfile* Browser::findProfileByName(const QString& name) const
{
    // Names ignore case, but "p.prof" and "P.PROF" may both exist: the exact one wins.
    if (auto* const exact = profilesByName.value(name, nullptr))
        return exact;
    return profilesByFoldedName.value(name.toCaseFolded(), nullptr);
}

void Browser::removeProfile(BrowserProfile* profile)
{
    const auto found = std::find_if(profiles.cbegin(), profiles.cend(),
                                    [&](const auto& owned) { return owned.get() == profile; });
    if (found == profiles.cend())
        return;
    profiles.erase(found);
    // Another profile of the same name may take the removed one's place.
    profilesByPath.clear();
    profilesByName.clear();
    profilesByFoldedName.clear();
    for (const auto& kept : profiles)
        indexProfile(kept.get());
}

QString Browser::normalizePath(const QString& path)
{
    auto normalized = QDir::fromNativeSeparators(path);
    while (normalized.size() >= 2 && normalized.endsWith(u'/'))
        normalized.chop(1);
    return normalized;
}

bool Browser::checkFolderHasFile(const QString& folder, const QString& fileName)
{
    if (folder.isEmpty())
        return false;
    return QFileInfo::exists(folder + u'/' + fileName);
}
