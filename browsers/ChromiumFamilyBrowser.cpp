/*
 * Describes the Chromium-based programs as rows of one table and finds the profiles of the program
 * each object stands for. Discovery starts at findProfiles(), which visits the data folders from
 * the row that exist. In each one the "Local State" profile list decides which subfolders to try,
 * and a directory scan takes over when that list yields nothing. Either way, a folder becomes a
 * profile only if it holds at least two of four marker files. Opera's layout, where the data
 * folder is itself a profile, branches off before this. Folders whose names Qt cannot represent
 * are looked for separately, through POSIX calls on raw bytes.
 */
#include "browsers/ChromiumFamilyBrowser.h"

#include "app/SqliteDatabase.h"
#include "browsers/BrowserProfile.h"
#include "browsers/ProfileRoots.h"
#include "browsers/RunningPrograms.h"
#include "core/FileSystemHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

#include <dirent.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// "Local State" belongs to another program and may be anything. Real ones stay
// well below a megabyte; a larger file is refused rather than parsed for seconds.
constexpr qint64 maxLocalStateSize = 16 * 1024 * 1024;

// A profile folder is a direct subfolder of the data folder. Anything else in
// "Local State" would let us compact databases outside the browser's folder.
bool isDirectSubfolderName(const QString& name)
{
    // Only the text is tested, not the disk. "Profile 1" passes, while "../Other" or "a/b" fails
    // on the slash. A NUL is refused because system calls would end the path there.
    return !name.isEmpty() && name != "."_L1 && name != ".."_L1 && !name.contains(u'/')
        && !name.contains(u'\\') && !name.contains(QChar(0));
}

// Subfolder names, sorted case-sensitively; hidden folders are not listed.
QStringList subfolderNames(const QString& folder)
{
    return QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot, QDir::Name);
}

/// Subfolders whose names Qt cannot reach (no UTF-8) yet that hold at least
/// two of a profile's marker files, as bytes, sorted.
QList<QByteArray> unreachableProfileFolders(const QString& dataPath)
{
    // QDir decodes names to QString and loses bytes that are not UTF-8, so the folder is read with
    // readdir() and the names stay byte arrays. A data folder that cannot be opened gives an empty
    // list.
    QList<QByteArray> folders;
    DIR* const dir = ::opendir(QFile::encodeName(dataPath).constData());
    if (!dir)
        return folders;
    while (const dirent* entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        // The dot test drops "." and ".." as well as hidden folders, as the Qt scan does.
        // Reachable names are left to that scan, so a folder is not added twice.
        if (name.startsWith('.') || SqliteDatabase::checkIsReachable(name))
            continue;
        int found = 0;
        for (const char* marker : {"Preferences", "History", "Cookies", "Web Data"}) {
            // The path is resolved from the open directory, so the undecodable name is never
            // converted. Flag 0 follows symbolic links. An entry that is a plain file needs no
            // type check: looking for a marker below it simply fails.
            struct stat status {};
            if (::fstatat(::dirfd(dir), (name + '/' + marker).constData(), &status, 0) == 0)
                ++found;
        }
        // The markers and the threshold mirror checkIsMyProfileFolder(); change both together, or
        // reachable and unreachable folders will be judged differently.
        if (found >= 2)
            folders.append(name);
    }
    ::closedir(dir);
    // readdir() returns entries in no defined order; sorting by bytes keeps the result stable
    // between runs.
    std::sort(folders.begin(), folders.end());
    return folders;
}

} // namespace

ChromiumFamilyBrowser::ChromiumFamilyBrowser(const Definition& definition)
    : definition(definition)
{
}

ChromiumFamilyBrowser::~ChromiumFamilyBrowser() = default;

// Rows are positional, so their values must follow the field order of Definition. Row order
// matters too: BrowsersList creates the programs in this order and its lookups take the first
// match. Names must therefore differ by more than case.
std::vector<ChromiumFamilyBrowser::Definition> ChromiumFamilyBrowser::getKnownBrowsers()
{
    std::vector<Definition> rows = {
        {u"Chrome"_s, u"Google/Chrome/User Data"_s, u"Google/Chrome"_s,
         {u"chrome"_s, u"Google Chrome"_s}, {u"chrome.exe"_s, u"Google Chrome"_s}, false, false,
         {u"XC/google-chrome"_s, u".var/app/com.google.Chrome/config/google-chrome"_s}, {},
         {u"google-chrome"_s, u"com.google.Chrome"_s}},
        {u"Chrome Beta"_s, u"Google/Chrome Beta/User Data"_s, u"Google/Chrome Beta"_s,
         {u"chrome"_s, u"Google Chrome Beta"_s}, {u"Google Chrome Beta"_s, u"chrome.exe"_s},
         false, false, {u"XC/google-chrome-beta"_s}, {}, {u"google-chrome-beta"_s}},
        {u"Chrome Dev"_s, u"Google/Chrome Dev/User Data"_s, u"Google/Chrome Dev"_s,
         {u"chrome"_s, u"Google Chrome Dev"_s}, {u"Google Chrome Dev"_s, u"chrome.exe"_s},
         false, false, {u"XC/google-chrome-unstable"_s}, {}, {u"google-chrome-unstable"_s}},
        {u"Chrome Canary"_s, u"Google/Chrome SxS/User Data"_s, u"Google/Chrome Canary"_s,
         {u"chrome"_s, u"Google Chrome Canary"_s}, {u"Google Chrome Canary"_s, u"chrome.exe"_s},
         false, false, {u"XC/google-chrome-canary"_s}, {}, {u"google-chrome-canary"_s}},
        {u"Edge"_s, u"Microsoft/Edge/User Data"_s, u"Microsoft Edge"_s,
         {u"msedge"_s, u"Microsoft Edge"_s}, {u"msedge.exe"_s, u"Microsoft Edge"_s}, false, false,
         {u"XC/microsoft-edge"_s, u".var/app/com.microsoft.Edge/config/microsoft-edge"_s}, {},
         {u"microsoft-edge"_s, u"com.microsoft.Edge"_s}},
        {u"Edge Beta"_s, u"Microsoft/Edge Beta/User Data"_s, u"Microsoft Edge Beta"_s,
         {u"msedge"_s, u"Microsoft Edge Beta"_s}, {u"Microsoft Edge Beta"_s, u"msedge.exe"_s},
         false, false,
         {u"XC/microsoft-edge-beta"_s, u".var/app/com.microsoft.Edge/config/microsoft-edge-beta"_s},
         {}, {u"microsoft-edge-beta"_s}},
        {u"Edge Dev"_s, u"Microsoft/Edge Dev/User Data"_s, u"Microsoft Edge Dev"_s,
         {u"msedge"_s, u"Microsoft Edge Dev"_s}, {u"Microsoft Edge Dev"_s, u"msedge.exe"_s},
         false, false, {u"XC/microsoft-edge-dev"_s}, {}, {u"microsoft-edge-dev"_s}},
        // No Linux build.
        {u"Edge Canary"_s, u"Microsoft/Edge SxS/User Data"_s, u"Microsoft Edge Canary"_s,
         {u"msedge"_s, u"Microsoft Edge Canary"_s},
         {u"Microsoft Edge Canary"_s, u"msedge.exe"_s}, false, false, {}, {}, {}},
        {u"Brave"_s, u"BraveSoftware/Brave-Browser/User Data"_s, u"BraveSoftware/Brave-Browser"_s,
         {u"brave"_s, u"Brave Browser"_s}, {u"brave.exe"_s, u"Brave Browser"_s}, false, false,
         {u"XC/BraveSoftware/Brave-Browser"_s,
          u".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser"_s,
          u"snap/brave/current/.config/BraveSoftware/Brave-Browser"_s},
         {}, {u"brave-browser"_s, u"com.brave.Browser"_s, u"brave_brave"_s}},
        // The installed names are the short ones, unlike the process names.
        {u"Brave Beta"_s, u"BraveSoftware/Brave-Browser-Beta/User Data"_s,
         u"BraveSoftware/Brave-Browser-Beta"_s, {u"brave"_s, u"Brave Browser Beta"_s},
         {u"Brave Beta"_s, u"brave.exe"_s}, false, false,
         {u"XC/BraveSoftware/Brave-Browser-Beta"_s,
          u".var/app/com.brave.Browser/config/BraveSoftware/Brave-Browser-Beta"_s},
         {}, {u"brave-browser-beta"_s}},
        {u"Brave Nightly"_s, u"BraveSoftware/Brave-Browser-Nightly/User Data"_s,
         u"BraveSoftware/Brave-Browser-Nightly"_s, {u"brave"_s, u"Brave Browser Nightly"_s},
         {u"Brave Nightly"_s, u"brave.exe"_s}, false, false,
         {u"XC/BraveSoftware/Brave-Browser-Nightly"_s}, {}, {u"brave-browser-nightly"_s}},
        {u"Vivaldi"_s, u"Vivaldi/User Data"_s, u"Vivaldi"_s, {u"vivaldi"_s, u"Vivaldi"_s},
         {u"vivaldi.exe"_s, u"Vivaldi"_s}, false, false,
         {u"XC/vivaldi"_s, u".var/app/com.vivaldi.Vivaldi/config/vivaldi"_s,
          u"snap/vivaldi/current/.config/vivaldi"_s},
         {u"vivaldi-bin"_s},
         {u"vivaldi-stable"_s, u"com.vivaldi.Vivaldi"_s, u"vivaldi_vivaldi-stable"_s}},
        {u"Vivaldi Snapshot"_s, u"Vivaldi Snapshot/User Data"_s, u"Vivaldi Snapshot"_s,
         {u"vivaldi"_s, u"Vivaldi Snapshot"_s}, {u"Vivaldi Snapshot"_s, u"vivaldi.exe"_s},
         false, false, {u"XC/vivaldi-snapshot"_s}, {u"vivaldi-bin"_s}, {u"vivaldi-snapshot"_s}},
        {u"Chromium"_s, u"Chromium/User Data"_s, u"Chromium"_s, {u"chromium"_s, u"Chromium"_s},
         {u"chromium.exe"_s, u"Chromium"_s}, false, false,
         {u"XC/chromium"_s, u".var/app/org.chromium.Chromium/config/chromium"_s,
          u"snap/chromium/common/chromium"_s, u"snap/chromium/current/.config/chromium"_s},
         {u"chromium-browser"_s, u"chrome"_s},
         {u"chromium"_s, u"chromium-browser"_s, u"org.chromium.Chromium"_s,
          u"chromium_chromium"_s}},
        {u"Slimjet"_s, u"Slimjet/User Data"_s, u"Slimjet"_s, {u"slimjet"_s, u"Slimjet"_s},
         {u"slimjet.exe"_s, u"Slimjet"_s}, false, false, {u"XC/slimjet"_s},
         {u"flashpeak-slimjet"_s}, {u"flashpeak-slimjet"_s, u"slimjet"_s}},
    };

    // Holds just what differs between the Opera programs; the loop below fills in what they share.
    struct OperaVariant
    {
        QString name;
        // Joined to "Opera Software/" by the loop, with no "User Data" level as in the rows above.
        QString windowsFolder;
        QString macDataPath;
        // Used twice: as a process name beside "opera", and as an installed name beside
        // "opera.exe".
        QString applicationName;
        QStringList linuxDataPaths;
        QStringList desktopEntries;
    };
    const OperaVariant operaVariants[] = {
        {u"Opera"_s, u"Opera Stable"_s, u"com.operasoftware.Opera"_s, u"Opera"_s,
         {u"XC/opera"_s, u".var/app/com.opera.Opera/config/opera"_s,
          u"snap/opera/current/.config/opera"_s},
         {u"opera"_s, u"com.opera.Opera"_s, u"opera_opera"_s}},
        {u"Opera GX"_s, u"Opera GX Stable"_s, u"com.operasoftware.OperaGX"_s, u"Opera GX"_s,
         {u"XC/opera-gx"_s, u".var/app/com.opera.opera-gx/config/opera-gx"_s,
          u"snap/opera-gx/common/.config/opera-gx"_s},
         {u"opera-gx"_s, u"com.opera.opera-gx"_s}},
        // No Linux build.
        {u"Opera Air"_s, u"Opera Air Stable"_s, u"com.operasoftware.OperaAir"_s, u"Opera Air"_s,
         {}, {}},
    };
    for (const auto& variant : operaVariants) {
        // Opera GX, for example, gets "Opera Software/Opera GX Stable" and the process names
        // "opera" and "Opera GX". Opera rows set both flags that the other rows leave false;
        // dataFolderIsProfile is what lets findProfilesIn() treat the data folder as a profile.
        rows.push_back({variant.name, u"Opera Software/"_s + variant.windowsFolder,
                        variant.macDataPath, {u"opera"_s, variant.applicationName},
                        {variant.applicationName, u"opera.exe"_s}, true, true,
                        variant.linuxDataPaths, {}, variant.desktopEntries});
    }
    return rows;
}

// Also the program part of a command-line argument, matched without regard to case. That argument
// is cut at its first colon, so a name must not contain one.
QString ChromiumFamilyBrowser::getName() const
{
    return definition.name;
}

// These names guard the program's profiles while they are compacted; getProgramsToCheck() leaves
// out a program whose list is empty. They are not unique to a row: "chrome" stands in each Chrome
// row and in Chromium's Linux list.
QStringList ChromiumFamilyBrowser::getProcessNames() const
{
    return RunningPrograms::platformProcessNames(definition.processNames,
                                                 definition.linuxProcessNames);
}

QStringList ChromiumFamilyBrowser::getInstalledNames() const
{
    return definition.installedNames;
}

// The same for every row, so a custom folder recognised as "Chromium" is guarded by the processes
// of all these programs. The family is compared exactly, including case.
QString ChromiumFamilyBrowser::getFamilyName() const
{
    return u"Chromium"_s;
}

QStringList ChromiumFamilyBrowser::getDesktopEntries() const
{
    return definition.desktopEntries;
}

// The result may hold empty or absent folders; findProfiles() skips them.
QStringList ChromiumFamilyBrowser::getDataPaths() const
{
    return ProfileRoots::dataFolders(ProfileRoots::getRoamingData(), definition.macDataPath,
                                     definition.linuxDataPaths);
}

// Two of four tolerates files not created yet: "Preferences" with "History" passes, "Preferences"
// alone does not. BrowsersList also uses this test to detect the family of a custom folder.
bool ChromiumFamilyBrowser::checkIsMyProfileFolder(const QString& folder) const
{
    int found = 0;
    for (const auto& marker : {u"Preferences"_s, u"History"_s, u"Cookies"_s, u"Web Data"_s}) {
        if (checkFolderHasFile(folder, marker))
            ++found;
    }
    return found >= 2;
}

// Maps folder names to the names users gave their profiles, such as "Profile 1" to "Work". The
// keys are unchecked text from the file; findProfileFolders() must filter them before they become
// paths.
QHash<QString, QString> ChromiumFamilyBrowser::readProfilesFromLocalState(const QString& dataPath)
{
    // Only a regular file: a FIFO planted under that name would block, a link
    // to /proc/kmsg would take the kernel's messages.
    const QByteArray contents =
        FileSystemHelpers::readSmallRegularFile(dataPath + u"/Local State"_s, maxLocalStateSize);

    // Deeply nested input makes the parser fail, not recurse without end.
    const QJsonDocument document = QJsonDocument::fromJson(contents);
    // Empty or malformed contents give a null document, which ends here as well. The empty map
    // makes findProfileFolders() scan the disk instead.
    if (!document.isObject())
        return {};
    // A missing key or a value of the wrong type turns into an empty object at each step, so no
    // level needs its own check.
    const QJsonObject infoCache =
        document.object().value("profile"_L1).toObject().value("info_cache"_L1).toObject();

    QHash<QString, QString> names;
    for (auto it = infoCache.constBegin(); it != infoCache.constEnd(); ++it)
        names.insert(it.key(), it.value().toObject().value("name"_L1).toString());
    return names;
}

QStringList ChromiumFamilyBrowser::findProfileFolders(const QString& dataPath,
                                                      const QHash<QString, QString>& names) const
{
    QStringList candidates;
    // A non-empty list is also a limit: subfolders it does not mention are not considered.
    if (!names.isEmpty()) {
        candidates = names.keys();
        // QHash keys come in no fixed order. The sort compares text, not numbers, so "Profile 10"
        // precedes "Profile 2".
        candidates.sort(Qt::CaseInsensitive);
    } else {
        candidates = subfolderNames(dataPath);
        // Chromium's internal profiles can carry the marker files too, so in a scan they are
        // excluded by name.
        candidates.removeIf([](const QString& name) {
            return name.compare("Guest Profile"_L1, Qt::CaseInsensitive) == 0
                || name.compare("System Profile"_L1, Qt::CaseInsensitive) == 0;
        });
    }

    QStringList folders;
    for (const auto& candidate : std::as_const(candidates)) {
        // The name test must come first: it keeps a listed "../Other" from being joined to the
        // data path and probed.
        if (isDirectSubfolderName(candidate)
            && checkIsMyProfileFolder(dataPath + u'/' + candidate))
            folders.append(candidate);
    }
    // "Default" goes first and the rest keep their order: Alpha, Default, Profile 1 becomes
    // Default, Alpha, Profile 1. Index 0 or -1 needs no move.
    const auto defaultIndex = folders.indexOf("Default"_L1);
    if (defaultIndex > 0)
        folders.move(defaultIndex, 0);
    return folders;
}

void ChromiumFamilyBrowser::findProfiles()
{
    // The loop does not stop at the first hit, since a program may be installed as a package, a
    // Flatpak and a Snap, each with its own data folder.
    for (const auto& dataPath : getDataPaths()) {
        if (!dataPath.isEmpty() && QFileInfo(dataPath).isDir())
            findProfilesIn(dataPath);
    }
}

void ChromiumFamilyBrowser::findProfilesIn(const QString& dataPath)
{
    // Both conditions are needed: an Opera data folder without enough markers of its own falls
    // through to the ordinary subfolder search.
    if (definition.dataFolderIsProfile && checkIsMyProfileFolder(dataPath)) {
        findOperaProfiles(dataPath);
        return;
    }
    const auto names = readProfilesFromLocalState(dataPath);
    for (const auto& folder : findProfileFolders(dataPath, names)) {
        auto* const profile = addProfile(folder, dataPath + u'/' + folder);
        const QString userName = names.value(folder);
        // A profile named "Default" whose user name is "Work" shows as "Default (Work)". After a
        // scan the map is empty, so displayName stays unset and the plain name is shown.
        if (!userName.isEmpty() && userName != folder)
            profile->displayName = u"%1 (%2)"_s.arg(profile->name, userName);
    }
    // "Local State" names its folders in Unicode: only the scan without it meets these.
    if (names.isEmpty()) {
        // The path is assembled from bytes, because a QString could not carry this name back to
        // the file system; only the display name is text.
        for (const QByteArray& name : unreachableProfileFolders(dataPath))
            addUnreachableProfile(SqliteDatabase::getDisplayName(name),
                                  QFile::encodeName(dataPath) + '/' + name);
    }
}

// Opera keeps its default profile in the data folder itself and names further
// profiles only by their folders; it has no "Local State" profile list to read.
void ChromiumFamilyBrowser::findOperaProfiles(const QString& dataPath)
{
    // "Default" is just a label here: the path is the data folder, not a subfolder of that name.
    addProfile(u"Default"_s, dataPath);
    const QString sideFolder = dataPath + u"/_side_profiles"_s;
    if (!QFileInfo(sideFolder).isDir())
        return;
    for (const auto& name : subfolderNames(sideFolder)) {
        const QString folder = sideFolder + u'/' + name;
        // Side folders must pass the marker test too, so unrelated folders beside the profiles are
        // left out.
        if (checkIsMyProfileFolder(folder))
            addProfile(name, folder);
    }
}
