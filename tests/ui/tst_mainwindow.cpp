#include "app/Optimizer.h"
#include "app/ProfileEstimate.h"
#include "app/RunLock.h"
#include "app/TrimboApp.h"
#include "app/TrimboPreferences.h"
#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "core/AppSettings.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "ui/LogView.h"
#include "ui/MainWindow.h"
#include "ui/ProfileTreeItem.h"
#include "ui/ProfilesTree.h"

#include "CompressionFixture.h"
#include "FileOpenWatch.h"
#include "LocalHttpServer.h"
#include "TestTls.h"
#include "UpdateFixture.h"
#include "SqliteFixture.h"
#include "NotificationsStandIn.h"
#include "PrivateBus.h"
#include "TestHome.h"
#include "TrimboProcess.h"
#include "WindowFixture.h"

#include <QAction>
#include <QApplication>
#include <QAbstractItemView>
#include <QAbstractButton>
#include <QMenu>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QTemporaryDir>
#include <QTimer>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollBar>
#include <QStackedWidget>
#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

PrivateBus* privateBus = nullptr;

// Installed by main() and again when checkUpdateActions() ends. That test has to drop it to reach
// its own local server.
QNetworkProxy deadProxy()
{
    return QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, 1);
}

} // namespace

namespace {

// Shown in the empty tree both after construction and after Refresh. Once discovery ends, the
// placeholder changes to "No profiles found." even if the tree has rows.
const QString searchingText = u"Searching for supported programs..."_s;

/// The visible state of the window, as the state table names its parts.
struct WindowState
{
    // 0 is the page with the profiles, 1 the page with the log. The default -1 is what a
    // QStackedWidget without a current page reports, so it matches neither.
    int page = -1;
    QString buttonText;
    bool buttonEnabled = false;
    bool refreshEnabled = false;
    bool progressVisible = false;
};

WindowState readState(MainWindow& window)
{
    const auto* const button = window.findChild<QPushButton*>(u"optimizeButton"_s);
    return {window.findChild<QStackedWidget*>(u"pages"_s)->currentIndex(), button->text().remove(u'&'),
            button->isEnabled(), window.findChild<QAction*>(u"refreshAction"_s)->isEnabled(),
            window.findChild<QProgressBar*>(u"progressBar"_s)->isVisibleTo(&window)};
}

// States are compared as text so that a failed QCOMPARE prints both in full. For example {1,
// "Stop", true, false, true} becomes: page 1, "Stop" enabled, Refresh disabled, progress shown.
QString describe(const WindowState& state)
{
    // The first arg() fills %1; the second fills %2 to %5 in a single pass, so a percent sign in
    // the button text is not taken for a marker.
    return u"page %1, \"%2\" %3, Refresh %4, progress %5"_s.arg(state.page)
        .arg(state.buttonText, state.buttonEnabled ? u"enabled"_s : u"disabled"_s,
             state.refreshEnabled ? u"enabled"_s : u"disabled"_s,
             state.progressVisible ? u"shown"_s : u"hidden"_s);
}

// A macro, not a function, so that a mismatch returns from the test itself and is reported at the
// calling line. The text must be a string literal, because it is joined with its neighbours into
// one _s literal.
#define COMPARE_STATE(window, page, text, enabled, refresh, progress)                              \
    QCOMPARE(describe(readState(window)),                                                        \
             describe(WindowState{page, u"" text ""_s, enabled, refresh, progress}))

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

public:
    explicit tst_MainWindow(const WindowFixture::Home& paths) : paths(paths) {}

private Q_SLOTS:
    void init();
    void cleanup();
    // First: it needs the large database as the fixture made it, not yet compacted.
    void checkStoredMinimumGainAtStart();
    void checkStateTable();
    void checkRefreshRefusedWhileWorkerRuns();
    void checkRefreshKeepsTicks();
    void checkNothingTickedIsKept();
    void checkRunningProgramsRetryAndCancel();
    void checkAnotherTrimboCompacting();
    void checkRunWaitsForEstimates();
    void checkPreferencesDuringRunReadsNoDatabase();
    void checkPickerStartFolder();
    void checkKnownFolderOnlySelectsItsRow();
    void checkFolderWithoutDatabases();
    void checkRemoveCustomProfile();
    void checkDialogs();
    void checkUpdateActions();
    void checkAutoUpdateTickFollowsSetting();
    void checkNotificationWhenElsewhere();
    void checkKeyboard();
    void checkAccessibleNamesAndTooltips();

private:
    ProfilesTree* tree() const { return window->findChild<ProfilesTree*>(u"profilesTree"_s); }
    QPushButton* optimizeButton() const
    {
        return window->findChild<QPushButton*>(u"optimizeButton"_s);
    }
    QAction* action(const QString& name) const { return window->findChild<QAction*>(name); }
    /// Ticks exactly the profiles given, by folder.
    void tickOnly(const QStringList& folders);
    /// The tree's row of the profile in that folder.
    ProfileTreeItem* row(const QString& folder) const;
    int countProfileRows() const;

    // Only referenced: the object belongs to main() and must outlive this one.
    const WindowFixture::Home& paths;
    // Held by pointer so that a test can destroy the window and construct another in mid-function.
    std::unique_ptr<MainWindow> window;
};

void tst_MainWindow::init()
{
    auto* const settings = TrimboApp::instance()->settings();
    settings->setStringList(PREF_SELECTED_PROFILES, {});
    settings->setBool(PREF_SELECTION_STORED, false);
    settings->setString(PREF_LAST_BROWSED_DIR, {});
    settings->setString(PREF_MINIMUM_GAIN, {});
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(WindowFixture::waitForDiscovery(*window));
}

// Each test starts from the registry as a fresh start finds it.
void tst_MainWindow::cleanup()
{
    // The window goes first, because its tree still refers to the profiles that are removed from
    // the registry below.
    window.reset();
    auto* const list = TrimboApp::instance()->browsersList();
    // Removal changes the container, so the loops take the front entry until none is left instead
    // of iterating over it.
    for (const auto& program : list->getBrowsers()) {
        while (!program->getProfiles().empty())
            program->removeProfile(program->getProfiles().front().get());
    }
    while (!list->getCustomProfiles().empty())
        list->removeCustomProfile(list->getCustomProfiles().front().get());
}

// Sets the ticks on the profiles, then rebuilds the tree from them, so ticks made only in the tree
// are lost. Folders must equal the profile's path exactly; an empty list unticks everything.
void tst_MainWindow::tickOnly(const QStringList& folders)
{
    for (auto* const profile : TrimboApp::instance()->browsersList()->getAllProfiles())
        profile->selected = folders.contains(profile->path);
    tree()->populate(TrimboApp::instance()->browsersList());
}

ProfileTreeItem* tst_MainWindow::row(const QString& folder) const
{
    tree()->setCurrentProfile(TrimboApp::instance()->browsersList()->findProfileByPath(folder));
    return ProfileTreeItem::fromItem(tree()->currentItem());
}

// Top-level items are the programs and their children the profiles, so only the children are
// counted. The fixture gives 4: two of Chrome, one of Firefox and the custom portable one.
int tst_MainWindow::countProfileRows() const
{
    int rows = 0;
    for (int i = 0; i < tree()->topLevelItemCount(); ++i)
        rows += tree()->topLevelItem(i)->childCount();
    return rows;
}

void tst_MainWindow::checkStateTable()
{
    // Searching: the state right after construction, until the loader's signal arrives.
    window.reset();
    window = std::make_unique<MainWindow>();
    COMPARE_STATE(*window, 0, "Optimize!", false, false, false);
    QCOMPARE(tree()->getPlaceholderText(), searchingText);

    // Ready: every profile ticked on a first start.
    QVERIFY(WindowFixture::waitForDiscovery(*window));
    COMPARE_STATE(*window, 0, "Optimize!", true, true, false);
    QCOMPARE(tree()->getPlaceholderText(), u"No profiles found."_s);
    QCOMPARE(countProfileRows(), 4);

    // Unticking the last profile disables the main button.
    tickOnly({});
    COMPARE_STATE(*window, 0, "Optimize!", false, true, false);
    tickOnly({paths.chromeDefault});
    COMPARE_STATE(*window, 0, "Optimize!", true, true, false);
    const auto hashBefore = SqliteFixture::dump(paths.largeDatabase);

    // Running, then Stopping at once; the run's end arrives queued, so both are seen.
    optimizeButton()->click();
    COMPARE_STATE(*window, 1, "Stop", true, false, true);
    QCOMPARE(window->findChild<QProgressBar*>(u"progressBar"_s)->value(), 0);
    optimizeButton()->click();
    COMPARE_STATE(*window, 1, "Stop", false, false, true);

    // Stopped: the log page stays, and the bar where the run stopped.
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    COMPARE_STATE(*window, 1, "Optimize again", true, true, true);
    const auto* const bar = window->findChild<QProgressBar*>(u"progressBar"_s);
    QCOMPARE(bar->value(), 0);
    QCOMPARE_GT(bar->maximum(), 0);
    QCOMPARE(SqliteFixture::dump(paths.largeDatabase), hashBefore);

    // "Optimize again" returns to Ready without starting a run.
    optimizeButton()->click();
    COMPARE_STATE(*window, 0, "Optimize!", true, true, false);

    // A whole run: the log has its lines, the Finished state comes back, the bar is full.
    optimizeButton()->click();
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    QVERIFY(window->findChild<LogView*>(u"logView"_s)->count() > 0);
    QCOMPARE(bar->value(), bar->maximum());
    // The heading names the program, the total says what was saved.
    const QString log = window->findChild<LogView*>(u"logView"_s)->asPlainText();
    QVERIFY2(log.contains(u"\nOptimizing Chrome: Default (Person 1)\n"_s), qPrintable(log));
    QVERIFY2(QRegularExpression(u"\nTotal: optimized 1 files?, new size: .* \\(was .*\\), saved \\d+\\.\\d [kMG]?B \\(\\d+ %\\)\n"_s)
                 .match(log).hasMatch(),
             qPrintable(log));
    QCOMPARE(SqliteFixture::dump(paths.largeDatabase), hashBefore);
}

void tst_MainWindow::checkRefreshRefusedWhileWorkerRuns()
{
    // During discovery: the registry is the loader's, Refresh must not empty it.
    window.reset();
    window = std::make_unique<MainWindow>();
    QVERIFY(!action(u"addCustomProfileAction"_s)->isEnabled());
    window->slotRefresh();
    window->slotCustomProfileDropped(paths.firefox);
    QVERIFY(WindowFixture::waitForDiscovery(*window));
    QVERIFY(action(u"addCustomProfileAction"_s)->isEnabled());
    QCOMPARE(countProfileRows(), 4);
    QCOMPARE(TrimboApp::instance()->browsersList()->getCustomProfiles().size(), size_t(1));

    // During a run: the log and its page stay.
    tickOnly({paths.chromeDefault});
    optimizeButton()->click();
    window->slotRefresh();
    window->slotCustomProfileDropped(paths.firefox);
    COMPARE_STATE(*window, 1, "Stop", true, false, true);
    QVERIFY(!action(u"addCustomProfileAction"_s)->isEnabled());
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    QCOMPARE(TrimboApp::instance()->browsersList()->getCustomProfiles().size(), size_t(1));

    // Finished: Refresh goes back to Searching, the button keeps its text.
    action(u"refreshAction"_s)->trigger();
    COMPARE_STATE(*window, 0, "Optimize again", false, false, false);
    QCOMPARE(tree()->getPlaceholderText(), searchingText);
    QCOMPARE(window->findChild<LogView*>(u"logView"_s)->count(), 0);
    QVERIFY(WindowFixture::waitForDiscovery(*window));
    COMPARE_STATE(*window, 0, "Optimize again", true, true, false);
}

// Two of the four profiles are unticked in the tree alone. Refresh discards the rows and discovers
// again, so the window has to carry the tree's ticks over by itself.
void tst_MainWindow::checkRefreshKeepsTicks()
{
    // Ticked in the tree only, not yet applied to the profiles.
    for (auto* const profile : tree()->getCheckedProfiles()) {
        if (profile->path == paths.chromeWork || profile->path == paths.portable) {
            // Selecting the profile makes its row the current item, which gives access to the
            // check box.
            tree()->setCurrentProfile(profile);
            tree()->currentItem()->setCheckState(0, Qt::Unchecked);
        }
    }
    action(u"refreshAction"_s)->trigger();
    QVERIFY(WindowFixture::waitForDiscovery(*window));
    QStringList ticked;
    for (const auto* const profile : tree()->getCheckedProfiles())
        ticked.append(profile->path);
    // The order of the profiles is not under test, so both lists are sorted.
    ticked.sort();
    QStringList expected{paths.chromeDefault, paths.firefox};
    expected.sort();
    QCOMPARE(ticked, expected);
    QCOMPARE(countProfileRows(), 4);
}

void tst_MainWindow::checkNothingTickedIsKept()
{
    for (int i = 0; i < tree()->topLevelItemCount(); ++i)
        tree()->topLevelItem(i)->setCheckState(0, Qt::Unchecked);
    action(u"refreshAction"_s)->trigger();
    QVERIFY(WindowFixture::waitForDiscovery(*window));
    QCOMPARE(countProfileRows(), 4);
    QVERIFY(tree()->getCheckedProfiles().empty());
    QVERIFY(!optimizeButton()->isEnabled());

    // A new window, as after a restart, reads the same empty choice (Refresh saved it).
    cleanup();
    window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(WindowFixture::waitForDiscovery(*window));
    QCOMPARE(countProfileRows(), 4);
    QVERIFY(tree()->getCheckedProfiles().empty());
}

void tst_MainWindow::checkRunningProgramsRetryAndCancel()
{
    tickOnly({paths.chromeDefault, paths.firefox});
    auto chrome = std::make_unique<StandInProcess>(u"chrome"_s);
    auto firefox = std::make_unique<StandInProcess>(u"firefox"_s);
    QVERIFY(chrome->isRunning() && firefox->isRunning());

    // Cancel leaves the window in Ready and touches nothing.
    {
        BoxAnswerer answerer({QMessageBox::Cancel});
        optimizeButton()->click();
        QCOMPARE(answerer.texts.size(), 1);
        // In the order of the ticked profiles, though Chrome started first.
        QVERIFY2(answerer.texts[0].startsWith(u"Firefox, Chrome still running.\n\n"_s),
                 qPrintable(answerer.texts[0]));
        QVERIFY(answerer.texts[0].endsWith(
            u"\n\nA running program keeps its databases locked, and they cannot be optimized. "_s
            u"Close it and try again."_s));
        QCOMPARE(answerer.buttons[0], QMessageBox::Retry | QMessageBox::Cancel);
        COMPARE_STATE(*window, 0, "Optimize!", true, true, false);
    }

    // Retry asks again while a program runs; once they are closed it proceeds.
    {
        BoxAnswerer answerer({QMessageBox::Retry, QMessageBox::Retry, QMessageBox::Retry});
        answerer.during = [&](int box) {
            if (box == 0)
                chrome.reset();
            if (box == 1)
                firefox.reset();
        };
        optimizeButton()->click();
        QCOMPARE(answerer.texts.size(), 2);
        QVERIFY(answerer.texts[1].startsWith(u"Firefox still running.\n\n"_s));
        QCOMPARE(readState(*window).page, 1);
        QVERIFY(WindowFixture::waitForRunEnd(*window));
    }
}

void tst_MainWindow::checkAnotherTrimboCompacting()
{
    tickOnly({paths.chromeDefault});
    {
        // Another Trimbo (the command line, say) compacts: the window says so and waits.
        RunLock other;
        QCOMPARE(other.tryAcquire(QFileInfo(TrimboApp::instance()->settings()->getFileName()).path()),
                 RunLock::Result::Acquired);
        BoxAnswerer answerer({QMessageBox::Ok});
        optimizeButton()->click();
        QCOMPARE(answerer.texts, QStringList(u"Another Trimbo is compacting. Try again when it has finished."_s));
        COMPARE_STATE(*window, 0, "Optimize!", true, true, false);
    }
    // Once it has finished the run goes ahead, and holds the lock itself until its end.
    optimizeButton()->click();
    RunLock other;
    QCOMPARE(other.tryAcquire(QFileInfo(TrimboApp::instance()->settings()->getFileName()).path()),
             RunLock::Result::HeldByAnother);
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    QCOMPARE(other.tryAcquire(QFileInfo(TrimboApp::instance()->settings()->getFileName()).path()),
             RunLock::Result::Acquired);
}

void tst_MainWindow::checkRunWaitsForEstimates()
{
    // The tree's estimate is held at its first file until the test lets it go,
    // stop or not, as a read of a slow mount would be.
    auto* const optimizer = window->getOptimizer();
    struct Watch
    {
        QSemaphore entered;
        QSemaphore released;
        std::atomic_bool held = false;
    };
    const auto watch = std::make_shared<Watch>();
    ProfilesTree::setEstimateFileHook([watch](const std::atomic_bool&) {
        if (!watch->held.exchange(true)) {
            watch->entered.release();
            watch->released.acquire();
        }
    });
    const auto unhook = qScopeGuard([watch] {
        watch->released.release();
        ProfilesTree::setEstimateFileHook({});
    });
    QSignalSpy estimated(tree(), &ProfilesTree::estimatesChanged);
    tickOnly({paths.chromeDefault});
    QVERIFY(watch->entered.tryAcquire(1, 10000));

    // The window does not wait for it; the job does, before it touches a file.
    optimizeButton()->click();
    QVERIFY(optimizer->isRunning());
    auto* const log = window->findChild<LogView*>(u"logView"_s);
    // Nothing is started meanwhile: "Starting optimization" comes once the job has its files.
    QTest::qWait(200);
    QCOMPARE(log->count(), 0);
    QVERIFY(optimizer->isRunning());

    watch->released.release();
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    QVERIFY(log->count() > 0);
    // The stopped estimate showed nothing; it is read once the run has ended.
    QTRY_COMPARE(estimated.size(), 1);
    QVERIFY(row(paths.chromeDefault)->getEstimate().has_value());

    // An estimate that never ends, as on a hung mount, does not keep Stop from ending the run.
    optimizeButton()->click(); // back to the list
    watch->held = false;
    tickOnly({paths.chromeDefault});
    QVERIFY(watch->entered.tryAcquire(1, 10000));
    optimizeButton()->click();
    QVERIFY(optimizer->isRunning());
    optimizeButton()->click(); // Stop
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    QCOMPARE(log->item(log->count() - 1)->text(), u"Operation terminated"_s);
}

void tst_MainWindow::checkPreferencesDuringRunReadsNoDatabase()
{
    QSignalSpy estimated(tree(), &ProfilesTree::estimatesChanged);
    tickOnly({paths.chromeDefault});
    QTRY_COMPARE(estimated.size(), 1);
    // Every database the run leaves alone.
    std::vector<std::unique_ptr<FileOpenWatch>> watches;
    for (auto* const profile : TrimboApp::instance()->browsersList()->getAllProfiles()) {
        if (profile->path == paths.chromeDefault)
            continue;
        for (const QString& file : profile->getDatabaseFiles()) {
            watches.push_back(std::make_unique<FileOpenWatch>(file));
            QVERIFY(watches.back()->isValid());
        }
    }
    QVERIFY(!watches.empty());

    optimizeButton()->click();
    QTimer::singleShot(0, [] {
        auto* const dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (dialog == nullptr)
            return;
        dialog->findChild<QLineEdit*>(u"minimumGainEdit"_s)->setText(u"1GB"_s);
        dialog->accept();
    });
    action(u"preferencesAction"_s)->trigger();
    // Counted at once from the estimates the rows keep: the large file is left alone now.
    QCOMPARE(estimated.size(), 2);
    QCOMPARE(row(paths.chromeDefault)->text(4), Optimizer::formatSize(0));
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    for (const auto& watch : watches)
        QVERIFY(!watch->checkWasOpened());
}

void tst_MainWindow::checkStoredMinimumGainAtStart()
{
    // As after a restart: the tree counts under the stored rule, as the run will.
    window.reset();
    TrimboApp::instance()->settings()->setString(PREF_MINIMUM_GAIN, u"1GB"_s);
    window = std::make_unique<MainWindow>();
    QSignalSpy estimated(tree(), &ProfilesTree::estimatesChanged);
    QVERIFY(WindowFixture::waitForDiscovery(*window));
    QTRY_COMPARE(estimated.size(), 1);

    const auto* const large = row(paths.chromeDefault);
    QVERIFY(ProfileEstimate::recount(*large->getEstimate(), MinimumGain()).win > 0);
    QCOMPARE(large->text(4), Optimizer::formatSize(0));
    QVERIFY(large->toolTip(4).endsWith(u"1 already compact, left alone"_s));
    QVERIFY(window->findChild<QLabel*>(u"checkedEstimateLabel"_s)->text().contains(u"already compact"_s));
}

void tst_MainWindow::checkPickerStartFolder()
{
    // This folder is already in the list as the custom profile, so choosing it adds no row but
    // must still be remembered as the last folder.
    const QString chosen = paths.portable;
    QStringList startFolders;
    const auto answerPicker = [&startFolders](const QString& answer) {
        // trigger() blocks while the picker is open, so the answer is queued beforehand and runs
        // inside the picker's own event loop.
        QTimer::singleShot(0, [&startFolders, answer] {
            auto* const picker = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (picker == nullptr)
                return;
            startFolders.append(QDir::cleanPath(picker->directory().absolutePath()));
            // An empty answer cancels. The second picker is opened only to record where it starts.
            if (answer.isEmpty()) {
                picker->reject();
                return;
            }
            picker->setDirectory(answer);
            // accept() is protected in QFileDialog but public in QDialog. It is virtual, so the
            // picker's own version still runs.
            static_cast<QDialog*>(picker)->accept();
        });
    };
    answerPicker(chosen);
    action(u"addCustomProfileAction"_s)->trigger();
    answerPicker({});
    action(u"addCustomProfileAction"_s)->trigger();

    QCOMPARE(startFolders, QStringList({QDir::homePath(), QDir::cleanPath(chosen)}));
    QCOMPARE(TrimboApp::instance()->settings()->getString(PREF_LAST_BROWSED_DIR),
             QDir::cleanPath(chosen));
}

void tst_MainWindow::checkKnownFolderOnlySelectsItsRow()
{
    const auto& custom = TrimboApp::instance()->browsersList()->getCustomProfiles();
    QCOMPARE(custom.size(), size_t(1));
    // Without this, the row might be current already and the check below would prove nothing about
    // the drop.
    tree()->setCurrentItem(nullptr);

    Q_EMIT tree()->customProfileDropped(paths.portable); // as a drop on the tree
    QCOMPARE(countProfileRows(), 4);
    QCOMPARE(tree()->getCurrentProfile(), custom.front().get());

    // A new folder adds one row and selects it; ticks made meanwhile stay.
    tickOnly({paths.firefox});
    const QString another = QDir::homePath() + u"/Another"_s;
    QVERIFY(QDir().mkpath(another));
    // The folder needs a database to be accepted; checkFolderWithoutDatabases() covers one that
    // has none.
    QVERIFY(SqliteFixture::createFragmented(another + u"/cookies.sqlite"_s, 10));
    // Chosen from the menu while a run's log is shown: back to the profiles to show it.
    optimizeButton()->click();
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    window->slotCustomProfileDropped(another);
    COMPARE_STATE(*window, 0, "Optimize!", true, true, false);
    QCOMPARE(countProfileRows(), 5);
    QCOMPARE(tree()->getCurrentProfile()->path, another);
    // The Firefox profile kept its tick and the new one arrives ticked: 1 + 1 = 2.
    QCOMPARE(tree()->getCheckedProfiles().size(), size_t(2));
    // The tests that follow use the same home folder.
    QDir(another).removeRecursively();
}

// Such a folder is answered with a message that names it, and the list stays at its 4 rows.
void tst_MainWindow::checkFolderWithoutDatabases()
{
    const QString empty = QDir::homePath() + u"/Empty folder"_s;
    QVERIFY(QDir().mkpath(empty));
    BoxAnswerer answerer({QMessageBox::Ok});
    window->slotCustomProfileDropped(empty);
    QCOMPARE(answerer.texts, QStringList(u"No SQLite databases found in "_s + empty));
    QCOMPARE(answerer.buttons[0], QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(countProfileRows(), 4);
}

void tst_MainWindow::checkRemoveCustomProfile()
{
    // The registry owns the profile, so this pointer must not be dereferenced once the removal is
    // confirmed below.
    auto* const custom = TrimboApp::instance()->browsersList()->getCustomProfiles().front().get();
    {
        BoxAnswerer answerer({QMessageBox::No});
        window->slotRemoveCustomProfile(custom);
        QCOMPARE(answerer.texts, QStringList(u"Remove the custom profile profile from the list?"_s));
        QCOMPARE(countProfileRows(), 4);
    }
    // Not a custom profile: nothing is asked.
    window->slotRemoveCustomProfile(tree()->getCheckedProfiles().front());
    // Created only after the call above, which must not open a box.
    BoxAnswerer answerer({QMessageBox::Yes});
    Q_EMIT tree()->removeCustomProfileRequested(custom); // the tree's "Remove"
    QCOMPARE(answerer.texts.size(), 1);
    QCOMPARE(countProfileRows(), 3);
    QVERIFY(TrimboApp::instance()->browsersList()->getCustomProfiles().empty());
}

void tst_MainWindow::checkDialogs()
{
    QString aboutName;
    QString aboutText;
    bool aboutHasIcon = false;
    QTimer::singleShot(0, [&] {
        auto* const dialog = QApplication::activeModalWidget();
        if (dialog == nullptr)
            return;
        aboutName = dialog->findChild<QLabel*>(u"nameLabel"_s)->text();
        aboutText = dialog->findChild<QLabel*>(u"textLabel"_s)->text();
        aboutHasIcon = !dialog->findChild<QLabel*>(u"iconLabel"_s)->pixmap().isNull();
        QTest::keyClick(dialog, Qt::Key_Escape);
    });
    action(u"aboutAction"_s)->trigger();
    QCOMPARE(aboutName, u"Trimbo 3.0.4.0"_s);
    QVERIFY(aboutText.startsWith(u"Speeds up Firefox, Chrome and other programs"_s));
    QVERIFY(aboutText.contains(u"ref=trimbo_linux\">Home page</a>"_s));
    QVERIFY(aboutHasIcon);

    QString usage;
    bool scrolls = true;
    QTimer::singleShot(0, [&] {
        auto* const dialog = QApplication::activeModalWidget();
        if (dialog == nullptr)
            return;
        auto* const box = dialog->findChild<QPlainTextEdit*>(u"textBox"_s);
        if (box->isReadOnly() && box->lineWrapMode() == QPlainTextEdit::NoWrap)
            usage = box->toPlainText();
        // Every line, the last example too, is in view without scrolling.
        scrolls = box->verticalScrollBar()->maximum() > 0 || box->horizontalScrollBar()->maximum() > 0;
        dialog->findChild<QPushButton*>(u"closeButton"_s)->click();
    });
    window->findChild<QPushButton*>(u"commandLineButton"_s)->click();
    QVERIFY(usage.contains(u"trimbo /Chrome:Default /Firefox:default-release"_s));
    QVERIFY(!scrolls);
}

// The notice appears on a newer version; its link and "Check for updates..."
// run a forced check whose outcome is shown (here: up to date, from a local feed).
void tst_MainWindow::checkUpdateActions()
{
    auto* const checker = TrimboApp::instance()->updateChecker();
    QVERIFY(checker != nullptr);
    QVERIFY(!checker->getTimer()->isActive()); // automatic checks are off in the fixture
    // A signed feed on a local HTTPS server.
    QTemporaryDir scratch;
    TestTls tls;
    UpdateFixture::SigningKey key;
    QVERIFY(tls.create(scratch.path()) && UpdateFixture::makeSigningKey(scratch.path(), u"maker"_s, key));
    tls.trustInThisProcess();
    const QByteArray xml = "<updates generated='" + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8()
        + "'><download/><history><version name='3.0.4' date='1.1.2026'/></history></updates>";
    const QByteArray signature = UpdateFixture::signData(key, xml, scratch.path());
    LocalHttpServer feed(tls.makeServer(), [&](QTcpSocket* socket, const Request& request) {
        respond(socket, "200 OK", {}, request.path.endsWith(".sig") ? signature : CompressionFixture::gzip(xml));
    });
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    const auto restoreProxy = qScopeGuard([] { QNetworkProxy::setApplicationProxy(deadProxy()); });
    checker->setFeedUrl(QString::fromLatin1(feed.url("https", "/update/trimbo.xml.gz")));
    checker->setPublicKey(key.rawPublicKey);

    auto* const notice = window->findChild<QLabel*>(u"updateNotice"_s);
    QVERIFY(notice->isHidden());
    Q_EMIT checker->updateAvailable(u"9.9.9"_s);
    QTRY_VERIFY(notice->isVisible());
    QCOMPARE(notice->text(), u"<a href=\"update\">A new version is available</a>"_s);
    QVERIFY(QApplication::activeModalWidget() == nullptr); // no dialog for an automatic find

    for (const bool fromMenu : {false, true}) {
        QStringList shown;
        QTimer answer;
        connect(&answer, &QTimer::timeout, this, [&shown] {
            if (auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                shown.append(box->text());
                box->close();
            }
        });
        answer.start(20);
        if (fromMenu)
            action(u"checkUpdatesAction"_s)->trigger();
        else
            Q_EMIT notice->linkActivated(u"update"_s);
        QTRY_COMPARE_WITH_TIMEOUT(shown, QStringList{u"You're up to date!"_s}, 10000);
    }
}

void tst_MainWindow::checkAutoUpdateTickFollowsSetting()
{
    auto* const checker = TrimboApp::instance()->updateChecker();
    auto* const tick = action(u"autoUpdateAction"_s);
    auto* const helpMenu = qobject_cast<QMenu*>(tick->associatedObjects().constFirst());
    QVERIFY(checker != nullptr && helpMenu != nullptr);
    const bool before = checker->isCheckOnStartup();
    // Changed elsewhere, as with the update dialog's own box: the menu shows it when it opens.
    for (const bool on : {!before, before}) {
        checker->setCheckOnStartup(on);
        Q_EMIT helpMenu->aboutToShow();
        QCOMPARE(tick->isChecked(), on);
    }
    QVERIFY(!checker->getTimer()->isActive()); // showing the setting starts no check
}

namespace {

/// What the next modal dialog or popup menu that opens shows: its class, or
/// its actions' texts; it is closed at once.
struct Opened
{
    QString what;
};

void closeNextPopup(Opened& opened)
{
    auto* const poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [&opened, poll] {
        if (auto* const menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            QStringList texts;
            for (const auto* const action : menu->actions())
                texts.append(action->text());
            opened.what = texts.join(u", "_s);
            menu->close();
        } else if (auto* const dialog = QApplication::activeModalWidget()) {
            opened.what = QString::fromLatin1(dialog->metaObject()->className());
            dialog->close();
        } else {
            return;
        }
        poll->deleteLater();
    });
    poll->start(10);
}

} // namespace

void tst_MainWindow::checkNotificationWhenElsewhere()
{
    // The user works in another window meanwhile.
    QWidget elsewhere;
    elsewhere.show();
    elsewhere.activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&elsewhere));
    QVERIFY(!window->isActiveWindow());
    NotificationsStandIn standIn;
    QVERIFY(standIn.registerOn(privateBus->address));
    tickOnly({paths.chromeWork});
    optimizeButton()->click();
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    QTRY_COMPARE(standIn.received.size(), 1);
    const QStringList parts = standIn.received.first().split(u'|');
    QCOMPARE(parts.at(1), u"Trimbo: optimization finished"_s);
    QVERIFY2(parts.at(2).startsWith(u"Total: optimized 1 file, new size: "_s), qPrintable(parts.at(2)));
    QCOMPARE(parts.at(3), u"com.quellix.Trimbo"_s);
}

void tst_MainWindow::checkKeyboard()
{
    window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    auto* const log = window->findChild<LogView*>(u"logView"_s);

    // Return in the list starts what "Optimize!" would.
    tickOnly({paths.chromeWork});
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Return);
    QVERIFY(WindowFixture::waitForRunEnd(*window));
    QVERIFY(log->count() > 0);
    optimizeButton()->click(); // back to the list

    // Stop from the keyboard: the focus goes to the log, never on to Exit.
    tickOnly({paths.chromeDefault});
    tree()->setFocus();
    QTest::keyClick(tree(), Qt::Key_Return);
    COMPARE_STATE(*window, 1, "Stop", true, false, true);
    optimizeButton()->setFocus();
    QTest::keyClick(optimizeButton(), Qt::Key_Space);
    QVERIFY(!optimizeButton()->isEnabled());
    QCOMPARE(QApplication::focusWidget(), log);
    QVERIFY(WindowFixture::waitForRunEnd(*window));

    // Shift+F10 opens the log's menu and the list's.
    Opened opened;
    log->setCurrentRow(0);
    closeNextPopup(opened);
    QTest::keyClick(log, Qt::Key_F10, Qt::ShiftModifier);
    QVERIFY2(opened.what.contains(u"Copy all"_s), qPrintable(opened.what));
    optimizeButton()->click();
    tree()->setCurrentProfile(TrimboApp::instance()->browsersList()->findProfileByPath(paths.chromeWork));
    window->activateWindow(); // the offscreen platform leaves no window active after a popup
    QVERIFY(QTest::qWaitForWindowActive(window.get()));
    tree()->setFocus();
    opened.what.clear();
    closeNextPopup(opened);
    QTest::keyClick(tree(), Qt::Key_F10, Qt::ShiftModifier);
    QCOMPARE(opened.what, u"Browse folder..."_s);

    // Mnemonics and F1.
    const struct
    {
        Qt::Key key;
        Qt::KeyboardModifiers modifiers;
        const char* dialog;
    } keys[] = {{Qt::Key_A, Qt::AltModifier, "AboutDialog"},
                {Qt::Key_C, Qt::AltModifier, "CommandLineDialog"},
                {Qt::Key_F1, Qt::NoModifier, "CommandLineDialog"}};
    for (const auto& key : keys) {
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        opened.what.clear();
        closeNextPopup(opened);
        // As the keyboard does: to the widget with the focus, the list here.
        tree()->setFocus();
        QTest::keyClick(tree(), key.key, key.modifiers);
        // A mnemonic clicks its button after a short animation.
        QTRY_COMPARE(opened.what, QString::fromLatin1(key.dialog));
    }
    QCOMPARE(action(u"exitAction"_s)->shortcut(), QKeySequence(QKeySequence::Quit));
    QCOMPARE(window->findChild<QPushButton*>(u"exitButton"_s)->text(), u"E&xit"_s);
    QCOMPARE(optimizeButton()->text(), u"&Optimize!"_s);
}

void tst_MainWindow::checkAccessibleNamesAndTooltips()
{
    QStringList unnamed;
    for (auto* const widget : window->findChildren<QWidget*>()) {
        const bool control = qobject_cast<QAbstractButton*>(widget) || qobject_cast<QAbstractItemView*>(widget)
                             || qobject_cast<QProgressBar*>(widget) || qobject_cast<QLabel*>(widget)
                             || qobject_cast<QStackedWidget*>(widget);
        if (control && widget->accessibleName().isEmpty() && !widget->objectName().startsWith(u"qt_"_s))
            unnamed.append(QString::fromLatin1(widget->metaObject()->className()) + u' ' + widget->objectName());
    }
    QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(u", "_s)));
    QCOMPARE(optimizeButton()->accessibleName(), u"Optimize!"_s);
    for (const auto* const button : window->findChildren<QPushButton*>())
        QVERIFY2(!button->toolTip().isEmpty(), qPrintable(button->objectName()));
    for (int column = 0; column < tree()->columnCount(); ++column)
        QVERIFY(!tree()->headerItem()->toolTip(column).isEmpty());
}

int main(int argc, char** argv)
{
    const TestHome home;
    WindowFixture::Home paths;
    if (!home.isValid() || !WindowFixture::build(home, paths))
        return 1;
    PrivateBus bus;
    if (!bus.start())
        return 1;
    privateBus = &bus;
    TrimboApp app(argc, argv, TrimboApp::Mode::Window);
    // Whatever asks the network goes nowhere but to a closed local port.
    QNetworkProxy::setApplicationProxy(deadProxy());
    app.doInit();
    tst_MainWindow test(paths);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindow.moc"
