#pragma once

#include "app/SqliteDatabase.h"

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

class Browser;

/// One profile folder: found on disk for a program, or added by hand (custom).
class BrowserProfile
{
public:
    /// A program's profile; family taken from the owner.
    BrowserProfile(Browser* browser, const QString& name, const QString& path);
    /// A custom profile, owned by the registry.
    BrowserProfile(const QString& family, const QString& name, const QString& path);
    ~BrowserProfile();

    BrowserProfile(const BrowserProfile&) = delete;
    BrowserProfile& operator=(const BrowserProfile&) = delete;

    /// displayName when set; "name  [family]" for a custom profile with a family; else name.
    QString getDisplayName() const;
    /// The owning program's name, else the family, else the profile name.
    QString getOwnerName() const;

    /// Full paths of the profile's SQLite files, listed once and cached: those
    /// directly in the folder and, for the Firefox family, those of its site
    /// storage and calendars below it.
    const QStringList& getDatabaseFiles();
    /// Lists the databases as getDatabaseFiles() does, if not done yet, and
    /// estimates the top-level ones through the listing's own open of each.
    void listWithEstimates();
    /// The estimate the listing made of one of getDatabaseFiles(), the owner
    /// applied; null for a file it did not estimate.
    const DatabaseEstimate* getListedEstimate(const QString& file) const;
    /// A database's name in reports: its path relative to the profile folder.
    QString getDatabaseName(const QString& file) const;
    /// One warning line when the listing below the folder was cut short by
    /// its bounds, else empty; listed with getDatabaseFiles().
    const QString& getListingWarning();
    /// Databases of the folder that Qt cannot reach (names that are not UTF-8),
    /// as display names with the undecodable bytes as \xNN; listed with getDatabaseFiles().
    const QStringList& getUnreachableFiles();
    /// Sum of the current sizes of getDatabaseFiles() (each with its -wal file),
    /// measured anew on every call.
    qint64 getTotalSize();
    /// The same sum as the listing saw it, without measuring again: for a
    /// report right after listing, such as /list.
    qint64 getListedSize();
    /// Each of getDatabaseFiles()' sizes as the listing saw it, in the same order.
    const QList<qint64>& getListedSizes();
    void forgetDatabaseFiles();

    /// family, one TAB, path.
    QString asSettingsString() const;
    /// Splits a settings string at its first TAB; false when there is no TAB or no path.
    static bool parseSettingsString(const QString& text, QString& family, QString& path);

    QString name;
    QString displayName;
    QString path;
    QString family;
    Browser* browser = nullptr;
    bool custom = false;
    bool selected = true;
    /// Set for a folder Qt cannot reach (its name is not UTF-8): the folder
    /// as shown, bytes as \xNN, ending in '/'. Such a profile lists no databases.
    QString unreachableFolder;

private:
    void listDatabaseFiles(SqliteDatabase::ListingDetail detail);
    /// Keeps the estimates a listing made of these files, their owner applied.
    void keepListedEstimates(const QStringList& files, const QList<DatabaseEstimate>& estimates);

    QStringList databaseFiles;
    QString listingWarning;
    QStringList unreachableFiles;
    QList<qint64> listedSizes;
    QHash<QString, DatabaseEstimate> listedEstimates;
    bool databaseFilesCached = false;
};
