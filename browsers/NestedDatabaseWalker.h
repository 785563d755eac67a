#pragma once

#include "app/SqliteDatabase.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

/// Lists the databases that lie below a profile's top folder, in the
/// subfolders a program keeps them in. The walk is bounded, follows no link,
/// stays on the profile's file system and looks only at regular files and
/// folders; every file passes the same tests as the top-level ones, and
/// credential stores are never entered.
class NestedDatabaseWalker
{
public:
    /// Which entries may matter, given the path components from the top folder.
    struct Rules
    {
        /// Whether the folder may lead to databases.
        bool (*checkMayEnter)(const QStringList& folder);
        /// Whether a file of this name in the folder may be one of the program's databases.
        bool (*checkMayBeDatabase)(const QStringList& folder, const QString& name);
    };

    struct Limits
    {
        /// Path components from the top folder to a database, its name included.
        int maxDepth = 8;
        /// Folder entries read, over the whole walk.
        int maxEntries = 20000;
    };

    NestedDatabaseWalker(const QString& topFolder, const Rules& rules, const Limits& limits);
    NestedDatabaseWalker(const QString& topFolder, const Rules& rules);
    ~NestedDatabaseWalker();

    NestedDatabaseWalker(const NestedDatabaseWalker&) = delete;
    NestedDatabaseWalker& operator=(const NestedDatabaseWalker&) = delete;

    /// Walks the subfolders of the top folder of these names, in this order.
    /// With Estimates, each database is estimated through the open that recognised it.
    void walk(const QStringList& roots,
              SqliteDatabase::ListingDetail detail = SqliteDatabase::ListingDetail::Files);

    /// Full paths of the databases found, in the order seen.
    const QStringList& getDatabases() const { return databases; }
    /// Of each database, its size with its -wal file as listed.
    const QList<qint64>& getSizes() const { return sizes; }
    /// Of each database, its estimate (no owner applied) when the walk made them.
    const QList<DatabaseEstimate>& getEstimates() const { return estimates; }
    /// Databases Qt cannot reach (a name on the way is not UTF-8), as relative
    /// display names with the undecodable bytes as \xNN.
    const QStringList& getUnreachable() const { return unreachable; }
    /// One line for the report when a bound cut the walk short, else empty.
    QString getWarning() const;

    /// Adds another listing's databases, sizes and unreachable names to
    /// these, and sorts all of them ignoring case as the top-level listing is.
    void mergeInto(QStringList& allDatabases, QList<qint64>& allSizes, QStringList& allUnreachable) const;

private:
    struct FolderScan;
    /// Reads the subfolder `name` of the open folder, whose components are on the path already.
    void walkFolder(int parentFd, const char* name);
    /// Opens the entry of the folder (a folder, or a file for reading, as the
    /// flags say): never through a link, never onto another file system than
    /// the top folder's. -1 when it cannot.
    int openEntry(int parentFd, const char* name, int flags) const;
    /// Hands each entry of the open folder to visitEntry(), until that says stop.
    void readEntries(int fd, FolderScan& scan);
    /// One entry (d_type as readdir gives it); false once the walk must stop.
    bool visitEntry(FolderScan& scan, const char* name, unsigned char type);
    void enterFolder(int folderFd, const char* name);
    void examineFile(FolderScan& scan, const char* name);
    /// Adds one component to the path of the folder being walked, or takes the last one off.
    void pushComponent(const char* name, const QString& decoded);
    void popComponent();
    /// The folder being walked as the report shows it, its undecodable bytes as \xNN.
    QString getShownPath() const;

    const QString topFolder;
    const Rules rules;
    const Limits limits;
    unsigned long long topDevice = 0;
    int entriesRead = 0;
    bool entriesExceeded = false;
    bool depthExceeded = false;
    /// The folder being walked, as path components from the top folder: as
    /// Qt decodes them, joined, and as the bytes they are.
    QStringList components;
    QString relativePath;
    QList<QByteArray> rawComponents;
    /// How many of the components Qt cannot reach.
    int unreachableComponents = 0;
    QStringList databases;
    QList<qint64> sizes;
    bool withEstimates = false;
    QList<DatabaseEstimate> estimates;
    QStringList unreachable;
};
