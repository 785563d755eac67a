#pragma once

#include "app/SqliteDatabase.h"
#include "browsers/RunningPrograms.h"

#include <QHash>
#include <QString>

#include <memory>
#include <vector>

class AppSettings;
class Browser;
class BrowserProfile;

/// The registry of every supported program and of the custom profile folders.
class BrowsersList
{
public:
    BrowsersList();
    ~BrowsersList();

    BrowsersList(const BrowsersList&) = delete;
    BrowsersList& operator=(const BrowsersList&) = delete;

    /// Registers the keys that restoreFromSettings() and saveToSettings() use.
    static void registerSettings(AppSettings& settings);

    /// Runs each program's discovery and resolves where it is installed.
    void populate();
    void restoreFromSettings(AppSettings* settings);
    void saveToSettings(AppSettings* settings) const;

    /// The known or new profile of the folder; null when the folder holds no database.
    BrowserProfile* addCustomProfile(const QString& folder);
    void removeCustomProfile(BrowserProfile* profile);

    std::vector<BrowserProfile*> getAllProfiles() const;
    /// Lists every profile's databases, side by side; with Estimates, as
    /// BrowserProfile::listWithEstimates() does.
    void prefetchDatabaseFiles(SqliteDatabase::ListingDetail detail = SqliteDatabase::ListingDetail::Files);
    std::vector<Browser*> getBrowsersWithProfiles() const;
    std::vector<BrowserProfile*> getSelectedProfiles() const;

    Browser* findBrowserByName(const QString& name) const;
    BrowserProfile* findProfileByPath(const QString& path) const;
    QString detectFamilyByFolder(const QString& folder) const;
    QStringList getFamilyProcessNames(const QString& family) const;

    /// Resolves one command-line profile argument; on failure the result is
    /// empty and error holds the message. May add a custom profile.
    std::vector<BrowserProfile*> findProfilesByArgument(const QString& argument,
                                                        QString& error) const;
    /// The program's profile whose folder name or shown name is name (case
    /// ignored, the exact one first), or null.
    static BrowserProfile* findProfileByShownName(const Browser& browser, const QString& name);
    /// The program named by a profile argument ("/Chrome:..."), or null.
    Browser* findBrowserOfArgument(const QString& argument) const;
    /// The programs that must not run while the profiles are compacted: each
    /// profile's owner (its family for a custom folder), and every program in
    /// namedPrograms (those named on the command line guard their folder targets).
    std::vector<RunningPrograms::Program> getProgramsToCheck(
        const std::vector<BrowserProfile*>& profiles,
        const std::vector<const Browser*>& namedPrograms = {}) const;

    const std::vector<std::unique_ptr<Browser>>& getBrowsers() const { return browsers; }
    const std::vector<std::unique_ptr<BrowserProfile>>& getCustomProfiles() const
    {
        return customProfiles;
    }

private:
    void createBrowsers();
    /// addCustomProfile() for const callers; only customProfiles changes.
    BrowserProfile* findOrAddCustomProfile(const QString& folder) const;

    std::vector<std::unique_ptr<Browser>> browsers;
    // mutable: resolving a folder argument may add a custom profile.
    mutable std::vector<std::unique_ptr<BrowserProfile>> customProfiles;
    /// The custom profiles by their exact path, the first of each path.
    mutable QHash<QString, BrowserProfile*> customProfilesByPath;
};
