/*
 * Fills one profile's row in the tree and keeps its numbers current. The constructor sets what
 * stays fixed and calls refreshSizeColumn(), which can be called again when the files change;
 * setEstimate() fills the last column once an estimate arrives. Names, paths and file names pass
 * through toDisplayText() before they are shown. The rows share one folder icon, cached for the
 * whole process.
 */
#include "ui/ProfileTreeItem.h"

#include "app/Optimizer.h"
#include "browsers/BrowserProfile.h"

#include <QApplication>
#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QStyle>

using namespace Qt::StringLiterals;

namespace {

enum Column { NameColumn = 0, PathColumn = 1, DatabasesColumn = 2, SizeColumn = 3, WinColumn = 4 };

// The flag is separate from the icon so that a lookup that gave a null icon is not repeated.
struct FolderIconCache
{
    QIcon icon;
    bool fetched = false;
};

FolderIconCache& folderIconCache()
{
    static FolderIconCache cache;
    return cache;
}

bool isUnsafeForOneRow(QChar ch)
{
    const auto code = ch.unicode();
    // C0, DEL and C1 controls; the view would also break lines at U+2028 and U+2029.
    return code < 0x20 || (code >= 0x7f && code <= 0x9f) || code == 0x2028 || code == 0x2029;
}

} // namespace

// The parent row takes this row as its child at once and deletes it later. The profile is only
// pointed to, so it must live as long as the row uses it.
ProfileTreeItem::ProfileTreeItem(QTreeWidgetItem* parent, BrowserProfile* profile)
    : QTreeWidgetItem(parent, Type)
    , profile(profile)
{
    setFlags(flags() | Qt::ItemIsUserCheckable);
    setCheckState(NameColumn, profile->selected ? Qt::Checked : Qt::Unchecked);
    setText(NameColumn, toDisplayText(profile->getDisplayName()));
    // The column may be too narrow for a long name; the tooltip shows it whole.
    setToolTip(NameColumn, text(NameColumn));
    setIcon(NameColumn, getFolderIcon());
    setText(PathColumn, toDisplayText(toShownPath(profile->path)));
    setToolTip(PathColumn, toDisplayText(QDir::toNativeSeparators(profile->path)));
    refreshSizeColumn();
}

ProfileTreeItem::~ProfileTreeItem() = default;

void ProfileTreeItem::refreshSizeColumn()
{
    const auto count = profile->getDatabaseFiles().size();
    const auto none = u"-"_s;
    setText(DatabasesColumn, count == 0 ? none : QString::number(count));
    setText(SizeColumn,
            count == 0 ? none
                       : Optimizer::formatSize(profile->getTotalSize()));
    const Qt::Alignment alignment = Qt::AlignRight | Qt::AlignVCenter;
    setTextAlignment(DatabasesColumn, alignment);
    setTextAlignment(SizeColumn, alignment);
    // Aligned here although setEstimate() fills this column later.
    setTextAlignment(WinColumn, alignment);
}

void ProfileTreeItem::setEstimate(const ProfileEstimate& value)
{
    estimate = value;
    // Tells "nothing was estimated", shown as "-", from an estimate that found nothing to win,
    // shown as a size.
    const bool known = value.estimated > 0;
    setText(WinColumn, known ? Optimizer::formatSize(value.win) : u"-"_s);
    // File names come from another program's folder: each line is made safe on its own.
    QStringList lines;
    for (const QString& line : value.formatShares(*profile))
        lines << toDisplayText(line);
    QString tip = lines.join(u'\n');
    if (value.alreadyCompact > 0)
        tip += u"\n%1 already compact, left alone"_s.arg(value.alreadyCompact);
    setToolTip(WinColumn, tip);
}

ProfileTreeItem* ProfileTreeItem::fromItem(QTreeWidgetItem* item)
{
    // Type is this class's own constant, which hides QTreeWidgetItem::Type. The comparison is what
    // makes the cast valid: program rows and the custom profiles row have other types and give
    // null.
    return item && item->type() == Type ? static_cast<ProfileTreeItem*>(item) : nullptr;
}

QIcon ProfileTreeItem::getFolderIcon()
{
    auto& cache = folderIconCache();
    if (!cache.fetched) {
        cache.icon = QIcon::fromTheme(u"folder"_s, QApplication::style()->standardIcon(QStyle::SP_DirIcon));
        cache.fetched = true;
        // Released with the application rather than after it, when its pixmaps are gone.
        qAddPostRoutine([] { folderIconCache() = FolderIconCache(); });
    }
    return cache.icon;
}

QString ProfileTreeItem::toShownPath(const QString& path)
{
    const QString home = QDir::homePath();
    // An empty home is a prefix of every path and would turn "/etc" into "~/etc"; a home of "/"
    // would show the root as "~".
    if (home.isEmpty() || home == u"/"_s)
        return QDir::toNativeSeparators(path);
    if (path == home)
        return u"~"_s;
    // The "/" must follow the home folder directly: with home "/home/u", "/home/u/x" becomes "~/x"
    // but "/home/user2/x" stays whole. at() stays in range because a path equal to home has
    // already returned.
    if (path.startsWith(home) && path.at(home.size()) == u'/')
        return QDir::toNativeSeparators(u"~"_s + path.mid(home.size()));
    return QDir::toNativeSeparators(path);
}

QString ProfileTreeItem::toDisplayText(const QString& text)
{
    QString result = text;
    // Replaces one character by one, so the length stays the same. A line feed is replaced too,
    // which is why setEstimate() cleans its lines before joining them.
    for (auto& ch : result) {
        if (isUnsafeForOneRow(ch))
            ch = QChar::ReplacementCharacter;
    }
    return result;
}
