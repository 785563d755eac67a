#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class BrowserProfile;

/// One supported program: a browser or another desktop program that keeps
/// SQLite databases in profile folders. The program owns the profiles its
/// discovery found. Family classes fill in the virtual operations.
class Browser
{
public:
    Browser();
    virtual ~Browser();

    Browser(const Browser&) = delete;
    Browser& operator=(const Browser&) = delete;

    /// Display name, as shown and as matched by the command line ("Chrome").
    virtual QString getName() const = 0;
    /// Executable base names whose processes hold the databases open.
    virtual QStringList getProcessNames() const = 0;
    /// Names under which the program may be installed (application bundles).
    virtual QStringList getInstalledNames() const = 0;
    /// "Chromium", "Mozilla", "Safari", "Viber", "Syncthing" or "Plex".
    virtual QString getFamilyName() const = 0;
    /// Discovers the program's profiles on disk and adds them with addProfile().
    virtual void findProfiles() = 0;
    /// Whether the folder looks like a profile folder of this program.
    virtual bool checkIsMyProfileFolder(const QString& folder) const = 0;
    /// Desktop entry ids (without ".desktop") that locate the installed program
    /// and its icon on a freedesktop system; empty where there is none.
    virtual QStringList getDesktopEntries() const = 0;
    /// The icon theme's name for this kind of program, for when it has no icon
    /// of its own: "web-browser" here.
    virtual QString getGenericIconName() const;

    /// Looks up the installed location once; later calls do nothing.
    void resolveInstalledPath();
    QString getInstalledPath() const { return installedPath; }
    /// The icon of the installed program, looked up once; a null icon when none.
    QIcon getIcon() const;

    /// Adds a profile, or returns the known one when its folder is already listed.
    BrowserProfile* addProfile(const QString& name, const QString& path);
    /// Adds a profile whose folder (native bytes) Qt cannot reach, since its
    /// name is not UTF-8, so that it is reported as skipped, never silently left out.
    BrowserProfile* addUnreachableProfile(const QString& name, const QByteArray& folder);
    BrowserProfile* findProfileByPath(const QString& path) const;
    BrowserProfile* findProfileByName(const QString& name) const;
    /// Removes and deletes the profile; a profile of another owner is ignored.
    void removeProfile(BrowserProfile* profile);
    const std::vector<std::unique_ptr<BrowserProfile>>& getProfiles() const { return profiles; }

    /// Native separators to '/', trailing '/' removed ("/" stays "/").
    static QString normalizePath(const QString& path);
    /// Whether folder + "/" + fileName names an existing entry (file or folder).
    static bool checkFolderHasFile(const QString& folder, const QString& fileName);

private:
    QString uniqueProfileName(const QString& name, const QString& path) const;
    /// Adds the profile to the lookups; an earlier profile of the same key keeps it.
    void indexProfile(BrowserProfile* profile);

    QString installedPath;
    bool installedPathResolved = false;
    mutable QIcon icon;
    mutable bool iconLoaded = false;
    std::vector<std::unique_ptr<BrowserProfile>> profiles;
    // Lookups that stay fast with thousands of profiles: exact paths, exact
    // names, and names folded to ignore case.
    QHash<QString, BrowserProfile*> profilesByPath;
    QHash<QString, BrowserProfile*> profilesByName;
    QHash<QString, BrowserProfile*> profilesByFoldedName;
};
