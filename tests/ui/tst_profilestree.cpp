/*
 * Drives ProfilesTree over a temporary home with Chrome, Brave and custom profiles, and checks its
 * rows, ticks, estimates, painting, context menu and drops. The profile folders are written once,
 * while every test function and data row gets a new registry and an empty tree, which the test
 * fills with populate(). The rows refer to profiles of the registry, so a tick shows in
 * BrowserProfile::selected and the tree has to go before the registry. Files on disk are shared by
 * all functions: what one changes there, later ones meet unless it is put back.
 */
#include "ui/ProfilesTree.h"

#include "app/DatabaseEstimate.h"
#include "app/MinimumGain.h"
#include "app/Optimizer.h"

#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "ui/ProfileTreeItem.h"

#include "FileOpenWatch.h"
#include "SqliteFixture.h"
#include "TestHome.h"

#include <QApplication>
#include <QDir>
#include <QDragEnterEvent>
#include <QHeaderView>
#include <QScopeGuard>
#include <QSemaphore>
#include <QThread>
#include <QFile>
#include <QImage>
#include <QMenu>
#include <QMimeData>
#include <QSignalSpy>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTimer>
#include <QUrl>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const auto chromeData = u".config/google-chrome"_s;
const auto braveData = u".config/BraveSoftware/Brave-Browser"_s;
// The text of the top-level row that gathers custom profiles; it also begins their names in
// findRow().
const auto customRow = u"Custom profiles"_s;
// A folder name another program could have made: a line feed and a C1 control.
const auto oddName = u"Line\nBreak\u0085End"_s;

/// "Chrome/Profile 1" for a profile row, "Chrome" for a top-level row.
QString rowName(const QTreeWidgetItem* item)
{
    // fromItem() gives null for a program row and for the custom row, which are then named by
    // their own text. A profile row is named by the profile's real name, not the text shown, so a
    // name with control characters can still be looked up. The cast only fits the parameter type;
    // nothing is changed.
    if (const auto* const profileRow = ProfileTreeItem::fromItem(const_cast<QTreeWidgetItem*>(item)))
        return item->parent()->text(0) + u'/' + profileRow->getProfile()->name;
    return item->text(0);
}

// Returns the first match, a top-level row before its children, or null when there is none. Names
// are those of rowName(), so a profile needs its program in front: "Default" alone finds nothing,
// "Chrome/Default" does.
QTreeWidgetItem* findRow(const ProfilesTree& tree, const QString& name)
{
    for (int row = 0; row < tree.topLevelItemCount(); ++row) {
        auto* const top = tree.topLevelItem(row);
        if (rowName(top) == name)
            return top;
        for (int child = 0; child < top->childCount(); ++child) {
            if (rowName(top->child(child)) == name)
                return top->child(child);
        }
    }
    return nullptr;
}

/// Every row as "name" or "  name", in tree order.
QStringList layoutOf(const ProfilesTree& tree)
{
    QStringList lines;
    for (int row = 0; row < tree.topLevelItemCount(); ++row) {
        const auto* const top = tree.topLevelItem(row);
        lines.append(top->text(0));
        for (int child = 0; child < top->childCount(); ++child)
            lines.append(u"  "_s + rowName(top->child(child)));
    }
    return lines;
}

/// "Chrome=P Brave=C ..." (U, P, C) for the top-level rows.
QString summaryOf(const ProfilesTree& tree)
{
    QStringList parts;
    for (int row = 0; row < tree.topLevelItemCount(); ++row) {
        const auto* const top = tree.topLevelItem(row);
        // Indexed by Qt::CheckState, whose values are 0 for unchecked, 1 for partially checked and
        // 2 for checked. A half ticked Chrome thus reads "Chrome=P".
        const char* const states = "UPC";
        parts.append(top->text(0) + u'=' + QChar::fromLatin1(states[top->checkState(0)]));
    }
    return parts.join(u' ');
}

// Names come out in the order of profiles, not of the tree, so comparing the result also checks
// the order of that list. A profile that has no row adds no name, which makes the list too short
// and the comparison fail.
QStringList namesOf(const ProfilesTree& tree, const std::vector<BrowserProfile*>& profiles)
{
    QStringList names;
    for (auto* const profile : profiles) {
        for (int row = 0; row < tree.topLevelItemCount(); ++row) {
            const auto* const top = tree.topLevelItem(row);
            for (int child = 0; child < top->childCount(); ++child) {
                const auto* const item = ProfileTreeItem::fromItem(top->child(child));
                if (item && item->getProfile() == profile)
                    names.append(rowName(item));
            }
        }
    }
    return names;
}

/// Opens the tree's context menu at pos and returns its action texts (empty
/// when no menu opened); triggers the action named choose, if any.
QStringList contextMenuAt(ProfilesTree& tree, const QPoint& pos, const QString& choose)
{
    QStringList texts;
    // Queued before the event is sent: a menu that runs its own event loop keeps sendEvent() from
    // returning, and the timer then fires inside that loop. The lambda refers to locals of this
    // function, so it has to run before the return.
    QTimer::singleShot(0, &tree, [&] {
        auto* const menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (auto* const action : menu->actions()) {
            texts.append(action->text());
            if (action->text() == choose)
                action->trigger();
        }
        // Triggering an action from code does not close the menu. Closing it ends its loop and
        // lets sendEvent() return.
        menu->close();
    });
    // The event goes to the viewport, so pos is in viewport coordinates, the same that itemAt()
    // and visualItemRect() use.
    QContextMenuEvent event(QContextMenuEvent::Mouse, pos, tree.viewport()->mapToGlobal(pos));
    QApplication::sendEvent(tree.viewport(), &event);
    // Runs the timer when no menu (and so no event loop of its own) was shown.
    QCoreApplication::processEvents();
    return texts;
}

// The answer to each stage of a drag, kept apart because a tree could accept the enter and still
// refuse the drop.
struct DropResult
{
    bool enterAccepted = false;
    bool moveAccepted = false;
    bool dropAccepted = false;
};

// Sends enter, move and drop in the order of a real drag, straight to the viewport and without the
// mouse. The events only point at mime, which stays the caller's and must live until this returns.
DropResult sendDrag(ProfilesTree& tree, QMimeData* mime)
{
    const QPointF pos(20, 20);
    const auto actions = Qt::CopyAction | Qt::LinkAction;
    DropResult result;
    QDragEnterEvent enter(pos.toPoint(), actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &enter);
    result.enterAccepted = enter.isAccepted();
    QDragMoveEvent move(pos.toPoint(), actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &move);
    result.moveAccepted = move.isAccepted();
    QDropEvent drop(pos, actions, mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(tree.viewport(), &drop);
    result.dropAccepted = drop.isAccepted();
    return result;
}

} // namespace

class tst_ProfilesTree : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void rowsAndColumns();
    void rowsAfterClear();
    void programIcons_data();
    void programIcons();
    void nameColumnLeavesNumbersInView();
    void oddNamesShowAsPlainRows();
    void checkPropagation_data();
    void checkPropagation();
    void clickOnPartialProgramRow();
    void refreshSizesFollowsFiles();
    void toWinColumnAndTickedTotal();
    void siteStorageTipsAndSizeOfPendingWal();
    void rebuildDoesNotWaitForEstimate();
    void currentProfile();
    void placeholder();
    void contextMenu_data();
    void contextMenu();
    void drop_data();
    void drop();

private:
    QString homePath(const QString& relative) const { return home->path() + u'/' + relative; }
    /// A folder whose name is not valid UTF-8, as raw bytes.
    QByteArray rawFolder() const { return QFile::encodeName(home->path()) + "/raw\xff\xfe"; }
    /// A Chromium profile folder: its two marker files, "History" a database or not.
    QString makeProfile(const QString& relative, bool withDatabase) const;
    /// A plain folder holding one database.
    QString makeCustomFolder(const QString& relative) const;

    // Members are destroyed in reverse order: the tree before the registry its rows refer to, and
    // the folder on disk last.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<BrowsersList> registry;
    std::unique_ptr<ProfilesTree> tree;
};

// Without a database, History is a text file of that name: the folder still counts as a profile,
// but its row has no database to show. Returns the full path of the folder.
QString tst_ProfilesTree::makeProfile(const QString& relative, bool withDatabase) const
{
    home->writeFile(relative + u"/Preferences"_s, "{}");
    if (withDatabase)
        return makeCustomFolder(relative);
    home->writeFile(relative + u"/History"_s, "not a database");
    return homePath(relative);
}

QString tst_ProfilesTree::makeCustomFolder(const QString& relative) const
{
    const auto folder = home->makeDir(relative);
    // IF NOT EXISTS lets this run again over a folder that already has the table.
    SqliteFixture::exec(folder + u"/History"_s, u"CREATE TABLE IF NOT EXISTS t(x)"_s);
    return folder;
}

void tst_ProfilesTree::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    // Lets QSignalSpy keep the BrowserProfile* argument of removeCustomProfileRequested, which
    // contextMenu() reads back.
    qRegisterMetaType<BrowserProfile*>();

    // Three Chrome, two Brave and two custom profiles make the 7 ticked profiles that later checks
    // count with. Changing the set here changes the numbers there, for example the 4 left once
    // Chrome is unticked.
    makeProfile(chromeData + u"/Default"_s, true);
    makeProfile(chromeData + u"/Profile 1"_s, true);
    makeProfile(chromeData + u"/Profile 2"_s, false);
    makeProfile(braveData + u"/Default"_s, true);
    makeProfile(braveData + u"/Profile 1"_s, true);
    makeCustomFolder(u"portable"_s);
    makeCustomFolder(oddName);

    // Chrome is installed with an icon of its own; Brave has no desktop entry at all.
    QImage red(16, 16, QImage::Format_ARGB32);
    // One plain colour, so that programIcons() can tell this icon from those of a theme by a
    // single pixel.
    red.fill(Qt::red);
    QVERIFY(red.save(homePath(u"chrome.png"_s)));
    QVERIFY(home->writeFile(u".local/share/applications/google-chrome.desktop"_s,
                            "[Desktop Entry]\nName=Chrome\nIcon=" + homePath(u"chrome.png"_s).toUtf8()
                                + "\n"));
}

void tst_ProfilesTree::cleanupTestCase()
{
    // QDir cannot name this folder faithfully, so QTemporaryDir could not remove it.
    ::rmdir(rawFolder().constData());
}

// Runs before every test function and every data row. The tree is left empty on purpose: tests
// connect their spies first and then call populate() themselves.
void tst_ProfilesTree::init()
{
    registry = std::make_unique<BrowsersList>();
    registry->populate();
    QVERIFY(registry->addCustomProfile(homePath(u"portable"_s)));
    QVERIFY(registry->addCustomProfile(homePath(oddName)));
    // Comes after the custom profiles are added, when the registry holds everything the tree will
    // show.
    registry->prefetchDatabaseFiles();
    tree = std::make_unique<ProfilesTree>();
    // A fixed size gives the column widths something to be measured against and leaves an empty
    // area below the rows, which contextMenu() clicks.
    tree->resize(700, 500);
}

void tst_ProfilesTree::cleanup()
{
    // The tree goes first because its rows still refer to profiles of the registry.
    tree.reset();
    registry.reset();
}

void tst_ProfilesTree::rowsAndColumns()
{
    QSignalSpy counts(tree.get(), &ProfilesTree::checkedCountChanged);
    tree->populate(registry.get());

    QCOMPARE(layoutOf(*tree),
             QStringList({u"Chrome"_s, u"  Chrome/Default"_s, u"  Chrome/Profile 1"_s,
                          u"  Chrome/Profile 2"_s, u"Brave"_s, u"  Brave/Default"_s,
                          u"  Brave/Profile 1"_s, customRow, u"  Custom profiles/portable"_s,
                          u"  Custom profiles/"_s + oddName}));
    // One signal for the whole fill, not one for each row; its argument is the final count, 3 + 2
    // + 2.
    QCOMPARE(counts.size(), 1);
    QCOMPARE(counts.first().first().toInt(), 7);

    QCOMPARE(tree->headerItem()->text(0), u"Name"_s);
    QCOMPARE(tree->headerItem()->text(1), u"Path"_s);
    QCOMPARE(tree->headerItem()->text(2), u"Databases"_s);
    QCOMPARE(tree->headerItem()->text(3), u"Size"_s);

    for (const auto& top : {u"Chrome"_s, u"Brave"_s, customRow}) {
        const auto* const row = findRow(*tree, top);
        QVERIFY(row->isExpanded());
        QCOMPARE(row->font(0).weight(), QFont::Bold);
        QVERIFY(row->flags() & Qt::ItemIsUserCheckable);
    }

    const auto* const withFiles = findRow(*tree, u"Chrome/Default"_s);
    // The home reads "~"; the tooltip holds the whole path, and the whole name.
    QCOMPARE(withFiles->text(1), u"~/"_s + chromeData + u"/Default"_s);
    // The shown path is shortened, so the full one must stay reachable through the tooltip.
    QCOMPARE(withFiles->toolTip(1), QDir::toNativeSeparators(homePath(chromeData + u"/Default"_s)));
    QCOMPARE(withFiles->toolTip(0), withFiles->text(0));
    QCOMPARE(withFiles->text(2), u"1"_s);
    // The folder has one database, so the Size column must equal the size of that single file.
    const auto size = QFileInfo(homePath(chromeData + u"/Default/History"_s)).size();
    QCOMPARE(withFiles->text(3), Optimizer::formatSize(size));
    QCOMPARE(withFiles->textAlignment(2), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(withFiles->textAlignment(3), int(Qt::AlignRight | Qt::AlignVCenter));

    const auto* const withoutFiles = findRow(*tree, u"Chrome/Profile 2"_s);
    // The folder does hold a file called History, but one that is no database, so the row shows a
    // dash and not a zero.
    QCOMPARE(withoutFiles->text(2), u"-"_s);
    QCOMPARE(withoutFiles->text(3), u"-"_s);

    // Without custom profiles there is no "Custom profiles" row at all.
    for (auto* const profile : registry->getAllProfiles()) {
        if (profile->custom)
            registry->removeCustomProfile(profile);
    }
    // The tree does not follow the registry by itself here; the rows of the removed profiles go
    // with this new fill.
    tree->populate(registry.get());
    QVERIFY(!findRow(*tree, customRow));
    QCOMPARE(tree->topLevelItemCount(), 2);
}

void tst_ProfilesTree::toWinColumnAndTickedTotal()
{
    // Chrome/Default gets much to win: half its rows deleted.
    const QString history = homePath(chromeData + u"/Default/History"_s);
    QVERIFY(SqliteFixture::createFragmented(history, 4000, 256));
    // The expected values come from the same estimator the tree uses. The test so checks what the
    // tree does with an estimate, not the exact gain, which depends on how SQLite lays out its
    // pages.
    const DatabaseEstimate estimate = DatabaseEstimate::estimate(history);
    QVERIFY(estimate.isValid() && estimate.getWin() > 0);

    // The estimates arrive after populate() has returned, announced by this signal, so the spy has
    // to be connected first.
    QSignalSpy estimated(tree.get(), &ProfilesTree::estimatesChanged);
    tree->populate(registry.get());
    QCOMPARE(tree->headerItem()->text(4), u"To win"_s);
    QVERIFY(estimated.wait(10000));

    auto* const row = findRow(*tree, u"Chrome/Default"_s);
    QCOMPARE(row->text(4), Optimizer::formatSize(estimate.getWin()));
    QCOMPARE(row->textAlignment(4), int(Qt::AlignRight | Qt::AlignVCenter));
    QCOMPARE(row->toolTip(4), u"History: "_s + estimate.formatShares());
    QCOMPARE(findRow(*tree, u"Chrome/Profile 2"_s)->text(4), u"-"_s); // its History is no database

    // The total follows the ticks: all of Chrome/Default's win, none once it is unticked.
    const qint64 allWin = tree->getCheckedEstimate().win;
    // The other ticked profiles may add a win of their own, so the total can only be bounded from
    // below.
    QVERIFY(allWin >= estimate.getWin());
    row->setCheckState(0, Qt::Unchecked);
    // Taking the difference cancels whatever the other profiles add: only the win of this one file
    // may disappear.
    QCOMPARE(tree->getCheckedEstimate().win, allWin - estimate.getWin());

    // A threshold beyond any file leaves everything alone: nothing to win. It is
    // counted at once from the estimates the rows keep, with no file read again.
    {
        // Watches the file for the length of this block only. The VACUUM below opens the same file
        // and must come after the watch has ended.
        const FileOpenWatch watch(history);
        QVERIFY(watch.isValid());
        tree->setMinimumGain(*MinimumGain::parse(u"1GB"_s));
        // Checked without returning to the event loop: the second signal, after the one from
        // populate(), must come from within setMinimumGain().
        QCOMPARE(estimated.size(), 2);
        QVERIFY(!watch.checkWasOpened());
    }
    QCOMPARE(row->text(4), Optimizer::formatSize(0));
    // A file whose gain is below the threshold counts as compact, even though half of its rows
    // were deleted.
    QVERIFY(row->toolTip(4).endsWith(u"1 already compact, left alone"_s));
    // Compacts the file again, because the functions that follow work on the same home.
    QVERIFY(SqliteFixture::exec(history, u"VACUUM"_s));
}

// A Firefox-like folder: site storage is named by its path below the folder,
// and the ticked total counts a database whose -wal waits (so that it has no
// estimate) with its -wal, as the row's Size column does.
void tst_ProfilesTree::siteStorageTipsAndSizeOfPendingWal()
{
    const QString folder = home->makeDir(u"fox"_s);
    QVERIFY(SqliteFixture::createFragmented(folder + u"/places.sqlite"_s, 200));
    // Filler bytes, not a real write-ahead log. That they are there is enough to leave
    // places.sqlite without an estimate, and their 4096 bytes belong to the size of the profile.
    QVERIFY(home->writeFile(u"fox/places.sqlite-wal"_s, QByteArray(4096, 'w')));
    // Firefox names such a folder after the site's origin, with "+++" in place of "://". Many
    // sites have a file called data.sqlite, so only the path below the profile tells them apart.
    const QString site = u"storage/default/https+++example.com/ls/data.sqlite"_s;
    QVERIFY(QDir().mkpath(QFileInfo(folder + u'/' + site).path()));
    QVERIFY(SqliteFixture::createFragmented(folder + u'/' + site, 200));
    BrowserProfile* const profile = registry->addCustomProfile(folder);
    QVERIFY(profile);
    // The two .sqlite files; the -wal belongs to its database and is not counted as one.
    QCOMPARE(profile->getDatabaseFiles().size(), 2);

    QSignalSpy estimated(tree.get(), &ProfilesTree::estimatesChanged);
    tree->populate(registry.get());
    QVERIFY(estimated.wait(10000));
    auto* const row = findRow(*tree, customRow + u"/fox"_s);
    QVERIFY(row);
    const QStringList tip = row->toolTip(4).split(u'\n');
    QCOMPARE(tip.size(), 2);
    QCOMPARE(tip.at(0), u"places.sqlite: no estimate"_s);
    QVERIFY2(tip.at(1).startsWith(site + u": unused "_s), qPrintable(tip.at(1)));

    // Unticking a top-level row unticks its profiles too, so afterwards the fox row alone makes up
    // the total.
    for (int top = 0; top < tree->topLevelItemCount(); ++top)
        tree->topLevelItem(top)->setCheckState(0, Qt::Unchecked);
    row->setCheckState(0, Qt::Checked);
    QCOMPARE(tree->getCheckedCount(), 1);
    const ProfileEstimate ticked = tree->getCheckedEstimate();
    // Both databases are counted although only one has an estimate; otherwise the total would be
    // smaller than the size shown in the row.
    QCOMPARE(ticked.databases, 2);
    QCOMPARE(ticked.size, profile->getTotalSize());
    QCOMPARE(Optimizer::formatSize(ticked.size), row->text(3));
}

void tst_ProfilesTree::rebuildDoesNotWaitForEstimate()
{
    // The first estimate hangs at its first file, as on a hung mount, until it is told to stop.
    struct Hold
    {
        // Released by the worker once it is inside the hook, so the test knows that the first
        // estimate really hangs.
        QSemaphore entered;
        // Set by the first call; later calls see it and pass through.
        std::atomic_bool taken = false;
    };
    // Shared with the hook, which holds a copy of the pointer: the worker may still be in the hook
    // when this function returns, and Hold must exist until then.
    const auto hold = std::make_shared<Hold>();
    ProfilesTree::setEstimateFileHook([hold](const std::atomic_bool& stopping) {
        // exchange() returns the old value: false for the first call, which goes on to hang, true
        // for the others, which leave at once.
        if (hold->taken.exchange(true))
            return;
        hold->entered.release();
        // Ends only when the estimate is told to stop. A populate() that waited for the old
        // estimate without stopping it would never return.
        while (!stopping)
            QThread::yieldCurrentThread();
    });
    // The hook is static and would reach the trees of later functions; the guard takes it away
    // even when a check fails.
    const auto unhook = qScopeGuard([] { ProfilesTree::setEstimateFileHook({}); });
    QSignalSpy estimated(tree.get(), &ProfilesTree::estimatesChanged);
    tree->populate(registry.get());
    // Without this wait the second populate() could come before the first estimate had started,
    // and nothing would be hanging.
    QVERIFY(hold->entered.tryAcquire(1, 10000));

    // The window rebuilds the tree at once; only the new estimate fills it.
    tree->populate(registry.get());
    QVERIFY(estimated.wait(10000));
    QCOMPARE(findRow(*tree, u"Chrome/Default"_s)->text(4),
             Optimizer::formatSize(DatabaseEstimate::estimate(homePath(chromeData + u"/Default/History"_s)).getWin()));
}

void tst_ProfilesTree::rowsAfterClear()
{
    tree->populate(registry.get());
    // The window clears the tree before a refresh; what it adds next must not meet the old rows.
    tree->clear();
    // Added in the wrong order on purpose: the custom row comes first, yet the program must end up
    // above it.
    tree->addCustomProfiles(registry.get());
    tree->addBrowser(registry->findBrowserByName(u"Brave"_s));
    QStringList tops;
    for (int row = 0; row < tree->topLevelItemCount(); ++row)
        tops.append(tree->topLevelItem(row)->text(0));
    QCOMPARE(tops, QStringList({u"Brave"_s, customRow}));
}

// The colour stands for the icon found: green for the desktop id, blue for the general browser
// icon. The first row offers both, so it also checks that the desktop id wins.
void tst_ProfilesTree::programIcons_data()
{
    QTest::addColumn<QStringList>("themeIcons");
    QTest::addColumn<QColor>("braveColour");

    // Brave is not installed: the theme's icon of its desktop id, else of a browser.
    QTest::addRow("desktop id") << QStringList{u"brave-browser"_s, u"web-browser"_s} << QColor(Qt::green);
    QTest::addRow("kind of program") << QStringList{u"web-browser"_s} << QColor(Qt::blue);
}

void tst_ProfilesTree::programIcons()
{
    QFETCH(QStringList, themeIcons);
    QFETCH(QColor, braveColour);

    // A theme of its own per row: Qt keeps what it found in a theme.
    const QString theme = QString::fromLatin1(QTest::currentDataTag()).replace(u' ', u'-');
    const QString themeFolder = u".icons/"_s + theme;
    QVERIFY(home->writeFile(themeFolder + u"/index.theme"_s,
                            "[Icon Theme]\nName=t\nDirectories=16x16/apps\n\n"
                            "[16x16/apps]\nSize=16\nType=Fixed\n"));
    home->makeDir(themeFolder + u"/16x16/apps"_s);
    // Each theme also gets a yellow folder icon, so a program row that fell back to it would show
    // neither green nor blue.
    const QHash<QString, QColor> colours{{u"brave-browser"_s, Qt::green}, {u"web-browser"_s, Qt::blue},
                                         {u"folder"_s, Qt::yellow}};
    for (const auto& name : themeIcons + QStringList{u"folder"_s}) {
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(colours.value(name));
        QVERIFY(image.save(homePath(themeFolder + u"/16x16/apps/"_s + name + u".png"_s)));
    }
    const auto searchPaths = QIcon::themeSearchPaths();
    const auto themeName = QIcon::themeName();
    QIcon::setThemeSearchPaths({homePath(u".icons"_s)});
    QIcon::setThemeName(theme);
    // Theme name and search paths belong to the whole application, so they are put back even when
    // a check below fails.
    const auto restore = qScopeGuard([&] {
        QIcon::setThemeSearchPaths(searchPaths);
        QIcon::setThemeName(themeName);
    });

    tree->populate(registry.get());
    // The pictures are of one colour, so the middle pixel identifies the icon.
    const auto colourOf = [this](const QString& row) {
        return findRow(*tree, row)->icon(0).pixmap(16, 16).toImage().pixelColor(8, 8);
    };
    QCOMPARE(colourOf(u"Chrome"_s), QColor(Qt::red)); // installed: its own icon
    QCOMPARE(colourOf(u"Brave"_s), braveColour);
}

// A name typed by the user may be long: the path and the numbers stay in view.
void tst_ProfilesTree::nameColumnLeavesNumbersInView()
{
    QVERIFY(registry->addCustomProfile(makeCustomFolder(u"custom/"_s + QString(200, u'n'))));
    tree->show();
    tree->populate(registry.get());
    // Read after show(), when the viewport has its real size.
    const int viewWidth = tree->viewport()->width();
    // The name column may take two fifths of the view at most; in a view 700 pixels wide that is
    // 280.
    QVERIFY2(tree->columnWidth(0) <= viewWidth * 2 / 5,
             qPrintable(u"%1 of %2"_s.arg(tree->columnWidth(0)).arg(viewWidth)));
    QVERIFY(tree->columnWidth(1) > 0);
    const auto* const header = tree->header();
    // The right edge of the Size column must lie inside the view, so that no scrolling is needed
    // to see the numbers.
    QVERIFY(header->sectionViewportPosition(3) + header->sectionSize(3) <= viewWidth);
    QVERIFY(header->sectionSize(3) > 0);

    // Short names take only what they need.
    registry->removeCustomProfile(registry->getCustomProfiles().back().get());
    tree->populate(registry.get());
    QVERIFY(tree->columnWidth(0) < viewWidth * 2 / 5);
}

void tst_ProfilesTree::oddNamesShowAsPlainRows()
{
    // A Brave profile folder whose name is not valid UTF-8, and a Chrome profile
    // that "Local State" names with control characters.
    const auto data = homePath(braveData).toUtf8();
    QVERIFY(::mkdir((data + "/bad\xff\xfe").constData(), 0700) == 0);
    for (const char* marker : {"/Preferences", "/History"})
        std::fclose(std::fopen((data + "/bad\xff\xfe" + marker).constData(), "w"));
    QVERIFY(home->writeFile(chromeData + u"/Local State"_s,
                            R"({"profile":{"info_cache":{"Default":{"name":"Bell\u0007\u009b[2J"}}}})"));
    // init() filled its registry before these files existed, so a new one has to look for profiles
    // again. The tree is still empty, so no row refers to the old registry.
    registry = std::make_unique<BrowsersList>();
    registry->populate();
    QVERIFY(registry->addCustomProfile(homePath(oddName)));
    tree->populate(registry.get());
    // Everything is removed before the first check on the rows, so that a failing one does not
    // leave these files to later functions.
    QFile::remove(homePath(chromeData + u"/Local State"_s));
    for (const char* marker : {"/Preferences", "/History"})
        ::unlink((data + "/bad\xff\xfe" + marker).constData());
    ::rmdir((data + "/bad\xff\xfe").constData());

    // A folder name that is not UTF-8 is a plain row that shows its bytes, never left out.
    QCOMPARE(findRow(*tree, u"Brave"_s)->childCount(), 3);
    auto* const odd = findRow(*tree, u"Custom profiles/"_s + oddName);
    QVERIFY(odd);
    QCOMPARE(odd->text(0), u"Line\uFFFDBreak\uFFFDEnd"_s);
    QVERIFY(odd->text(1).endsWith(u"/Line\uFFFDBreak\uFFFDEnd"_s));
    QCOMPARE(odd->text(2), u"1"_s);
    // Each control character becomes one replacement character, so there are two of them. The
    // "[2J" after them is plain text and stays.
    QCOMPARE(findRow(*tree, u"Chrome/Default"_s)->text(0), u"Default (Bell\uFFFD\uFFFD[2J)"_s);
    for (int row = 0; row < tree->topLevelItemCount(); ++row) {
        const auto* const top = tree->topLevelItem(row);
        for (int child = 0; child < top->childCount(); ++child) {
            // The columns for name, path, databases and size. No character may be below 0x20 or
            // from 0x7f to 0x9f, which covers the C0 controls, delete and the C1 controls.
            for (int column = 0; column < 4; ++column) {
                const auto text = top->child(child)->text(column);
                for (const auto ch : text)
                    QVERIFY2(ch.unicode() >= 0x20 && (ch.unicode() < 0x7f || ch.unicode() > 0x9f),
                             qPrintable(text));
            }
        }
    }
    // The profile keeps its real name and path; only what is shown changes.
    QCOMPARE(ProfileTreeItem::fromItem(odd)->getProfile()->path, homePath(oddName));
    tree->grab(); // painting such rows must not trip either
}

// An empty changedRow means that only the fill itself is checked, and newState is then not used.
// Otherwise newState is a Qt::CheckState given to that row after the fill.
void tst_ProfilesTree::checkPropagation_data()
{
    QTest::addColumn<QStringList>("untickedAtStart");
    QTest::addColumn<QString>("changedRow");
    QTest::addColumn<int>("newState");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<QStringList>("checked");

    const QStringList all{u"Chrome/Default"_s, u"Chrome/Profile 1"_s, u"Chrome/Profile 2"_s,
                          u"Brave/Default"_s, u"Brave/Profile 1"_s,
                          u"Custom profiles/portable"_s, u"Custom profiles/"_s + oddName};
    const QStringList chrome = all.mid(0, 3);
    // Removes names from a copy of the full list, so the rest keeps the tree's order, which the
    // comparison in checkPropagation() relies on.
    auto without = [&](const QStringList& names) {
        auto rest = all;
        for (const auto& name : names)
            rest.removeAll(name);
        return rest;
    };

    QTest::addRow("all ticked") << QStringList() << QString() << 0
                                << u"Chrome=C Brave=C Custom profiles=C"_s << all;
    QTest::addRow("one unticked at start")
        << QStringList{u"Chrome/Profile 1"_s} << QString() << 0
        << u"Chrome=P Brave=C Custom profiles=C"_s << without({u"Chrome/Profile 1"_s});
    QTest::addRow("none of a program at start")
        << chrome << QString() << 0 << u"Chrome=U Brave=C Custom profiles=C"_s << without(chrome);
    QTest::addRow("tick program row") << chrome << u"Chrome"_s << int(Qt::Checked)
                                      << u"Chrome=C Brave=C Custom profiles=C"_s << all;
    QTest::addRow("untick program row") << QStringList() << u"Chrome"_s << int(Qt::Unchecked)
                                        << u"Chrome=U Brave=C Custom profiles=C"_s << without(chrome);
    QTest::addRow("untick one profile")
        << QStringList() << u"Brave/Profile 1"_s << int(Qt::Unchecked)
        << u"Chrome=C Brave=P Custom profiles=C"_s << without({u"Brave/Profile 1"_s});
    // Brave starts half ticked here, so losing its last ticked profile must take it from partial
    // to unticked.
    QTest::addRow("untick the last ticked profile")
        << QStringList{u"Brave/Default"_s} << u"Brave/Profile 1"_s << int(Qt::Unchecked)
        << u"Chrome=C Brave=U Custom profiles=C"_s
        << without({u"Brave/Default"_s, u"Brave/Profile 1"_s});
    QTest::addRow("tick the missing profile")
        << QStringList{u"Brave/Default"_s} << u"Brave/Default"_s << int(Qt::Checked)
        << u"Chrome=C Brave=C Custom profiles=C"_s << all;
    QTest::addRow("tick custom row")
        << QStringList{u"Custom profiles/portable"_s} << customRow << int(Qt::Checked)
        << u"Chrome=C Brave=C Custom profiles=C"_s << all;
}

void tst_ProfilesTree::checkPropagation()
{
    QFETCH(QStringList, untickedAtStart);
    QFETCH(QString, changedRow);
    QFETCH(int, newState);
    QFETCH(QString, summary);
    QFETCH(QStringList, checked);

    // This first fill only makes the rows exist, so that profiles can be found by name. The flags
    // set through them take effect with the second fill.
    tree->populate(registry.get());
    for (const auto& name : untickedAtStart)
    {
        auto* const row = ProfileTreeItem::fromItem(findRow(*tree, name));
        QVERIFY2(row, qPrintable(name));
        row->getProfile()->selected = false;
    }
    // Connected after the first fill, so that only the second one is counted.
    QSignalSpy counts(tree.get(), &ProfilesTree::checkedCountChanged);
    tree->populate(registry.get());

    if (!changedRow.isEmpty()) {
        // Forgets the signal of the fill. With or without a change, exactly one signal must then
        // be left.
        counts.clear();
        auto* const row = findRow(*tree, changedRow);
        QVERIFY2(row, qPrintable(changedRow));
        // On a program row this changes several profiles at once. Unticking Chrome changes three,
        // yet one signal with the number 4 is expected.
        row->setCheckState(0, Qt::CheckState(newState));
    }
    QCOMPARE(summaryOf(*tree), summary);
    QCOMPARE(counts.size(), 1);
    QCOMPARE(counts.first().first().toInt(), checked.size());
    QCOMPARE(tree->getCheckedCount(), checked.size());
    QCOMPARE(namesOf(*tree, tree->getCheckedProfiles()), checked);

    // The flags follow at once, before any save.
    QStringList selected;
    for (auto* const profile : registry->getAllProfiles()) {
        if (profile->selected)
            selected.append(profile->name);
    }
    // Only the number is compared: names such as "Default" occur in both programs and would not
    // tell the profiles apart.
    QCOMPARE(selected.size(), checked.size());

    // applyCheckStateToProfiles writes the boxes back over flags changed behind the tree's back.
    for (auto* const profile : registry->getAllProfiles())
        profile->selected = !profile->selected;
    // With every flag turned round, none matches its box any more, so a profile the call passed
    // over would show up below.
    tree->applyCheckStateToProfiles();
    std::vector<BrowserProfile*> flagged;
    for (auto* const profile : registry->getAllProfiles()) {
        if (profile->selected)
            flagged.push_back(profile);
    }
    QCOMPARE(namesOf(*tree, flagged), checked);
}

void tst_ProfilesTree::clickOnPartialProgramRow()
{
    // The first program is Chrome; with one of its three profiles unticked, its row is partial and
    // 6 profiles remain ticked.
    registry->getBrowsersWithProfiles().front()->getProfiles().front()->selected = false;
    tree->populate(registry.get());
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));

    auto* const chrome = findRow(*tree, u"Chrome"_s);
    QCOMPARE(chrome->checkState(0), Qt::PartiallyChecked);
    QStyleOptionViewItem option;
    option.initFrom(tree->viewport());
    option.rect = tree->visualRect(tree->model()->index(tree->indexOfTopLevelItem(chrome), 0));
    // The style places the check box by what the item contains. Without these flags the rectangle
    // could be off, and the click would select the row instead of ticking it.
    option.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay
        | QStyleOptionViewItem::HasDecoration;
    const auto box = tree->style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, tree.get());

    QSignalSpy counts(tree.get(), &ProfilesTree::checkedCountChanged);
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center());
    // A click on a partial box ticks everything, it does not clear it: the count goes from 6 to 7.
    QCOMPARE(chrome->checkState(0), Qt::Checked);
    QCOMPARE(counts.size(), 1);
    // takeFirst() also empties the spy, so the check after the next click again expects a size of
    // 1.
    QCOMPARE(counts.takeFirst().first().toInt(), 7);

    // A second click, far enough in time not to count as a double click.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, box.center(), 1000);
    QCOMPARE(chrome->checkState(0), Qt::Unchecked);
    QCOMPARE(counts.size(), 1);
    // The two Brave and two custom profiles.
    QCOMPARE(counts.takeFirst().first().toInt(), 4);
    for (const auto& profile : registry->getBrowsersWithProfiles().front()->getProfiles())
        QVERIFY(!profile->selected);
}

void tst_ProfilesTree::refreshSizesFollowsFiles()
{
    tree->populate(registry.get());
    auto* const row = findRow(*tree, u"Chrome/Default"_s);
    const auto before = row->text(3);
    QSignalSpy counts(tree.get(), &ProfilesTree::checkedCountChanged);
    QSignalSpy changes(tree.get(), &QTreeWidget::itemChanged);

    const auto file = homePath(chromeData + u"/Default/History"_s);
    // Random data of 300000 bytes makes the file grow by enough to change the formatted size. The
    // table is created without IF NOT EXISTS, so this statement works once in a given home.
    QVERIFY(SqliteFixture::exec(file, u"CREATE TABLE big(x); INSERT INTO big VALUES (randomblob(300000))"_s));
    tree->refreshSizes();
    QCOMPARE(row->text(3), Optimizer::formatSize(QFileInfo(file).size()));
    QVERIFY(row->text(3) != before);
    // Writing a new text into a row also counts as an item change for Qt. It must not be taken for
    // a tick, so no count is sent and the boxes stay as they were.
    QCOMPARE(counts.size(), 0);
    QCOMPARE(summaryOf(*tree), u"Chrome=C Brave=C Custom profiles=C"_s);
}

void tst_ProfilesTree::currentProfile()
{
    tree->populate(registry.get());
    QCOMPARE(tree->getCurrentProfile(), nullptr);
    auto* const profile = ProfileTreeItem::fromItem(findRow(*tree, u"Brave/Profile 1"_s))->getProfile();
    tree->setCurrentProfile(profile);
    QCOMPARE(tree->getCurrentProfile(), profile);
    // Null is ignored: the current row is kept, not cleared.
    tree->setCurrentProfile(nullptr);
    QCOMPARE(tree->getCurrentProfile(), profile);
    tree->setCurrentItem(findRow(*tree, u"Brave"_s));
    // A program row can be current, but it has no profile to return.
    QCOMPARE(tree->getCurrentProfile(), nullptr);
}

void tst_ProfilesTree::placeholder()
{
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    // The placeholder is painted and not a row, so pictures of the viewport are compared.
    const auto blank = tree->viewport()->grab().toImage();
    tree->setPlaceholderText(u"No profiles found."_s);
    QVERIFY(tree->viewport()->grab().toImage() != blank);

    // Rows hide the text.
    tree->populate(registry.get());
    // Taken while the text is still set. If clearing it changes nothing in the picture, it was not
    // painted over the rows.
    const auto withRows = tree->viewport()->grab().toImage();
    tree->setPlaceholderText({});
    QCOMPARE(tree->viewport()->grab().toImage(), withRows);
}

// An empty row stands for the empty area below the rows, an empty choose for opening the menu
// without picking anything. An empty list of actions means that no menu may open.
void tst_ProfilesTree::contextMenu_data()
{
    QTest::addColumn<QString>("row");
    QTest::addColumn<QString>("choose");
    QTest::addColumn<QStringList>("actions");

    const auto add = u"Add custom profile..."_s;
    const auto browse = u"Browse folder..."_s;
    QTest::addRow("profile of a program") << u"Chrome/Default"_s << QString() << QStringList{browse};
    QTest::addRow("custom profile, remove")
        << u"Custom profiles/portable"_s << u"Remove"_s << QStringList{browse, u"Remove"_s};
    QTest::addRow("custom profiles row") << customRow << add << QStringList{add};
    QTest::addRow("empty area") << QString() << add << QStringList{add};
    QTest::addRow("program row") << u"Chrome"_s << QString() << QStringList();
}

void tst_ProfilesTree::contextMenu()
{
    QFETCH(QString, row);
    QFETCH(QString, choose);
    QFETCH(QStringList, actions);

    tree->populate(registry.get());
    tree->show();
    QVERIFY(QTest::qWaitForWindowExposed(tree.get()));
    QSignalSpy removes(tree.get(), &ProfilesTree::removeCustomProfileRequested);
    QSignalSpy adds(tree.get(), &ProfilesTree::addCustomProfileRequested);

    auto* const item = row.isEmpty() ? nullptr : findRow(*tree, row);
    // Without an item, a point 5 pixels above the bottom edge is used, which lies below the last
    // row at the size init() sets.
    const auto pos = item ? tree->visualItemRect(item).center()
                          : QPoint(10, tree->viewport()->height() - 5);
    // Makes sure that the point hits the intended row, or none for the empty area, before the menu
    // is judged by it.
    QCOMPARE(tree->itemAt(pos), item);
    QCOMPARE(contextMenuAt(*tree, pos, choose), actions);

    QCOMPARE(removes.size(), choose == u"Remove"_s ? 1 : 0);
    if (!removes.isEmpty())
        QCOMPARE(removes.first().first().value<BrowserProfile*>(),
                 ProfileTreeItem::fromItem(item)->getProfile());
    QCOMPARE(adds.size(), choose.startsWith(u"Add"_s) ? 1 : 0);
    // The tree only asks; the owner changes the registry.
    QCOMPARE(registry->getCustomProfiles().size(), 2u);
}

// An empty folder means that the drop must be refused; otherwise it is the path the signal has to
// carry.
void tst_ProfilesTree::drop_data()
{
    QTest::addColumn<QList<QUrl>>("urls");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("allowed");

    const auto portable = homePath(u"portable"_s);
    const auto local = [](const QString& path) { return QUrl::fromLocalFile(path); };
    QTest::addRow("one folder") << QList<QUrl>{local(portable)} << portable << true;
    QTest::addRow("one folder with a line feed")
        << QList<QUrl>{local(homePath(oddName))} << homePath(oddName) << true;
    // Accepted: the registry then finds no database in it and the window says so.
    QTest::addRow("folder without read permission")
        << QList<QUrl>{local(homePath(u"locked"_s))} << homePath(u"locked"_s) << true;
    QTest::addRow("a file") << QList<QUrl>{local(portable + u"/History"_s)} << QString() << true;
    QTest::addRow("two folders") << QList<QUrl>{local(portable), local(homePath(chromeData))}
                                 << QString() << true;
    QTest::addRow("remote URL") << QList<QUrl>{QUrl(u"https://example.com/portable"_s)} << QString() << true;
    QTest::addRow("vanished folder") << QList<QUrl>{local(homePath(u"gone"_s))} << QString() << true;
    // Such a name has no faithful QString, so the folder the URL names cannot be found.
    QTest::addRow("name not valid UTF-8")
        << QList<QUrl>{QUrl::fromEncoded("file://" + QUrl::toPercentEncoding(home->path(), "/")
                                          + "/raw%FF%FE")}
        << QString() << true;
    QTest::addRow("no URLs") << QList<QUrl>() << QString() << true;
    // While discovery or a run has the registry: refused where the user sees it.
    QTest::addRow("one folder while busy") << QList<QUrl>{local(portable)} << QString() << false;
}

void tst_ProfilesTree::drop()
{
    QFETCH(QList<QUrl>, urls);
    QFETCH(QString, folder);
    QFETCH(bool, allowed);

    tree->setCustomProfilesAllowed(allowed);
    const auto allowAgain = qScopeGuard([this] { tree->setCustomProfilesAllowed(true); });
    // Runs once per data row in the same home, so from the second row on the folder is already
    // there.
    QVERIFY(::mkdir(rawFolder().constData(), 0700) == 0 || errno == EEXIST);
    QVERIFY(!QFileInfo::exists(homePath(u"gone"_s)));
    home->makeDir(u"locked"_s);
    // Takes away all permissions, so that the folder can be named but not listed.
    QVERIFY(QFile::setPermissions(homePath(u"locked"_s), {}));
    QSignalSpy dropped(tree.get(), &ProfilesTree::customProfileDropped);
    QMimeData mime;
    // A path offered as plain text is not a dropped folder and must be refused, even though the
    // folder exists.
    if (urls.isEmpty())
        mime.setText(homePath(u"portable"_s));
    else
        mime.setUrls(urls);

    const auto result = sendDrag(*tree, &mime);
    // All three stages must agree, so that a drop which will be refused is already shown as
    // refused while dragging.
    const bool accepted = !folder.isEmpty();
    QCOMPARE(result.enterAccepted, accepted);
    QCOMPARE(result.moveAccepted, accepted);
    QCOMPARE(result.dropAccepted, accepted);
    QCOMPARE(dropped.size(), accepted ? 1 : 0);
    if (accepted)
        QCOMPARE(dropped.first().first().toString(), folder);
}

QTEST_MAIN(tst_ProfilesTree)
#include "tst_profilestree.moc"
