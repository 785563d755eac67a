#pragma once

#include "app/MinimumGain.h"
#include "app/ProfileEstimate.h"

#include <QFutureWatcher>
#include <QString>
#include <QTreeWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <vector>

class QThreadPool;
class Browser;
class BrowserProfile;
class BrowsersList;
class ProfileTreeItem;
class QMenu;

/// The tree of programs and their profiles with check boxes: one bold row
/// per program, its profiles below it, and "Custom profiles" last. The
/// profile rows are the truth; a top-level row only summarises its children.
/// Rows point into the registry, so the owner repopulates or clears the tree
/// whenever the registry adds or removes profiles.
class ProfilesTree : public QTreeWidget
{
    Q_OBJECT

public:
    explicit ProfilesTree(QWidget* parent = nullptr);
    ~ProfilesTree() override;

    /// Rebuilds every row from the registry, then emits checkedCountChanged.
    void populate(BrowsersList* list);
    void addBrowser(Browser* program);
    /// The "Custom profiles" row and its profiles; nothing without custom profiles.
    void addCustomProfiles(BrowsersList* list);

    /// Whether folders may be dropped and "Add custom profile..." chosen now.
    void setCustomProfilesAllowed(bool allowed);

    /// Drawn centred in the viewport while the tree has no row.
    void setPlaceholderText(const QString& text);
    QString getPlaceholderText() const { return placeholderText; }

    /// The profiles of the ticked rows, in tree order.
    std::vector<BrowserProfile*> getCheckedProfiles() const;
    int getCheckedCount() const;
    /// Sets every profile's selected flag from its row's check box.
    void applyCheckStateToProfiles() const;
    /// Recomputes the "Databases" and "Size" columns of every profile row.
    void refreshSizes();
    /// Which files count as already compact in the "To win" column; counts the
    /// estimates that have arrived anew, without reading a file.
    void setMinimumGain(const MinimumGain& gain);
    /// What the ticked profiles would win, as far as their estimates have arrived.
    ProfileEstimate getCheckedEstimate() const;
    /// Asks the estimates being read to stop after their current file, and
    /// reads none until resumeEstimates(); gives the ones still running, for
    /// a run to wait for: closing a file the run has open would drop its
    /// locks on it, as POSIX locks belong to the process.
    QList<QFuture<void>> holdEstimates();
    /// Reads again, and reads the estimates asked for while held.
    void resumeEstimates();

    /// For tests: runs on the worker before each database it estimates, told
    /// whether that estimate has been asked to stop.
    using EstimateFileHook = std::function<void(const std::atomic_bool& stopping)>;
    static void setEstimateFileHook(EstimateFileHook hook);

    BrowserProfile* getCurrentProfile() const;
    void setCurrentProfile(BrowserProfile* profile);

    /// Unchecked with no ticked child, Checked with all, PartiallyChecked otherwise.
    void refreshBrowserCheckState(QTreeWidgetItem* item);
    /// Sets the children's boxes and their profiles' selected flags.
    void setChildrenCheckState(QTreeWidgetItem* item, Qt::CheckState state);

    /// The one local, existing folder a drag carries (forward slashes), else "".
    static QString getFolderFromDrop(const QDropEvent* event);

    /// The context menu for a row, or for the empty area when item is null.
    /// Its actions act when triggered; it is empty where no menu belongs.
    std::unique_ptr<QMenu> createContextMenu(QTreeWidgetItem* item);

Q_SIGNALS:
    void checkedCountChanged(int count);
    void customProfileDropped(const QString& folder);
    void addCustomProfileRequested();
    void removeCustomProfileRequested(BrowserProfile* profile);
    /// Return or Enter: the user wants to start with the ticked profiles.
    void startRequested();
    /// The "To win" column has been filled.
    void estimatesChanged();

public Q_SLOTS:
    void slotItemChanged(QTreeWidgetItem* item, int column);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragMoveEvent(QDragMoveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    /// A top-level row, user-checkable and bold in its first column.
    QTreeWidgetItem* createTopLevelRow(const QString& text, const QIcon& icon, int type) const;
    /// The "Custom profiles" row while it is in the tree, else null.
    QTreeWidgetItem* getCustomProfilesRow() const;
    std::vector<ProfileTreeItem*> getProfileItems() const;
    /// The name column as wide as its names, but no wider than its share.
    void fitNameColumn();
    /// The dragged folder when a custom profile may be added now, else "".
    QString getAcceptableFolder(const QDropEvent* event) const;

    /// One per profile row, with each database's estimate kept.
    using FileEstimates = std::vector<ProfileEstimate>;
    struct RunningEstimate
    {
        QFutureWatcher<FileEstimates>* watcher = nullptr;
        std::shared_ptr<std::atomic_bool> stopping;
    };

    /// Reads the estimates of every profile row off the main thread; an older
    /// estimate still being read is stopped, not waited for.
    void startEstimates();
    /// Asks every estimate being read to stop after its current file.
    void stopEstimates();
    /// Stops them and waits until every one has ended.
    void finishEstimates();
    void applyEstimates(QFutureWatcher<FileEstimates>* watcher, const std::vector<ProfileTreeItem*>& items);

    MinimumGain minimumGain;
    /// Oldest first; the last one's result is the one shown.
    std::vector<RunningEstimate> runningEstimates;
    QThreadPool* estimatePool = nullptr;
    bool estimatesHeld = false;
    /// An estimate was asked for or stopped while held.
    bool estimatesOwed = false;
    bool suppressItemChanges = false;
    bool customProfilesAllowed = true;
    QTreeWidgetItem* customProfilesRow = nullptr;
    QString placeholderText;
};
