#include "browsers/FirefoxFamilyBrowser.h"

#include "browsers/ProfileRoots.h"
#include "browsers/RunningPrograms.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

using namespace Qt::StringLiterals;

namespace {

// "profiles.ini" belongs to another program and may be anything. Real ones
// hold a few sections of a few lines; a larger file is refused unread.
constexpr qint64 maxIniSize = 1024 * 1024;

QByteArray readSmallRegularFile(const QString& filePath, qint64 maxSize)
{
    // Only a regular file: opening a FIFO planted under that name would block.
    const QFileInfo info(filePath);
    if (!info.isFile() || info.size() > maxSize)
        return {};
    QFile file(filePath);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Bounded even if the file grew after the size check.
    QByteArray contents = file.read(maxSize + 1);
    if (contents.size() > maxSize)
        return {};
    return contents;
}

bool isSameOrInside(const QString& folder, const QString& base)
{
    const QString prefix = base.endsWith(u'/') ? base : base + u'/';
    return folder == base || folder.startsWith(prefix);
}

// The folder of a relative "Path", or empty when it leads out of the data
// folder: a hostile file must not point us at databases elsewhere. ".." is
// seen in the text, a link inside the data folder only in the canonical path.
QString relativeProfileFolder(const QString& dataPath, const QString& path)
{
    const QString base = QDir::cleanPath(dataPath);
    const QString folder = QDir::cleanPath(base + u'/' + path);
    if (!isSameOrInside(folder, base))
        return {};
    const QString canonicalBase = QFileInfo(base).canonicalFilePath();
    const QString canonicalFolder = QFileInfo(folder).canonicalFilePath();
    if (canonicalBase.isEmpty() || canonicalFolder.isEmpty()
        || !isSameOrInside(canonicalFolder, canonicalBase))
        return {};
    return folder;
}

} // namespace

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
         {u"thunderbird-bin"_s},
         {u"thunderbird"_s, u"org.mozilla.Thunderbird"_s, u"thunderbird_thunderbird"_s}},
        // The native build shares ~/.thunderbird, whose profiles Thunderbird's row finds.
        {u"Betterbird"_s, u"Betterbird"_s, u"Betterbird"_s, {u"betterbird"_s},
         {u"betterbird.exe"_s, u"Betterbird"_s},
         {u".var/app/eu.betterbird.Betterbird/.thunderbird"_s}, {u"betterbird-bin"_s},
         {u"betterbird"_s, u"eu.betterbird.Betterbird"_s}},
    };
}

QString FirefoxFamilyBrowser::getName() const
{
    return definition.name;
}

QStringList FirefoxFamilyBrowser::getProcessNames() const
{
    return RunningPrograms::platformProcessNames(definition.processNames,
                                                 definition.linuxProcessNames);
}

QStringList FirefoxFamilyBrowser::getInstalledNames() const
{
    return definition.installedNames;
}

QString FirefoxFamilyBrowser::getFamilyName() const
{
    return u"Mozilla"_s;
}

QStringList FirefoxFamilyBrowser::getDesktopEntries() const
{
    return definition.desktopEntries;
}

QStringList FirefoxFamilyBrowser::getDataPaths() const
{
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
    const QByteArray contents = readSmallRegularFile(filePath, maxIniSize);
    QTextStream stream(contents);
    std::vector<IniSection> sections;
    QString line;
    while (stream.readLineInto(&line)) {
        const QString text = line.trimmed();
        if (text.isEmpty() || text.startsWith(u';') || text.startsWith(u'#'))
            continue;
        if (text.startsWith(u'[') && text.endsWith(u']')) {
            sections.push_back({text.mid(1, text.size() - 2).trimmed(), {}});
            continue;
        }
        const auto equals = text.indexOf(u'=');
        if (sections.empty() || equals <= 0)
            continue;
        sections.back().keys.insert(text.left(equals).trimmed().toLower(),
                                    text.mid(equals + 1).trimmed());
    }
    return sections;
}

void FirefoxFamilyBrowser::findProfiles()
{
    for (const auto& dataPath : getDataPaths()) {
        if (!dataPath.isEmpty() && QFileInfo(dataPath).isDir())
            findProfilesIn(dataPath);
    }
}

void FirefoxFamilyBrowser::findProfilesIn(const QString& dataPath)
{
    for (const auto& section : readIniSections(dataPath + u"/profiles.ini"_s)) {
        if (!section.name.startsWith("Profile"_L1, Qt::CaseInsensitive))
            continue;
        const QString path = section.keys.value(u"path"_s);
        if (path.isEmpty())
            continue;
        // "IsRelative=yes" is no number and so means an absolute path.
        const bool relative = section.keys.value(u"isrelative"_s, u"1"_s).toInt() != 0;
        const QString folder =
            relative ? relativeProfileFolder(dataPath, path) : QDir::fromNativeSeparators(path);
        if (folder.isEmpty() || !QFileInfo(folder).isDir())
            continue;
        const QString name = section.keys.value(u"name"_s);
        addProfile(name.isEmpty() ? QFileInfo(folder).fileName() : name, folder);
    }
}
