#include "ui/ProfilesTree.h"

#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "core/FileSystemHelpers.h"
#include "ui/ContextMenuKey.h"
#include "ui/PathItemDelegate.h"
#include "ui/ProfileTreeItem.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDragMoveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScopedValueRollback>
#include <QStyle>
#include <QUrl>
#include <QtConcurrent>

#include <algorithm>
#include <optional>
#include <utility>

using namespace Qt::StringLiterals;

namespace {

enum Column { NameColumn = 0, PathColumn = 1, DatabasesColumn = 2, SizeColumn = 3, WinColumn = 4 };

constexpr int placeholderMargin = 16;
/// Estimates read at once at most: the newest and older ones still ending.
constexpr int estimateThreads = 4;

// Tells the custom profiles row from a program row without trusting a stored pointer.
constexpr int customProfilesRowType = QTreeWidgetItem::UserType + 2;

/// What the worker estimates of one profile row: copies only, as the
/// registry may drop the profile while it reads.
struct EstimateInput
{
    QStringList paths;
    QString family;
    QString owner;
};

/// The profile's estimate as ProfileEstimate::ofFiles makes it, file by file
/// so that a stop waits for one file at most; nothing once stopped.
std::optional<ProfileEstimate> estimateProfile(const EstimateInput& input, const MinimumGain& gain,
                                               const std::atomic_bool& stopping,
                                               const ProfilesTree::EstimateFileHook& hook)
{
    ProfileEstimate result;
    for (const QString& path : input.paths) {
        if (hook)
            hook(stopping);
        if (stopping)
            return std::nullopt;
        const ProfileEstimate file = ProfileEstimate::ofFiles({path}, input.family, input.owner, gain, true);
        result.add(file);
        result.files.insert(result.files.end(), file.files.begin(), file.files.end());
    }
    return result;
}

ProfilesTree::EstimateFileHook& estimateFileHook()
{
    static ProfilesTree::EstimateFileHook hook;
    return hook;
}

/// The share of the width the name column may take: long names (Chrome's are
/// typed by users) must leave the path and the numbers in view.
constexpr int nameColumnMaxPercent = 40;

/// The installed program's icon, else the theme's icon of its desktop id (a
/// theme may know a program that is not installed), else the theme's icon of
/// its kind; never a blank page.
QIcon programIcon(const Browser* program)
{
    const auto icon = program->getIcon();
    if (!icon.isNull())
        return icon;
    for (const auto& id : program->getDesktopEntries()) {
        if (QIcon::hasThemeIcon(id))
            return QIcon::fromTheme(id);
    }
    return QIcon::fromTheme(program->getGenericIconName(),
                            QApplication::style()->standardIcon(QStyle::SP_ComputerIcon));
}

} // namespace

ProfilesTree::ProfilesTree(QWidget* parent)
    : QTreeWidget(parent)
{
    setColumnCount(5);
    setHeaderLabels({u"Name"_s, u"Path"_s, u"Databases"_s, u"Size"_s, u"To win"_s});
    headerItem()->setToolTip(NameColumn, u"Programs and their profiles; ticked ones are optimized"_s);
    headerItem()->setToolTip(PathColumn, u"The profile's folder"_s);
    headerItem()->setToolTip(DatabasesColumn, u"How many SQLite databases the profile holds"_s);
    headerItem()->setToolTip(SizeColumn, u"The size of those databases now"_s);
    headerItem()->setToolTip(WinColumn, u"About what optimizing would give back: free pages and unused space "
                                        u"inside the databases, beyond what compacted files keep"_s);
    // The keyboard's way to the context menu besides the Menu key.
    ContextMenuKey::install(this);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAcceptDrops(true);

    auto* const tableHeader = header();
    tableHeader->setStretchLastSection(false);
    tableHeader->setSectionResizeMode(NameColumn, QHeaderView::Interactive);
    setTextElideMode(Qt::ElideRight);
    tableHeader->setSectionResizeMode(PathColumn, QHeaderView::Stretch);
    tableHeader->setSectionResizeMode(DatabasesColumn, QHeaderView::ResizeToContents);
    tableHeader->setSectionResizeMode(SizeColumn, QHeaderView::ResizeToContents);
    tableHeader->setSectionResizeMode(WinColumn, QHeaderView::ResizeToContents);

    // The estimates read files, maybe of a slow mount: off the shared pool,
    // where Qt's own painting and the run wait for threads, and with room for
    // a new one beside an old one that has not ended yet.
    estimatePool = new QThreadPool(this);
    estimatePool->setMaxThreadCount(estimateThreads);

    setItemDelegateForColumn(PathColumn, new PathItemDelegate(this));
    connect(this, &QTreeWidget::itemChanged, this, &ProfilesTree::slotItemChanged);
}

ProfilesTree::~ProfilesTree()
{
    finishEstimates();
}

void ProfilesTree::populate(BrowsersList* list)
{
    {
        const QScopedValueRollback suppress(suppressItemChanges, true);
        clear();
        customProfilesRow = nullptr;
        if (list) {
            for (auto* const program : list->getBrowsersWithProfiles())
                addBrowser(program);
            addCustomProfiles(list);
        }
        expandAll();
    }
    fitNameColumn();
    startEstimates();
    Q_EMIT checkedCountChanged(getCheckedCount());
}

void ProfilesTree::setMinimumGain(const MinimumGain& gain)
{
    minimumGain = gain;
    // The rows keep each database's estimate: only the counting changes.
    const QScopedValueRollback suppress(suppressItemChanges, true);
    for (auto* const item : getProfileItems()) {
        if (item->getEstimate())
            item->setEstimate(ProfileEstimate::recount(*item->getEstimate(), gain));
    }
    Q_EMIT estimatesChanged();
}

void ProfilesTree::setEstimateFileHook(EstimateFileHook hook)
{
    estimateFileHook() = std::move(hook);
}

void ProfilesTree::startEstimates()
{
    if (estimatesHeld) {
        estimatesOwed = true;
        return;
    }
    std::vector<EstimateInput> inputs;
    const std::vector<ProfileTreeItem*> items = getProfileItems();
    for (auto* const item : items) {
        BrowserProfile* const profile = item->getProfile();
        inputs.push_back({profile->getDatabaseFiles(), profile->family, profile->getOwnerName()});
    }
    // Its result would be dropped; on a hung mount it may never end, so it is not waited for.
    stopEstimates();
    auto stopping = std::make_shared<std::atomic_bool>(false);
    auto* const watcher = new QFutureWatcher<FileEstimates>(this);
    connect(watcher, &QFutureWatcherBase::finished, this,
            [this, watcher, items] { applyEstimates(watcher, items); });
    runningEstimates.push_back({watcher, stopping});
    watcher->setFuture(QtConcurrent::run(estimatePool,
                                         [inputs, gain = minimumGain, stopping, hook = estimateFileHook()] {
        FileEstimates estimates;
        for (const EstimateInput& input : inputs) {
            auto estimate = estimateProfile(input, gain, *stopping, hook);
            if (!estimate)
                break;
            estimates.push_back(std::move(*estimate));
        }
        return estimates;
    }));
}

void ProfilesTree::stopEstimates()
{
    for (const RunningEstimate& running : runningEstimates)
        *running.stopping = true;
}

QList<QFuture<void>> ProfilesTree::holdEstimates()
{
    estimatesHeld = true;
    // Stopped before it was shown, the newest estimate is read again once resumed.
    if (!runningEstimates.empty() && !*runningEstimates.back().stopping)
        estimatesOwed = true;
    stopEstimates();
    // Not waited for here: one reading a hung mount would freeze the window.
    QList<QFuture<void>> readers;
    for (const RunningEstimate& running : runningEstimates)
        readers.append(QFuture<void>(running.watcher->future()));
    return readers;
}

void ProfilesTree::finishEstimates()
{
    stopEstimates();
    for (const RunningEstimate& running : runningEstimates)
        running.watcher->waitForFinished();
}

void ProfilesTree::resumeEstimates()
{
    estimatesHeld = false;
    if (std::exchange(estimatesOwed, false))
        startEstimates();
}

void ProfilesTree::applyEstimates(QFutureWatcher<FileEstimates>* watcher, const std::vector<ProfileTreeItem*>& items)
{
    const auto running = std::find_if(runningEstimates.begin(), runningEstimates.end(),
                                      [watcher](const RunningEstimate& entry) { return entry.watcher == watcher; });
    if (running == runningEstimates.end())
        return;
    const bool shown = running + 1 == runningEstimates.end() && !*running->stopping;
    runningEstimates.erase(running);
    watcher->deleteLater();
    const FileEstimates estimates = watcher->result();
    // Rebuilt meanwhile without a new estimate (cleared for a discovery): nothing to fill.
    if (!shown || items != getProfileItems() || estimates.size() != items.size())
        return;
    // Counted here, under the gain as it is now: it may have changed while the files were read.
    const QScopedValueRollback suppress(suppressItemChanges, true);
    for (std::size_t i = 0; i < estimates.size(); ++i)
        items.at(i)->setEstimate(ProfileEstimate::recount(estimates.at(i), minimumGain));
    Q_EMIT estimatesChanged();
}

ProfileEstimate ProfilesTree::getCheckedEstimate() const
{
    ProfileEstimate total;
    for (const auto* const item : getProfileItems()) {
        if (item->checkState(NameColumn) == Qt::Checked && item->getEstimate())
            total.add(*item->getEstimate());
    }
    return total;
}

void ProfilesTree::fitNameColumn()
{
    const int limit = viewport()->width() * nameColumnMaxPercent / 100;
    header()->resizeSection(NameColumn, std::min(sizeHintForColumn(NameColumn), limit));
}

void ProfilesTree::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        Q_EMIT startRequested();
        event->accept();
        return;
    }
    QTreeWidget::keyPressEvent(event);
}

void ProfilesTree::resizeEvent(QResizeEvent* event)
{
    QTreeWidget::resizeEvent(event);
    fitNameColumn();
}

// The row belongs to no tree yet, so the caller must insert it.
QTreeWidgetItem* ProfilesTree::createTopLevelRow(const QString& text, const QIcon& icon,
                                                 int type) const
{
    auto* const row = new QTreeWidgetItem(type);
    row->setText(NameColumn, text);
    row->setIcon(NameColumn, icon);
    row->setFlags(row->flags() | Qt::ItemIsUserCheckable);
    auto font = row->font(NameColumn);
    font.setWeight(QFont::Bold);
    row->setFont(NameColumn, font);
    return row;
}

void ProfilesTree::addBrowser(Browser* program)
{
    if (!program)
        return;
    // The rows are built before they join the tree: one insertion instead of one per profile.
    auto* const row = createTopLevelRow(program->getName(), programIcon(program),
                                        QTreeWidgetItem::Type);
    // The parent row owns these items, so no pointer is kept here.
    for (const auto& profile : program->getProfiles())
        new ProfileTreeItem(row, profile.get());
    // Needs the children in place, as the box of the parent is worked out from theirs.
    refreshBrowserCheckState(row);

    const QScopedValueRollback suppress(suppressItemChanges, true);
    // Custom profiles stay last even when a program is added afterwards.
    if (auto* const customRow = getCustomProfilesRow())
        insertTopLevelItem(indexOfTopLevelItem(customRow), row);
    else
        addTopLevelItem(row);
}

void ProfilesTree::addCustomProfiles(BrowsersList* list)
{
    // No heading is made without custom profiles, and never a second one.
    if (!list || list->getCustomProfiles().empty() || getCustomProfilesRow())
        return;
    auto* const row = createTopLevelRow(u"Custom profiles"_s, ProfileTreeItem::getFolderIcon(),
                                        customProfilesRowType);
    for (const auto& profile : list->getCustomProfiles())
        new ProfileTreeItem(row, profile.get());
    refreshBrowserCheckState(row);

    const QScopedValueRollback suppress(suppressItemChanges, true);
    addTopLevelItem(row);
    customProfilesRow = row;
}

QTreeWidgetItem* ProfilesTree::getCustomProfilesRow() const
{
    // QTreeWidget::clear() is not virtual and deletes the row behind our back:
    // only a row still in the tree is dereferenced.
    if (!customProfilesRow || indexOfTopLevelItem(customProfilesRow) < 0)
        return nullptr;
    // A later row could have been created at the address of a deleted one. The type check keeps
    // such a program row from passing as the custom row.
    return customProfilesRow->type() == customProfilesRowType ? customProfilesRow : nullptr;
}

void ProfilesTree::setCustomProfilesAllowed(bool allowed)
{
    customProfilesAllowed = allowed;
}

void ProfilesTree::setPlaceholderText(const QString& text)
{
    placeholderText = text;
    // The text is painted in paintEvent, so the viewport must be told to repaint.
    viewport()->update();
}

// Collects the profile rows in display order. The pointers hold only until the tree is next
// cleared or populated.
std::vector<ProfileTreeItem*> ProfilesTree::getProfileItems() const
{
    std::vector<ProfileTreeItem*> items;
    for (int row = 0; row < topLevelItemCount(); ++row) {
        const auto* const parent = topLevelItem(row);
        for (int child = 0; child < parent->childCount(); ++child) {
            if (auto* const item = ProfileTreeItem::fromItem(parent->child(child)))
                items.push_back(item);
        }
    }
    return items;
}

std::vector<BrowserProfile*> ProfilesTree::getCheckedProfiles() const
{
    std::vector<BrowserProfile*> profiles;
    for (const auto* const item : getProfileItems()) {
        if (item->checkState(NameColumn) == Qt::Checked)
            profiles.push_back(item->getProfile());
    }
    return profiles;
}

int ProfilesTree::getCheckedCount() const
{
    return int(getCheckedProfiles().size());
}

// A new row reads its tick from the profile's selected flag, so this must run before the tree is
// rebuilt or the list saved.
void ProfilesTree::applyCheckStateToProfiles() const
{
    for (const auto* const item : getProfileItems())
        item->getProfile()->selected = item->checkState(NameColumn) == Qt::Checked;
}

void ProfilesTree::refreshSizes()
{
    const QScopedValueRollback suppress(suppressItemChanges, true);
    for (auto* const item : getProfileItems())
        item->refreshSizeColumn();
    startEstimates();
}

BrowserProfile* ProfilesTree::getCurrentProfile() const
{
    const auto* const item = ProfileTreeItem::fromItem(currentItem());
    return item ? item->getProfile() : nullptr;
}

// Does nothing for null or for a profile without a row, so the current row then stays.
void ProfilesTree::setCurrentProfile(BrowserProfile* profile)
{
    if (!profile)
        return;
    for (auto* const item : getProfileItems()) {
        if (item->getProfile() == profile) {
            setCurrentItem(item);
            scrollToItem(item, QAbstractItemView::EnsureVisible);
            return;
        }
    }
}

void ProfilesTree::refreshBrowserCheckState(QTreeWidgetItem* item)
{
    if (!item)
        return;
    int checked = 0;
    for (int child = 0; child < item->childCount(); ++child) {
        if (item->child(child)->checkState(NameColumn) == Qt::Checked)
            ++checked;
    }
    // With three children, 0 ticks give unchecked, 1 or 2 partial and 3 checked. A row without
    // children is unchecked, because the test for 0 comes first.
    auto state = Qt::PartiallyChecked;
    if (checked == 0)
        state = Qt::Unchecked;
    else if (checked == item->childCount())
        state = Qt::Checked;
    item->setCheckState(NameColumn, state);
}

// Callers must have set suppressItemChanges, or each child's change would enter slotItemChanged
// and recompute the parent halfway through.
void ProfilesTree::setChildrenCheckState(QTreeWidgetItem* item, Qt::CheckState state)
{
    if (!item)
        return;
    for (int child = 0; child < item->childCount(); ++child) {
        auto* const row = item->child(child);
        row->setCheckState(NameColumn, state);
        if (auto* const profileRow = ProfileTreeItem::fromItem(row))
            profileRow->getProfile()->selected = state == Qt::Checked;
    }
}

// Reacts to the name column, which holds the check boxes. A profile's tick goes up to its parent,
// a parent's tick goes down to all its children.
void ProfilesTree::slotItemChanged(QTreeWidgetItem* item, int column)
{
    if (column != NameColumn || suppressItemChanges || !item)
        return;
    {
        // The changes below emit itemChanged again.
        const QScopedValueRollback suppress(suppressItemChanges, true);
        if (auto* const profileRow = ProfileTreeItem::fromItem(item)) {
            profileRow->getProfile()->selected = item->checkState(NameColumn) == Qt::Checked;
            refreshBrowserCheckState(item->parent());
        } else {
            const auto state = item->checkState(NameColumn);
            // A partial state stands for mixed children and is never passed down. Clicking a box
            // with 1 of 3 ticked makes it checked, and all 3 children follow.
            if (state != Qt::PartiallyChecked)
                setChildrenCheckState(item, state);
        }
    }
    // Emitted once per user change, after the rows and flags agree.
    Q_EMIT checkedCountChanged(getCheckedCount());
}

// Accepts exactly one local, existing folder and returns an empty string for anything else. The
// drag and drop handlers share it, so what the cursor promises is judged by the same rule as the
// drop.
QString ProfilesTree::getFolderFromDrop(const QDropEvent* event)
{
    const auto* const mime = event ? event->mimeData() : nullptr;
    if (!mime || !mime->hasUrls())
        return {};
    const auto urls = mime->urls();
    if (urls.size() != 1 || !urls.first().isLocalFile())
        return {};
    const auto path = urls.first().toLocalFile();
    if (path.isEmpty() || !QFileInfo(path).isDir())
        return {};
    return QDir::fromNativeSeparators(path);
}

std::unique_ptr<QMenu> ProfilesTree::createContextMenu(QTreeWidgetItem* item)
{
    auto menu = std::make_unique<QMenu>();
    const auto addCustomAction = [&] {
        auto* const action = menu->addAction(u"Add custom profile..."_s);
        action->setEnabled(customProfilesAllowed);
        connect(action, &QAction::triggered, this, [this] { Q_EMIT addCustomProfileRequested(); });
    };

    if (!item || item == getCustomProfilesRow()) {
        addCustomAction();
        return menu;
    }
    const auto* const profileRow = ProfileTreeItem::fromItem(item);
    if (!profileRow)
        return menu; // a program row stands for no folder of its own
    auto* const profile = profileRow->getProfile();
    connect(menu->addAction(u"Browse folder..."_s), &QAction::triggered, this,
            [path = profile->path] { FileSystemHelpers::BrowseLocalFile(path, true); });
    if (profile->custom) {
        connect(menu->addAction(u"Remove"_s), &QAction::triggered, this,
                [this, profile] { Q_EMIT removeCustomProfileRequested(profile); });
    }
    return menu;
}

void ProfilesTree::paintEvent(QPaintEvent* event)
{
    QTreeWidget::paintEvent(event);
    // The base class has already painted; the hint is added only while the tree has no rows at
    // all.
    if (placeholderText.isEmpty() || topLevelItemCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // A margin on both sides: a viewport 300 wide leaves 268 for the text.
    const auto area = viewport()->rect().adjusted(placeholderMargin, 0, -placeholderMargin, 0);
    painter.drawText(area, Qt::AlignCenter | Qt::TextWordWrap, placeholderText);
}

void ProfilesTree::contextMenuEvent(QContextMenuEvent* event)
{
    const auto menu = createContextMenu(itemAt(event->pos()));
    // Runs until the menu closes, so the menu outlives the choice made in it.
    if (!menu->isEmpty())
        menu->exec(event->globalPos());
}

QString ProfilesTree::getAcceptableFolder(const QDropEvent* event) const
{
    return customProfilesAllowed ? getFolderFromDrop(event) : QString();
}

// The base handlers are skipped on purpose: rows cannot be dragged within the tree.
void ProfilesTree::dragEnterEvent(QDragEnterEvent* event)
{
    if (getAcceptableFolder(event).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void ProfilesTree::dragMoveEvent(QDragMoveEvent* event)
{
    if (getAcceptableFolder(event).isEmpty())
        event->ignore();
    else
        event->acceptProposedAction();
}

void ProfilesTree::dropEvent(QDropEvent* event)
{
    const auto folder = getAcceptableFolder(event);
    if (folder.isEmpty()) {
        event->ignore();
        return;
    }
    event->acceptProposedAction();
    Q_EMIT customProfileDropped(folder);
}
