#pragma once

#include "browsers/Browser.h"
#include "browsers/NestedDatabaseWalker.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

/// Every program built on Gecko (browsers and mail clients); one instance per
/// row of getKnownBrowsers(). Profiles are the "Profile…" sections of each
/// data folder's "profiles.ini" whose folder exists.
class FirefoxFamilyBrowser : public Browser
{
public:
    /// One known program.
    struct Definition
    {
        QString name;
        QString windowsDataPath; ///< relative to the Windows application-data folder
        QString macDataPath;     ///< relative to ProfileRoots::getMacLibrary() on macOS
        QStringList processNames;
        QStringList installedNames;
        QStringList linuxDataPaths;    ///< candidate folders in ProfileRoots::dataFolders() form
        QStringList linuxProcessNames; ///< extra process names on Linux
        QStringList desktopEntries;    ///< desktop entry ids, without ".desktop"
        bool mailClient = false;       ///< a mail program, not a browser
    };

    /// One "[name]" section of "profiles.ini": keys lower-cased, values trimmed.
    struct IniSection
    {
        QString name;
        QHash<QString, QString> keys;
        /// The same values as bytes: a path need not be UTF-8.
        QHash<QString, QByteArray> rawValues;
    };

    explicit FirefoxFamilyBrowser(const Definition& definition);
    ~FirefoxFamilyBrowser() override;

    /// The known programs, in their fixed order, built anew on each call.
    static std::vector<Definition> getKnownBrowsers();

    QString getName() const override;
    QStringList getProcessNames() const override;
    QStringList getInstalledNames() const override;
    QString getFamilyName() const override;
    void findProfiles() override;
    /// Holds "bookmarkbackups", "places.sqlite" or "prefs.js".
    bool checkIsMyProfileFolder(const QString& folder) const override;
    QStringList getDesktopEntries() const override;
    QString getGenericIconName() const override;

    /// The candidate data folders on this platform, in search order (not checked).
    QStringList getDataPaths() const;

    /// The family name of every program of this class and of custom folders like theirs.
    static QString familyName() { return QStringLiteral("Mozilla"); }
    /// Subfolders of a profile that hold databases of their own: site storage
    /// and the mail programs' calendars.
    static QStringList getNestedDatabaseFolders();
    /// Which entries of those subfolders are the program's databases.
    static const NestedDatabaseWalker::Rules nestedDatabaseRules;

    /// The sections of an ini file in file order; none when the file is
    /// missing, not a regular file or unreadable. Reading stops at a size cap.
    static std::vector<IniSection> readIniSections(const QString& filePath);

    const Definition definition;

private:
    void findProfilesIn(const QString& dataPath);
    /// A profile whose Path bytes are not UTF-8: reported as skipped when the folder exists.
    void addUnreachableFolder(const QString& dataPath, const QByteArray& path, bool relative,
                              const QString& name);
};
