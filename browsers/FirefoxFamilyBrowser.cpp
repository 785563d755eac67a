#include "browsers/FirefoxFamilyBrowser.h"

#include "app/SqliteDatabase.h"
#include "browsers/ProfileRoots.h"
#include "browsers/RunningPrograms.h"
#include "core/FileSystemHelpers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// "profiles.ini" belongs to another program and may be anything. Real ones
// hold a few sections of a few lines; a larger file is refused unread.
constexpr qint64 maxIniSize = 1024 * 1024;

// Works on QString and QByteArray alike, so text paths and raw byte paths follow the same rule. It
// compares characters only, so the caller has to clean or canonicalise both paths first.
template <typename Text, typename Char>
bool isSameOrInside(const Text& folder, const Text& base, Char separator)
{
    // The separator keeps siblings apart: with base "/d/firefox", "/d/firefox-old" does not match
    // but "/d/firefox/a" does. A base of "/" already ends with it and must not become "//".
    const Text prefix = base.endsWith(separator) ? base : base + separator;
    return folder == base || folder.startsWith(prefix);
}

/// The canonical form of a path given as bytes; empty when it does not exist.
QByteArray canonicalBytes(const QByteArray& path)
{
    // realpath() writes at most PATH_MAX bytes including the terminator, and the QByteArray copies
    // them before the buffer goes out of scope.
    char resolved[PATH_MAX];
    return ::realpath(path.constData(), resolved) ? QByteArray(resolved) : QByteArray();
}

// The folder of a relative "Path", or empty when it leads out of the data
// folder: a hostile file must not point us at databases elsewhere. ".." is
// seen in the text, a link inside the data folder only in the canonical path.
QString relativeProfileFolder(const QString& dataPath, const QString& path)
{
    const QString base = QDir::cleanPath(dataPath);
    // cleanPath() folds ".." without touching the disk: base "/d/firefox" with path "../x" becomes
    // "/d/x", which the next test rejects.
    const QString folder = QDir::cleanPath(base + u'/' + path);
    if (!isSameOrInside(folder, base, u'/'))
        return {};
    // Both sides are canonicalised, so a data folder that is itself a link still matches its own
    // profiles.
    const QString canonicalBase = QFileInfo(base).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    // canonicalFilePath() is empty for something that does not exist. An empty base has to be
    // refused here, since its prefix would be "/" and match every absolute path.
    if (canonicalBase.isEmpty() || canonicalFolder.isEmpty()
        || !isSameOrInside(canonicalFolder, canonicalBase, u'/'))
        return {};
    // The result keeps the spelling built from dataPath; the canonical form serves only for the
    // check.
    return folder;
}

// Site storage lies in storage/<repository>/<origin>/<client>/: LocalStorage
// as ls/data.sqlite, IndexedDB as idb/*.sqlite, the cache API as
// cache/caches.sqlite. Only these are Firefox's own: the blobs, cache entries
// and files a page stores beside them are the page's bytes, whatever they hold.
const QStringList& storageRepositories()
{
    static const QStringList names{u"default"_s, u"permanent"_s, u"temporary"_s};
    return names;
}

constexpr qsizetype storageClientDepth = 4;

/// Firefox's storage clients. Those whose databases are listed (ls, idb,
/// cache) keep them directly in their folder; the others (the origin-private
/// file system, simple databases, asm.js code) hold none that are listed.
bool checkIsStorageClient(const QString& name)
{
    static const QStringList clients{u"ls"_s, u"idb"_s, u"cache"_s, u"fs"_s, u"sdb"_s, u"asmjs"_s};
    return clients.contains(name);
}

bool checkIsCalendarFolder(const QStringList& folder)
{
    return folder.first() == "calendar-data"_L1;
}

bool checkMayHoldNestedDatabases(const QStringList& folder)
{
    if (checkIsCalendarFolder(folder))
        return folder.size() == 1;
    if (folder.first() != "storage"_L1 || (folder.size() > 1 && !storageRepositories().contains(folder.at(1))))
        return false;
    // Below a client folder lie only a page's blobs (idb/*.files), cache
    // entries (cache/morgue) and files (fs/files): thousands of them would
    // spend the walk's entry bound before later origins' databases were reached.
    return folder.size() <= storageClientDepth || !checkIsStorageClient(folder.at(folder.size() - 2));
}

bool checkMayBeNestedDatabase(const QStringList& folder, const QString& name)
{
    if (checkIsCalendarFolder(folder))
        return name.endsWith(".sqlite"_L1);
    if (folder.size() == 1)
        return name == "ls-archive.sqlite"_L1;
    if (folder.size() < storageClientDepth)
        return false;
    const QString& client = folder.last();
    return (client == "ls"_L1 && name == "data.sqlite"_L1)
        || (client == "idb"_L1 && name.endsWith(".sqlite"_L1))
        || (client == "cache"_L1 && name == "caches.sqlite"_L1);
}

} // namespace

const NestedDatabaseWalker::Rules FirefoxFamilyBrowser::nestedDatabaseRules{
    &checkMayHoldNestedDatabases, &checkMayBeNestedDatabase};

FirefoxFamilyBrowser::FirefoxFamilyBrowser(const Definition& definition)
    : definition(definition)
{
}

FirefoxFamilyBrowser::~FirefoxFamilyBrowser() = default;

std::vector<FirefoxFamilyBrowser::Definition> FirefoxFamilyBrowser::getKnownBrowsers()
{
    return {
        {u"Firefox"_s, u"Mozilla/Firefox"_s, u"Application Support/Firefox"_s, {u"firefox"_s},
         {u"firefox.exe"_s, u"Firefox"_s},
         {u".mozilla/firefox"_s, u"XC/mozilla/firefox"_s,
          u".var/app/org.mozilla.firefox/.mozilla/firefox"_s,
          u".var/app/org.mozilla.firefox/config/mozilla/firefox"_s,
          u"snap/firefox/common/.mozilla/firefox"_s,
          u"snap/firefox/common/.config/mozilla/firefox"_s},
         {u"firefox-esr"_s, u"firefox-bin"_s},
         {u"firefox"_s, u"firefox-esr"_s, u"org.mozilla.firefox"_s, u"firefox_firefox"_s}},
        {u"Waterfox"_s, u"Waterfox"_s, u"Application Support/Waterfox"_s, {u"waterfox"_s},
         {u"waterfox.exe"_s, u"Waterfox"_s},
         {u".waterfox"_s, u".var/app/net.waterfox.waterfox/.waterfox"_s}, {u"waterfox-bin"_s},
         {u"waterfox"_s, u"net.waterfox.waterfox"_s}},
        {u"SeaMonkey"_s, u"Mozilla/SeaMonkey"_s, u"Application Support/SeaMonkey"_s,
         {u"seamonkey"_s}, {u"seamonkey.exe"_s, u"SeaMonkey"_s}, {u".mozilla/seamonkey"_s},
         {u"seamonkey-bin"_s}, {u"seamonkey"_s}},
        {u"Zen"_s, u"zen"_s, u"Application Support/zen"_s, {u"zen"_s},
         {u"zen.exe"_s, u"Zen"_s, u"Zen Browser"_s},
         {u".zen"_s, u"XC/zen"_s, u".var/app/app.zen_browser.zen/.zen"_s}, {u"zen-bin"_s},
         {u"zen"_s, u"zen-browser"_s, u"app.zen_browser.zen"_s}},
        {u"LibreWolf"_s, u"librewolf"_s, u"Application Support/librewolf"_s, {u"librewolf"_s},
         {u"librewolf.exe"_s, u"LibreWolf"_s},
         {u".librewolf"_s, u"XC/librewolf/librewolf"_s,
          u".var/app/io.gitlab.librewolf-community/.librewolf"_s,
          u"snap/librewolf/common/.librewolf"_s},
         {u"librewolf-bin"_s}, {u"librewolf"_s, u"io.gitlab.librewolf-community"_s}},
        {u"Floorp"_s, u"Floorp"_s, u"Application Support/Floorp"_s, {u"floorp"_s},
         {u"floorp.exe"_s, u"Floorp"_s},
         {u".floorp"_s, u"XC/floorp"_s, u".var/app/one.ablaze.floorp/.floorp"_s},
         {u"floorp-bin"_s}, {u"floorp"_s, u"one.ablaze.floorp"_s}},
        // No macOS data folder.
        {u"Pale Moon"_s, u"Moonchild Productions/Pale Moon"_s, {}, {u"palemoon"_s},
         {u"palemoon.exe"_s, u"Pale Moon"_s}, {u".moonchild productions/pale moon"_s},
         {u"palemoon-bin"_s}, {u"palemoon"_s}},
        {u"Basilisk"_s, u"Moonchild Productions/Basilisk"_s, {}, {u"basilisk"_s},
         {u"basilisk.exe"_s, u"Basilisk"_s}, {u".moonchild productions/basilisk"_s},
         {u"basilisk-bin"_s}, {u"basilisk"_s}},
        // The mail clients keep their data directly in the library folder on macOS.
        {u"Thunderbird"_s, u"Thunderbird"_s, u"Thunderbird"_s, {u"thunderbird"_s},
         {u"thunderbird.exe"_s, u"Thunderbird"_s},
         {u".thunderbird"_s, u"XC/thunderbird"_s, u".var/app/org.mozilla.Thunderbird/.thunderbird"_s,
          u"snap/thunderbird/common/.thunderbird"_s},
         // A native Betterbird runs on these same profiles.
         {u"thunderbird-bin"_s, u"betterbird"_s, u"betterbird-bin"_s},
         {u"thunderbird"_s, u"org.mozilla.Thunderbird"_s, u"thunderbird_thunderbird"_s}, true},
        // The native build shares ~/.thunderbird, whose profiles Thunderbird's row finds.
        {u"Betterbird"_s, u"Betterbird"_s, u"Betterbird"_s, {u"betterbird"_s},
         {u"betterbird.exe"_s, u"Betterbird"_s},
         {u".var/app/eu.betterbird.Betterbird/.thunderbird"_s}, {u"betterbird-bin"_s},
         {u"betterbird"_s, u"eu.betterbird.Betterbird"_s}, true},
    };
}

QString FirefoxFamilyBrowser::getGenericIconName() const
{
    return definition.mailClient ? u"mail-client"_s : Browser::getGenericIconName();
}

QString FirefoxFamilyBrowser::getName() const
{
    return definition.name;
}

QStringList FirefoxFamilyBrowser::getProcessNames() const
{
    // For Thunderbird on Linux this gives "thunderbird", "thunderbird-bin", "betterbird" and
    // "betterbird-bin", so a running Betterbird also counts as Thunderbird.
    return RunningPrograms::platformProcessNames(definition.processNames,
                                                 definition.linuxProcessNames);
}

QStringList FirefoxFamilyBrowser::getInstalledNames() const
{
    return definition.installedNames;
}

QString FirefoxFamilyBrowser::getFamilyName() const
{
    return familyName();
}

QStringList FirefoxFamilyBrowser::getNestedDatabaseFolders()
{
    // Only the mail programs keep calendar-data, yet a portable Thunderbird
    // added by hand is a custom folder of the family like any other.
    return {u"storage"_s, u"calendar-data"_s};
}

QStringList FirefoxFamilyBrowser::getDesktopEntries() const
{
    return definition.desktopEntries;
}

QStringList FirefoxFamilyBrowser::getDataPaths() const
{
    // Each platform uses its own part of the arguments. On Linux "XC/zen" becomes "~/.config/zen"
    // unless XDG_CONFIG_HOME holds another absolute path.
    return ProfileRoots::dataFolders(ProfileRoots::getMacLibrary(), definition.macDataPath,
                                     definition.linuxDataPaths);
}

bool FirefoxFamilyBrowser::checkIsMyProfileFolder(const QString& folder) const
{
    return checkFolderHasFile(folder, u"bookmarkbackups"_s)
        || checkFolderHasFile(folder, u"places.sqlite"_s)
        || checkFolderHasFile(folder, u"prefs.js"_s);
}

std::vector<FirefoxFamilyBrowser::IniSection>
FirefoxFamilyBrowser::readIniSections(const QString& filePath)
{
    QByteArray contents = FileSystemHelpers::readSmallRegularFile(filePath, maxIniSize);
    if (contents.startsWith("\xef\xbb\xbf"))
        contents.remove(0, 3); // a UTF-8 byte order mark
    // Read as bytes: a path in it may be no UTF-8, and must stay the bytes it is.
    std::vector<IniSection> sections;
    // Splitting at "\n" and trimming also copes with Windows line ends, as the "\r" goes with the
    // other white space.
    for (const QByteArray& rawLine : contents.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(';') || line.startsWith('#'))
            continue;
        if (line.startsWith('[') && line.endsWith(']')) {
            sections.push_back({QString::fromUtf8(line.mid(1, line.size() - 2)).trimmed(), {}, {}});
            continue;
        }
        const auto equals = line.indexOf('=');
        // Skips keys that come before the first section, which have nowhere to go, as well as
        // lines with no "=" or with nothing in front of it.
        if (sections.empty() || equals <= 0)
            continue;
        const QString key = QString::fromUtf8(line.left(equals)).trimmed().toLower();
        // Only the first "=" separates, so "Path=a=b" has the value "a=b".
        const QByteArray value = line.mid(equals + 1).trimmed();
        // Both hashes are filled under the same key and must stay in step, because
        // findProfilesIn() takes text from one and bytes from the other. A repeated key replaces
        // the earlier value in both.
        sections.back().keys.insert(key, QString::fromUtf8(value));
        sections.back().rawValues.insert(key, value);
    }
    return sections;
}

void FirefoxFamilyBrowser::findProfiles()
{
    // The search goes on after a hit, as native, Flatpak and Snap installations can exist side by
    // side, each with its own "profiles.ini".
    for (const auto& dataPath : getDataPaths()) {
        if (!dataPath.isEmpty() && QFileInfo(dataPath).isDir())
            findProfilesIn(dataPath);
    }
}

void FirefoxFamilyBrowser::findProfilesIn(const QString& dataPath)
{
    for (const auto& section : readIniSections(dataPath + u"/profiles.ini"_s)) {
        // Leaves out sections such as "[General]" that describe no profile.
        if (!section.name.startsWith("Profile"_L1, Qt::CaseInsensitive))
            continue;
        const QString path = section.keys.value(u"path"_s);
        if (path.isEmpty())
            continue;
        // "IsRelative=yes" is no number and so means an absolute path.
        const bool relative = section.keys.value(u"isrelative"_s, u"1"_s).toInt() != 0;
        // This test has to come before a folder is built from the decoded text, which would no
        // longer name the real folder once bytes were replaced. A section without IsRelative
        // counts as relative.
        const QByteArray rawPath = section.rawValues.value(u"path"_s);
        if (!SqliteDatabase::checkIsReachable(rawPath)) {
            addUnreachableFolder(dataPath, rawPath, relative, section.keys.value(u"name"_s));
            continue;
        }
        const QString folder =
            relative ? relativeProfileFolder(dataPath, path) : QDir::fromNativeSeparators(path);
        // An empty folder means relativeProfileFolder() refused the path. The directory test drops
        // entries whose folder is gone, which for absolute paths is the only check made here.
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        const QString name = section.keys.value(u"name"_s);
        // Without a Name, a Path of "Profiles/ab.default" is listed as "ab.default".
        addProfile(name.isEmpty() ? QFileInfo(folder).fileName() : name, folder);
    }
}

void FirefoxFamilyBrowser::addUnreachableFolder(const QString& dataPath, const QByteArray& path,
                                                bool relative, const QString& name)
{
    // The path stays in bytes from here to the report, since a detour through QString could change
    // it. That is why realpath() and stat() are used in place of QFileInfo.
    const QByteArray base = QFile::encodeName(dataPath);
    const QByteArray folder = relative ? base + '/' + path : path;
    const QByteArray canonical = canonicalBytes(folder);
    struct stat status {};
    if (canonical.isEmpty() || ::stat(canonical.constData(), &status) != 0 || !S_ISDIR(status.st_mode))
        return;
    // One comparison is enough here, because realpath() has already resolved both ".." and links.
    if (relative && !isSameOrInside(canonical, canonicalBytes(base), '/'))
        return;
    // Without a "/" lastIndexOf() gives -1, so mid(0) takes the whole path.
    const QByteArray lastName = folder.mid(folder.lastIndexOf('/') + 1);
    addUnreachableProfile(name.isEmpty() ? SqliteDatabase::getDisplayName(lastName) : name, folder);
}
