/*
 * Lists the SQLite databases of one profile folder and answers questions about their names, sizes
 * and estimates from that listing. The first call that needs the files runs listDatabaseFiles(),
 * which fills the file, size, estimate and warning members together; later calls read them until
 * forgetDatabaseFiles() drops them all. Whichever call lists first decides whether there are
 * estimates. Nothing here locks, so two threads must not list the same profile at once.
 */
#include "browsers/BrowserProfile.h"

#include "app/SqliteDatabase.h"
#include "browsers/Browser.h"
#include "browsers/FirefoxFamilyBrowser.h"
#include "browsers/NestedDatabaseWalker.h"

#include <QFileInfo>

#include <numeric>

using namespace Qt::StringLiterals;

BrowserProfile::BrowserProfile(Browser* browser, const QString& name, const QString& path)
    : name(name)
    , path(path)
    , browser(browser)
{
    // The family is copied once here; without a browser it stays empty.
    if (browser)
        family = browser->getFamilyName();
}

// The browser pointer stays null, and getOwnerName() then falls back to the family.
BrowserProfile::BrowserProfile(const QString& family, const QString& name, const QString& path)
    : name(name)
    , path(path)
    , family(family)
    , custom(true)
{
}

BrowserProfile::~BrowserProfile() = default;

QString BrowserProfile::getDisplayName() const
{
    if (!displayName.isEmpty())
        return displayName;
    // Only custom folders name their family; a program's profile sits under its program already.
    if (custom && !family.isEmpty())
        return u"%1  [%2]"_s.arg(name, family);
    return name;
}

QString BrowserProfile::getOwnerName() const
{
    if (browser)
        return browser->getName();
    return family.isEmpty() ? name : family;
}

const QStringList& BrowserProfile::getDatabaseFiles()
{
    if (!databaseFilesCached)
        listDatabaseFiles(SqliteDatabase::ListingDetail::Files);
    return databaseFiles;
}

// Has no effect after a plain getDatabaseFiles(): the listing is then cached without estimates,
// and forgetDatabaseFiles() must come first to get them.
void BrowserProfile::listWithEstimates()
{
    if (!databaseFilesCached)
        listDatabaseFiles(SqliteDatabase::ListingDetail::Estimates);
}

// The pointer leads into the hash, so it is good only until the profile is forgotten or listed
// again.
const DatabaseEstimate* BrowserProfile::getListedEstimate(const QString& file) const
{
    const auto found = listedEstimates.constFind(file);
    return found == listedEstimates.cend() ? nullptr : &found.value();
}

void BrowserProfile::listDatabaseFiles(SqliteDatabase::ListingDetail detail)
{
    // Set before any early return, so a folder that yields nothing is not listed again on every
    // call.
    databaseFilesCached = true;
    // The path of an unreachable folder is only its shown form, which may name another folder.
    if (!unreachableFolder.isEmpty()) {
        unreachableFiles = {unreachableFolder};
        return;
    }
    SqliteDatabase::Listing listing = SqliteDatabase::listFolder(path, detail);
    databaseFiles = std::move(listing.databases);
    listedSizes = std::move(listing.sizes);
    unreachableFiles = std::move(listing.unreachable);
    keepListedEstimates(databaseFiles, listing.estimates);
    // Firefox and its kin keep per-site storage and calendars in subfolders,
    // which fill up and shrink as much as the top-level databases.
    if (family != FirefoxFamilyBrowser::familyName())
        return;
    NestedDatabaseWalker walker(path, FirefoxFamilyBrowser::nestedDatabaseRules);
    walker.walk(FirefoxFamilyBrowser::getNestedDatabaseFolders(), detail);
    // Done with the walker's own lists, where an estimate and its file share an index; in the
    // merged list that index would belong to another file.
    keepListedEstimates(walker.getDatabases(), walker.getEstimates());
    walker.mergeInto(databaseFiles, listedSizes, unreachableFiles);
    listingWarning = walker.getWarning();
}

// Pairs the lists by index, so files must hold at least as many entries as estimates, in the same
// order. A listing without estimates adds nothing.
void BrowserProfile::keepListedEstimates(const QStringList& files, const QList<DatabaseEstimate>& estimates)
{
    const QString owner = getOwnerName();
    for (qsizetype i = 0; i < estimates.size(); ++i) {
        DatabaseEstimate estimate = estimates.at(i);
        const QString& file = files.at(i);
        estimate.applyOwner(family, file.mid(file.lastIndexOf(u'/') + 1), owner);
        listedEstimates.insert(file, estimate);
    }
}

QString BrowserProfile::getDatabaseName(const QString& file) const
{
    // A custom path may already end in '/'. Ending the prefix in one keeps "/p/a" from matching
    // "/p/ab/x.sqlite", while "/p/a/storage/x.sqlite" becomes "storage/x.sqlite".
    const QString prefix = path.endsWith(u'/') ? path : path + u'/';
    return file.startsWith(prefix) ? file.mid(prefix.size()) : QFileInfo(file).fileName();
}

const QString& BrowserProfile::getListingWarning()
{
    // Called for its effect: it makes sure the listing has been made.
    getDatabaseFiles();
    return listingWarning;
}

const QStringList& BrowserProfile::getUnreachableFiles()
{
    getDatabaseFiles();
    return unreachableFiles;
}

qint64 BrowserProfile::getTotalSize()
{
    qint64 total = 0;
    // Measured per call: sizes change with every compaction, and a vanished file counts 0.
    for (const auto& file : getDatabaseFiles())
        total += SqliteDatabase::getDatabaseSize(file);
    return total;
}

qint64 BrowserProfile::getListedSize()
{
    const QList<qint64>& sizes = getListedSizes();
    // The 64-bit start value makes the whole sum 64-bit; a plain 0 would add up in int.
    return std::accumulate(sizes.cbegin(), sizes.cend(), qint64(0));
}

const QList<qint64>& BrowserProfile::getListedSizes()
{
    getDatabaseFiles();
    return listedSizes;
}

// Everything the listing filled goes together with the flag, or old estimates would outlive their
// files. References handed out earlier now show empty lists.
void BrowserProfile::forgetDatabaseFiles()
{
    databaseFiles.clear();
    listingWarning.clear();
    listedSizes.clear();
    listedEstimates.clear();
    unreachableFiles.clear();
    databaseFilesCached = false;
}

QString BrowserProfile::asSettingsString() const
{
    return family + u'\t' + path;
}

bool BrowserProfile::parseSettingsString(const QString& text, QString& family, QString& path)
{
    // Only the first TAB splits, so a path may contain TABs itself. A TAB at the start is valid
    // and means an empty family. Without a TAB both outputs stay untouched; with an empty path
    // they have already been written.
    const auto tab = text.indexOf(u'\t');
    if (tab < 0)
        return false;
    family = text.left(tab);
    path = text.mid(tab + 1);
    return !path.isEmpty();
}
