#include "browsers/BrowsersList.h"

#include "app/TrimboPreferences.h"
#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "browsers/ChromiumFamilyBrowser.h"
#include "browsers/FirefoxFamilyBrowser.h"
#include "browsers/PlexBrowser.h"
#include "browsers/SafariBrowser.h"
#include "browsers/SyncthingBrowser.h"
#include "browsers/ViberBrowser.h"
#include "core/AppSettings.h"
#include "core/FileWorkThreads.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>
#include <QThread>

#include <algorithm>
#include <atomic>

using namespace Qt::StringLiterals;

BrowsersList::BrowsersList()
{
    createBrowsers();
}

// Custom profiles go first, then the programs with their profiles.
BrowsersList::~BrowsersList()
{
    customProfiles.clear();
    browsers.clear();
}

void BrowsersList::createBrowsers()
{
    // Gecko programs come first, so a folder that passes both families' marker
    // tests is taken as "Mozilla" by detectFamilyByFolder().
    for (const auto& definition : FirefoxFamilyBrowser::getKnownBrowsers())
        browsers.push_back(std::make_unique<FirefoxFamilyBrowser>(definition));
    for (const auto& definition : ChromiumFamilyBrowser::getKnownBrowsers())
        browsers.push_back(std::make_unique<ChromiumFamilyBrowser>(definition));
    browsers.push_back(std::make_unique<SafariBrowser>());
    browsers.push_back(std::make_unique<ViberBrowser>());
    browsers.push_back(std::make_unique<SyncthingBrowser>());
    browsers.push_back(std::make_unique<PlexBrowser>());
}

void BrowsersList::populate()
{
    for (const auto& browser : browsers) {
        browser->findProfiles();
        browser->resolveInstalledPath();
    }
}

void BrowsersList::registerSettings(AppSettings& settings)
{
    settings.registerValueStringList(PREF_SELECTED_PROFILES, {});
    settings.registerValueBool(PREF_SELECTION_STORED, false);
    settings.registerValueStringList(PREF_CUSTOM_PROFILES, {});
}

void BrowsersList::restoreFromSettings(AppSettings* settings)
{
    if (!settings)
        return;

    // The stored family is not trusted: it is detected again from the folder as it is now.
    for (const auto& entry : settings->getStringList(PREF_CUSTOM_PROFILES)) {
        QString family;
        QString path;
        if (BrowserProfile::parseSettingsString(entry, family, path) && QFileInfo(path).isDir())
            addCustomProfile(path);
    }

    // Nothing saved yet keeps every tick. Older settings did not say whether
    // they were saved, and there an empty list can only mean nothing saved.
    const auto selected = settings->getStringList(PREF_SELECTED_PROFILES);
    if (selected.isEmpty() && !settings->getBool(PREF_SELECTION_STORED))
        return;
    const QSet<QString> selectedPaths(selected.cbegin(), selected.cend());
    for (auto* const profile : getAllProfiles())
        profile->selected = selectedPaths.contains(profile->path);
}

void BrowsersList::saveToSettings(AppSettings* settings) const
{
    if (!settings)
        return;

    QStringList selected;
    QStringList custom;
    for (const auto* profile : getAllProfiles()) {
        if (profile->selected)
            selected.append(profile->path);
        if (profile->custom)
            custom.append(profile->asSettingsString());
    }
    // A custom folder that is absent now (a drive not plugged in) was never
    // restored, so it could not have been removed: it stays stored, ticked as before.
    const auto storedSelected = settings->getStringList(PREF_SELECTED_PROFILES);
    for (const auto& entry : settings->getStringList(PREF_CUSTOM_PROFILES)) {
        QString family;
        QString path;
        if (!BrowserProfile::parseSettingsString(entry, family, path) || QFileInfo(path).isDir()
            || custom.contains(entry))
            continue;
        custom.append(entry);
        if (storedSelected.contains(path))
            selected.append(path);
    }
    settings->setStringList(PREF_SELECTED_PROFILES, selected);
    settings->setBool(PREF_SELECTION_STORED, true);
    settings->setStringList(PREF_CUSTOM_PROFILES, custom);
}

BrowserProfile* BrowsersList::addCustomProfile(const QString& folder)
{
    return findOrAddCustomProfile(folder);
}

BrowserProfile* BrowsersList::findOrAddCustomProfile(const QString& folder) const
{
    // A trailing '/' is kept on purpose: the path is stored exactly as the user gave it.
    const auto path = QDir::fromNativeSeparators(folder);
    if (auto* const known = findProfileByPath(path))
        return known;
    auto profile = std::make_unique<BrowserProfile>(detectFamilyByFolder(path), QFileInfo(path).fileName(), path);
    // Listed as the profile lists itself: a Firefox-family folder may hold its databases below.
    if (profile->getDatabaseFiles().isEmpty())
        return nullptr;
    customProfiles.push_back(std::move(profile));
    if (!customProfilesByPath.contains(path))
        customProfilesByPath.insert(path, customProfiles.back().get());
    return customProfiles.back().get();
}

void BrowsersList::removeCustomProfile(BrowserProfile* profile)
{
    if (!profile || !profile->custom)
        return;
    std::erase_if(customProfiles, [profile](const auto& owned) { return owned.get() == profile; });
    customProfilesByPath.clear();
    for (const auto& kept : customProfiles) {
        if (!customProfilesByPath.contains(kept->path))
            customProfilesByPath.insert(kept->path, kept.get());
    }
}

std::vector<BrowserProfile*> BrowsersList::getAllProfiles() const
{
    std::vector<BrowserProfile*> result;
    for (const auto& browser : browsers) {
        for (const auto& profile : browser->getProfiles())
            result.push_back(profile.get());
    }
    for (const auto& profile : customProfiles)
        result.push_back(profile.get());
    return result;
}

void BrowsersList::prefetchDatabaseFiles(SqliteDatabase::ListingDetail detail)
{
    // Profiles are independent objects, and listing is mostly the kernel's
    // work: thousands of profiles (or a few with thousands of site folders)
    // are listed side by side, one thread per core, this one included. The
    // listing threads are their own, not the pool's, so that a pass started
    // on a full pool never waits for a thread; each opens and closes its
    // files itself.
    const std::vector<BrowserProfile*> profiles = getAllProfiles();
    std::atomic<std::size_t> next{0};
    const auto listRemaining = [&profiles, &next, detail] {
        for (std::size_t i = next++; i < profiles.size(); i = next++) {
            if (detail == SqliteDatabase::ListingDetail::Estimates)
                profiles[i]->listWithEstimates();
            else
                profiles[i]->getDatabaseFiles();
        }
    };
    const int threads = int(std::min<std::size_t>(std::size_t(QThread::idealThreadCount()), profiles.size()));
    FileWorkThreads::run(threads - 1, listRemaining);
}

std::vector<Browser*> BrowsersList::getBrowsersWithProfiles() const
{
    std::vector<Browser*> result;
    for (const auto& browser : browsers) {
        if (!browser->getProfiles().empty())
            result.push_back(browser.get());
    }
    return result;
}

std::vector<BrowserProfile*> BrowsersList::getSelectedProfiles() const
{
    auto result = getAllProfiles();
    std::erase_if(result, [](const BrowserProfile* profile) { return !profile->selected; });
    return result;
}

Browser* BrowsersList::findBrowserByName(const QString& name) const
{
    const auto found = std::find_if(browsers.cbegin(), browsers.cend(), [&](const auto& browser) {
        return browser->getName().compare(name, Qt::CaseInsensitive) == 0;
    });
    return found == browsers.cend() ? nullptr : found->get();
}

BrowserProfile* BrowsersList::findProfileByPath(const QString& path) const
{
    // File names are case-sensitive on Linux: the exact path, nothing else. A
    // program's profile paths are normalized, so only a normalized one finds them.
    const auto wanted = QDir::fromNativeSeparators(path);
    if (wanted == Browser::normalizePath(wanted)) {
        for (const auto& browser : browsers) {
            if (auto* const profile = browser->findProfileByPath(wanted))
                return profile;
        }
    }
    return customProfilesByPath.value(wanted, nullptr);
}

QString BrowsersList::detectFamilyByFolder(const QString& folder) const
{
    for (const auto& browser : browsers) {
        if (browser->checkIsMyProfileFolder(folder))
            return browser->getFamilyName();
    }
    return {};
}

QStringList BrowsersList::getFamilyProcessNames(const QString& family) const
{
    QStringList result;
    if (family.isEmpty())
        return result;
    for (const auto& browser : browsers) {
        if (browser->getFamilyName() != family)
            continue;
        for (const auto& name : browser->getProcessNames()) {
            if (!result.contains(name, Qt::CaseInsensitive))
                result.append(name);
        }
    }
    return result;
}

// The folder's name first, then the name the tree shows ("Profile 1 (Work)"):
// the usage text tells users to type what they see.
BrowserProfile* BrowsersList::findProfileByShownName(const Browser& browser, const QString& name)
{
    if (auto* const byFolder = browser.findProfileByName(name))
        return byFolder;
    BrowserProfile* folded = nullptr;
    for (const auto& profile : browser.getProfiles()) {
        const QString shown = profile->getDisplayName();
        if (shown == name)
            return profile.get();
        if (folded == nullptr && shown.compare(name, Qt::CaseInsensitive) == 0)
            folded = profile.get();
    }
    return folded;
}

Browser* BrowsersList::findBrowserOfArgument(const QString& argument) const
{
    const auto colon = argument.indexOf(u':');
    const bool hasPrefix = argument.startsWith(u'/') || argument.startsWith(u'-');
    return hasPrefix && colon >= 2 ? findBrowserByName(argument.mid(1, colon - 1)) : nullptr;
}

std::vector<BrowserProfile*> BrowsersList::findProfilesByArgument(const QString& argument,
                                                                  QString& error) const
{
    // argument := ("/" | "-") program ":" target
    const auto colon = argument.indexOf(u':');
    const bool hasPrefix = argument.startsWith(u'/') || argument.startsWith(u'-');
    if (!hasPrefix || colon < 2) {
        error = u"Error: invalid command line syntax near %1"_s.arg(argument);
        return {};
    }

    const auto* const browser = findBrowserOfArgument(argument);
    if (!browser) {
        error = u"Error: unknown program name %1"_s.arg(argument.mid(1, colon - 1));
        return {};
    }

    const auto target = argument.mid(colon + 1);
    std::vector<BrowserProfile*> result;
    if (target.compare("all"_L1, Qt::CaseInsensitive) == 0) {
        for (const auto& profile : browser->getProfiles())
            result.push_back(profile.get());
        if (result.empty())
            error = u"Error: no profile %1 found for %2"_s.arg(target, browser->getName());
        return result;
    }

    // A profile's name wins over a folder of that name in the working directory,
    // which is reached as "./Default"; an absolute path is always a folder.
    auto* const named = QDir::isAbsolutePath(target) ? nullptr : findProfileByShownName(*browser, target);
    if (named)
        return {named};
    if (!QFileInfo(target).isDir()) {
        error = u"Error: no profile %1 found for %2"_s.arg(target, browser->getName());
        return {};
    }
    // A folder stands for itself, whichever program was named.
    auto* const profile = findOrAddCustomProfile(target);
    if (!profile) {
        error = u"Error: no SQLite databases found in %1"_s.arg(QDir::toNativeSeparators(target));
        return {};
    }
    return {profile};
}

std::vector<RunningPrograms::Program> BrowsersList::getProgramsToCheck(
    const std::vector<BrowserProfile*>& profiles, const std::vector<const Browser*>& namedPrograms) const
{
    std::vector<RunningPrograms::Program> result;
    // Programs that share a name (the program "Chromium" and a custom folder of the
    // Chromium family) are one entry that guards with the process names of all of them.
    const auto add = [&result](const QString& name, const QStringList& processNames) {
        if (processNames.isEmpty())
            return;
        const auto kept = std::find_if(result.begin(), result.end(),
                                       [&](const auto& program) { return program.name == name; });
        if (kept == result.end()) {
            result.push_back({name, processNames});
            return;
        }
        for (const auto& processName : processNames) {
            if (!kept->processNames.contains(processName, Qt::CaseInsensitive))
                kept->processNames.append(processName);
        }
    };
    for (const auto* profile : profiles) {
        // A custom folder is guarded by every program of its family, reported under the family.
        if (profile->browser)
            add(profile->browser->getName(), profile->browser->getProcessNames());
        else
            add(profile->family, getFamilyProcessNames(profile->family));
    }
    for (const auto* browser : namedPrograms)
        add(browser->getName(), browser->getProcessNames());
    return result;
}
