#pragma once

#include "browsers/Browser.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <vector>

/// Every browser built on Chromium; one instance per row of getKnownBrowsers().
/// Profiles are the data folder's subfolders named in "Local State", or, in the
/// Opera layout, the data folder itself plus its "_side_profiles" subfolders.
class ChromiumFamilyBrowser : public Browser
{
public:
    /// One known program.
    struct Definition
    {
        QString name;
        QString windowsDataPath;    ///< relative to the Windows application-data folder
        QString macDataPath;        ///< relative to ProfileRoots::getRoamingData() on macOS
        QStringList processNames;
        QStringList installedNames;
        bool reservedFlag = false;
        bool dataFolderIsProfile = false; ///< Opera: the data folder is the default profile
        QStringList linuxDataPaths;    ///< candidate folders in ProfileRoots::dataFolders() form
        QStringList linuxProcessNames; ///< extra process names on Linux
        QStringList desktopEntries;    ///< desktop entry ids, without ".desktop"
    };

    explicit ChromiumFamilyBrowser(const Definition& definition);
    ~ChromiumFamilyBrowser() override;

    /// The known programs, in their fixed order, built anew on each call.
    static std::vector<Definition> getKnownBrowsers();

    QString getName() const override;
    QStringList getProcessNames() const override;
    QStringList getInstalledNames() const override;
    QString getFamilyName() const override;
    void findProfiles() override;
    /// At least two of "Preferences", "History", "Cookies" and "Web Data" inside.
    bool checkIsMyProfileFolder(const QString& folder) const override;
    QStringList getDesktopEntries() const override;

    /// The candidate data folders on this platform, in search order (not checked).
    QStringList getDataPaths() const;

    /// Profile folder name -> the name the user gave it, from dataPath's
    /// "Local State"; empty when the file is missing, not a regular file,
    /// larger than 64 MiB or malformed.
    static QHash<QString, QString> readProfilesFromLocalState(const QString& dataPath);
    /// The profile folder names under dataPath, "Default" first: the keys of
    /// names when there are any, else every marked subfolder but the guest
    /// and system profiles. Names that are not a plain subfolder name ("..",
    /// anything with a separator) are dropped, so no profile lies outside dataPath.
    QStringList findProfileFolders(const QString& dataPath,
                                   const QHash<QString, QString>& names) const;

    const Definition definition;

private:
    void findProfilesIn(const QString& dataPath);
    void findOperaProfiles(const QString& dataPath);
};
