/*
 * Joins the profile tree and the log page to two workers: the loader fills the registry of
 * browsers and profiles, and the optimizer compacts the ticked ones. Each worker has a flag,
 * discoveryPending or runPending, which goes up before its start and comes down in its finished
 * slot; starting, refreshing and adding depend on them. One main button starts a run, stops it and
 * leads back from its log. Ticks live in the tree and are copied to the profiles before the
 * registry is saved or the tree rebuilt. On closing, a run is cancelled and waited for, then ticks
 * and window position are saved.
 */
#include "ui/MainWindow.h"

#include "app/BackgroundSchedule.h"
#include "app/LastRunRecord.h"
#include "app/Optimizer.h"
#include "app/ProfilesLoader.h"
#include "app/RunLock.h"
#include "app/TrimboApp.h"
#include "app/TrimboPreferences.h"
#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "browsers/RunningPrograms.h"
#include "core/AppSettings.h"
#include "core/QMessageBoxLocalized.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/WindowHelpers.h"
#include "ui/AboutDialog.h"
#include "ui/CommandLineDialog.h"
#include "ui/DesktopNotification.h"
#include "ui/LogView.h"
#include "ui/PreferencesDialog.h"
#include "ui/ProfilesTree.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QListWidgetItem>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>
#include <QTimer>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// The values are indexes in the stacked widget and are compared with its currentIndex(), so they
// must match the order in which createWidgets inserts the pages.
enum Page { ProfilesPage = 0, LogPage = 1 };

const QString windowTitleText = u"Trimbo"_s;

// The result can be null, so callers test it before use.
QUpdateChecker* getUpdateChecker()
{
    return TrimboApp::instance()->updateChecker();
}

} // namespace

MainWindow::MainWindow(QWidget* parent)
    : QMainWindowEx(parent)
{
    // Widgets and actions come first, because connectWorkers and the calls after it use them
    // without a null check.
    createWidgets();
    createMenus();
    resize(620, 460);
    setMinimumSize(520, 360);
    setWindowTitle(TrimboApp::applicationDisplayName() + u' ' + TrimboApp::versionString());

    connectWorkers();
    WindowHelpers::restoreWindowPosition(this, getSettings());

    showProfilesPage();
    // Keyboard users start in the list: arrows, space to tick, Return to run.
    profilesTree->setFocus(Qt::OtherFocusReason);
    // The tree counts as the run will: the stored rule from its first estimate on.
    profilesTree->setMinimumGain(MinimumGain::fromSettings(*getSettings()));
    startUpdateChecker();
    startPopulate();
}

MainWindow::~MainWindow()
{
    // Each worker is waited for before it is deleted. A run is asked to cancel first, so the wait
    // is for what it cannot break off; a discovery is simply waited for.
    if (optimizer) {
        optimizer->requestCancel();
        optimizer->waitForFinished();
    }
    if (loader)
        loader->waitForFinished();
    loader.reset();
    optimizer.reset();
}

QString MainWindow::getInfoText()
{
    return u"Available profiles. Close the selected programs first.<br>"_s
           u"A profile folder of a portable copy can be dragged here."_s;
}

void MainWindow::createWidgets()
{
    auto* const central = new QWidget(this);
    auto* const layout = new QVBoxLayout(central);

    infoLabel = new QLabel(central);
    infoLabel->setObjectName(u"infoLabel"_s);
    infoLabel->setWordWrap(true);
    infoLabel->setTextFormat(Qt::RichText);
    layout->addWidget(infoLabel);

    pages = new QStackedWidget(central);
    pages->setObjectName(u"pages"_s);
    pages->setFrameShape(QFrame::StyledPanel);
    pages->setFrameShadow(QFrame::Sunken);
    profilesTree = new ProfilesTree(pages);
    profilesTree->setObjectName(u"profilesTree"_s);
    profilesTree->setFrameShape(QFrame::NoFrame);
    logView = new LogView(pages);
    logView->setObjectName(u"logView"_s);
    logView->setFrameShape(QFrame::NoFrame);
    pages->insertWidget(ProfilesPage, profilesTree);
    pages->insertWidget(LogPage, logView);
    layout->addWidget(pages, 1);

    checkedEstimateLabel = new QLabel(central);
    checkedEstimateLabel->setObjectName(u"checkedEstimateLabel"_s);
    layout->addWidget(checkedEstimateLabel);

    lastRunLabel = new QLabel(central);
    lastRunLabel->setObjectName(u"lastRunLabel"_s);
    lastRunLabel->hide();
    layout->addWidget(lastRunLabel);

    progressBar = new QProgressBar(central);
    progressBar->setObjectName(u"progressBar"_s);
    progressBar->setTextVisible(false);
    progressBar->hide();
    layout->addWidget(progressBar);

    auto* const buttons = new QHBoxLayout;
    commandLineButton = new QPushButton(u"&Command line..."_s, central);
    commandLineButton->setToolTip(u"How to run Trimbo from a terminal or a script (F1)"_s);
    commandLineButton->setObjectName(u"commandLineButton"_s);
    aboutButton = new QPushButton(u"&About"_s, central);
    aboutButton->setToolTip(u"Version and home page of Trimbo"_s);
    aboutButton->setObjectName(u"aboutButton"_s);
    updateNotice = new QLabel(central);
    updateNotice->setObjectName(u"updateNotice"_s);
    updateNotice->setTextFormat(Qt::RichText);
    // Hidden until slotNewVersionAvailable has something to tell.
    updateNotice->hide();
    optimizeButton = new QPushButton(u"&Optimize!"_s, central);
    optimizeButton->setToolTip(u"Compact the databases of the ticked profiles (Return in the list)"_s);
    optimizeButton->setObjectName(u"optimizeButton"_s);
    optimizeButton->setDefault(true);
    exitButton = new QPushButton(u"E&xit"_s, central);
    exitButton->setToolTip(u"Close Trimbo (Ctrl+Q)"_s);
    exitButton->setObjectName(u"exitButton"_s);
    buttons->addWidget(commandLineButton);
    buttons->addWidget(aboutButton);
    buttons->addSpacing(12);
    buttons->addWidget(updateNotice);
    buttons->addStretch(1);
    buttons->addWidget(optimizeButton);
    buttons->addWidget(exitButton);
    layout->addLayout(buttons);

    setCentralWidget(central);
    setAccessibleNames();
}

void MainWindow::setAccessibleNames()
{
    infoLabel->setAccessibleName(u"Explanation"_s);
    pages->setAccessibleName(u"Pages"_s);
    profilesTree->setAccessibleName(u"Profiles"_s);
    profilesTree->setAccessibleDescription(
        u"Tick the profiles to optimize; Return starts, Shift+F10 opens the menu"_s);
    logView->setAccessibleName(u"Optimization log"_s);
    progressBar->setAccessibleName(u"Optimization progress"_s);
    updateNotice->setAccessibleName(u"Update notice"_s);
    lastRunLabel->setAccessibleName(u"Last background run"_s);
    checkedEstimateLabel->setAccessibleName(u"What the ticked profiles would win"_s);
    profilesTree->header()->setAccessibleName(u"Columns"_s);
    // A button's name follows its text, without the mnemonic's "&".
    for (auto* const button : {commandLineButton, aboutButton, optimizeButton, exitButton}) {
        // text() returns a copy, so the button keeps its mnemonic: "E&xit" stays on the button and
        // "Exit" becomes the name.
        button->setAccessibleName(button->text().remove(u'&'));
    }
}

void MainWindow::createMenus()
{
    auto* const fileMenu = menuBar()->addMenu(u"&File"_s);
    addCustomProfileAction = fileMenu->addAction(u"&Add custom profile..."_s);
    addCustomProfileAction->setObjectName(u"addCustomProfileAction"_s);
    refreshAction = fileMenu->addAction(u"&Refresh the list"_s);
    refreshAction->setObjectName(u"refreshAction"_s);
    refreshAction->setShortcut(QKeySequence::Refresh);
    fileMenu->addSeparator();
    auto* const preferencesAction = fileMenu->addAction(u"&Preferences..."_s);
    preferencesAction->setObjectName(u"preferencesAction"_s);
    preferencesAction->setMenuRole(QAction::PreferencesRole);
    connect(preferencesAction, &QAction::triggered, this, &MainWindow::slotPreferences);
    backgroundRunAction = fileMenu->addAction(u"Compact Weekly in the Background"_s);
    backgroundRunAction->setObjectName(u"backgroundRunAction"_s);
    backgroundRunAction->setCheckable(true);
    // The reason the toggle is off, where there is no user scheduler, is its tooltip.
    fileMenu->setToolTipsVisible(true);
    fileMenu->addSeparator();
    exitAction = fileMenu->addAction(u"E&xit"_s);
    exitAction->setObjectName(u"exitAction"_s);
    exitAction->setMenuRole(QAction::QuitRole);
    exitAction->setShortcut(QKeySequence::Quit);

    auto* const helpMenu = menuBar()->addMenu(u"&Help"_s);
    commandLineAction = helpMenu->addAction(u"Command &line help"_s);
    commandLineAction->setObjectName(u"commandLineAction"_s);
    commandLineAction->setShortcut(QKeySequence::HelpContents);
    helpMenu->addSeparator();
    checkUpdatesAction = helpMenu->addAction(u"&Check for updates..."_s);
    checkUpdatesAction->setObjectName(u"checkUpdatesAction"_s);
    checkUpdatesAction->setMenuRole(QAction::ApplicationSpecificRole);
    autoUpdateAction = helpMenu->addAction(u"Check for Updates A&utomatically"_s);
    autoUpdateAction->setObjectName(u"autoUpdateAction"_s);
    autoUpdateAction->setCheckable(true);
    homePageAction = helpMenu->addAction(u"Trimbo &home page"_s);
    homePageAction->setObjectName(u"homePageAction"_s);
    helpMenu->addSeparator();
    aboutAction = helpMenu->addAction(u"&About Trimbo"_s);
    aboutAction->setObjectName(u"aboutAction"_s);
    aboutAction->setMenuRole(QAction::AboutRole);

    connect(addCustomProfileAction, &QAction::triggered, this, &MainWindow::slotAddCustomProfile);
    connect(refreshAction, &QAction::triggered, this, &MainWindow::slotRefresh);
    // Asked when the menu opens: the user may have changed the timer elsewhere.
    connect(fileMenu, &QMenu::aboutToShow, this, &MainWindow::showBackgroundSchedule);
    // triggered, not toggled: showBackgroundSchedule sets the check mark from code, which emits
    // toggled but not triggered. Showing the state therefore never changes the schedule.
    connect(backgroundRunAction, &QAction::triggered, this, &MainWindow::slotToggleBackgroundRun);
    connect(exitAction, &QAction::triggered, this, &QWidget::close);
    connect(commandLineAction, &QAction::triggered, this, &MainWindow::slotCommandLineHelp);
    connect(checkUpdatesAction, &QAction::triggered, this, &MainWindow::slotCheckUpdates);
    // Likewise: the update dialog has a box for the same setting.
    connect(helpMenu, &QMenu::aboutToShow, this, &MainWindow::showAutoUpdateSetting);
    // toggled is also emitted when code sets the check mark, so showAutoUpdateSetting has to block
    // the signal while it does that.
    connect(autoUpdateAction, &QAction::toggled, this, &MainWindow::slotAutoUpdateToggled);
    connect(homePageAction, &QAction::triggered, this, &TrimboApp::goToHomePage);
    connect(aboutAction, &QAction::triggered, this, &MainWindow::slotAbout);
}

void MainWindow::connectWorkers()
{
    optimizer = std::make_unique<Optimizer>();
    connect(optimizer.get(), &Optimizer::logLine, logView, &LogView::slotAddLine);
    // The signal carries the maximum alone; the lambda adds the lower end, 0.
    connect(optimizer.get(), &Optimizer::progressRangeChanged, progressBar,
            [this](int maximumKb) { progressBar->setRange(0, maximumKb); });
    connect(optimizer.get(), &Optimizer::progressChanged, progressBar, &QProgressBar::setValue);
    connect(optimizer.get(), &Optimizer::finished, this, &MainWindow::slotOptimizerFinished);
    // Runs only while a run is being stopped: stopRun starts it and slotOptimizerFinished stops
    // it. Five times a second the text follows the files still being worked on.
    stoppingTimer = new QTimer(this);
    stoppingTimer->setInterval(200);
    connect(stoppingTimer, &QTimer::timeout, this, &MainWindow::updateStoppingText);

    connect(commandLineButton, &QPushButton::clicked, this, &MainWindow::slotCommandLineHelp);
    connect(aboutButton, &QPushButton::clicked, this, &MainWindow::slotAbout);
    connect(optimizeButton, &QPushButton::clicked, this, &MainWindow::slotOptimize);
    connect(exitButton, &QPushButton::clicked, this, &QWidget::close);

    connect(profilesTree, &ProfilesTree::startRequested, this, &MainWindow::slotStartFromList);
    connect(profilesTree, &ProfilesTree::checkedCountChanged, this,
            &MainWindow::slotCheckedCountChanged);
    connect(profilesTree, &ProfilesTree::estimatesChanged, this, &MainWindow::showCheckedEstimate);
    connect(profilesTree, &ProfilesTree::customProfileDropped, this,
            &MainWindow::slotCustomProfileDropped);
    connect(profilesTree, &ProfilesTree::addCustomProfileRequested, this,
            &MainWindow::slotAddCustomProfile);
    connect(profilesTree, &ProfilesTree::removeCustomProfileRequested, this,
            &MainWindow::slotRemoveCustomProfile);

    loader = std::make_unique<ProfilesLoader>();
    connect(loader.get(), &ProfilesLoader::finished, this, &MainWindow::slotPopulateFinished);
}

AppSettings* MainWindow::getSettings()
{
    // Fetched from the application on first use and kept for later calls.
    if (settings == nullptr)
        settings = TrimboApp::instance()->settings();
    return settings;
}

BrowsersList* MainWindow::getBrowsersList() const
{
    return TrimboApp::instance()->browsersList();
}

// A worker counts until its finished() has been handled here: it stops
// running just before it signals, and a discovery started in between would be
// read half-filled by the late slotPopulateFinished.
bool MainWindow::checkIsWorkerRunning() const
{
    return runPending || discoveryPending;
}

void MainWindow::showProfilesPage()
{
    pages->setCurrentIndex(ProfilesPage);
    infoLabel->setText(getInfoText());
    progressBar->hide();
    checkedEstimateLabel->show();
    showLastBackgroundRun();
}

void MainWindow::showLastBackgroundRun()
{
    // Read again each time the profiles page is shown, so a background run that ended in the
    // meantime turns up. Without a record the label is hidden.
    const auto record = LastRunRecord::load();
    lastRunLabel->setText(record ? record->getSummary() : QString());
    lastRunLabel->setVisible(record.has_value());
}

void MainWindow::showBackgroundSchedule()
{
    const auto state = BackgroundSchedule::getState();
    backgroundRunAction->setEnabled(state != BackgroundSchedule::State::Unavailable);
    backgroundRunAction->setChecked(state == BackgroundSchedule::State::Enabled);
    backgroundRunAction->setToolTip(state == BackgroundSchedule::State::Unavailable
                                        ? BackgroundSchedule::getUnavailableReason()
                                        : QString());
}

void MainWindow::slotToggleBackgroundRun(bool enabled)
{
    QString error;
    if (!BackgroundSchedule::setEnabled(enabled, error))
        QMessageBoxLocalized::warning(this, windowTitleText,
                                      (enabled ? u"The weekly background run could not be turned on: %1"_s
                                               : u"The weekly background run could not be turned off: %1"_s)
                                          .arg(error),
                                      QMessageBox::Ok, QMessageBox::NoButton);
    // Asked again after success and failure alike: the click has already flipped the check mark,
    // and this sets it back to what the scheduler really has.
    showBackgroundSchedule();
}

void MainWindow::showLogPage()
{
    pages->setCurrentIndex(LogPage);
    infoLabel->setText(u"Optimization progress:"_s);
    progressBar->show();
    checkedEstimateLabel->hide();
    lastRunLabel->hide();
}

// While a worker has the registry, nothing may add to it or rebuild it, and
// a folder dragged onto the tree is refused where the user sees it.
void MainWindow::setRegistryActionsEnabled(bool enabled)
{
    refreshAction->setEnabled(enabled);
    addCustomProfileAction->setEnabled(enabled);
    profilesTree->setCustomProfilesAllowed(enabled);
}

void MainWindow::startPopulate()
{
    // The flag goes up before the loader starts, so there is no moment in which a discovery works
    // on the registry without being counted.
    discoveryPending = true;
    disableMainButton();
    setRegistryActionsEnabled(false);
    profilesTree->setPlaceholderText(u"Searching for supported programs..."_s);
    loader->start(getBrowsersList(), getSettings());
}

void MainWindow::slotPopulateFinished()
{
    // Closed meanwhile: the result is not shown, and nothing is asked.
    if (closed) {
        discoveryPending = false;
        return;
    }
    setRegistryActionsEnabled(true);
    profilesTree->setPlaceholderText(u"No profiles found."_s);
    profilesTree->populate(getBrowsersList());
    // Cleared only after populate: closeQuit takes a cleared flag to mean that the tree shows the
    // registry, and then writes the tree's ticks back to it.
    discoveryPending = false;
    // A first discovery may end before the window manager has placed the window.
    WindowHelpers::runWhenExposed(this, [this] { warnIfSettingsUnsaved(); });
}

void MainWindow::showCheckedEstimate()
{
    // The estimate and the count both cover the ticked profiles only.
    const ProfileEstimate ticked = profilesTree->getCheckedEstimate();
    const int count = profilesTree->getCheckedCount();
    if (count == 0) {
        checkedEstimateLabel->setText(u"No profile ticked"_s);
        return;
    }
    const QString profiles = count == 1 ? u"1 profile"_s : u"%1 profiles"_s.arg(count);
    // arg() with several strings fills all places in one pass, which is why the number is turned
    // into a string first. Two ticked profiles with nine databases begin "Ticked: 2 profiles, 9
    // databases, ".
    checkedEstimateLabel->setText(u"Ticked: %1, %2 databases, %3"_s.arg(profiles, QString::number(ticked.databases),
                                                                       Optimizer::formatSize(ticked.size))
                                  + ticked.formatWinPart());
}

void MainWindow::slotPreferences()
{
    PreferencesDialog dialog(MinimumGain::fromSettings(*getSettings()), this);
    if (dialog.exec() != QDialog::Accepted)
        return;
    const MinimumGain gain = dialog.getMinimumGain();
    // Stored for startOptimize, which reads the rule from the settings at each start, and given to
    // the tree so that its estimates follow the same rule. A run already under way keeps the rule
    // it started with.
    getSettings()->setString(PREF_MINIMUM_GAIN, gain.toString());
    profilesTree->setMinimumGain(gain);
}

void MainWindow::slotCheckedCountChanged(int count)
{
    showCheckedEstimate();
    // The button is usable from the first tick on. Switching it off goes through disableMainButton
    // for the sake of the focus.
    if (count > 0)
        optimizeButton->setEnabled(true);
    else
        disableMainButton();
}

void MainWindow::setMainButtonText(const QString& text)
{
    optimizeButton->setText(text);
    // remove() changes the string in place, so it works on a copy of the constant parameter.
    optimizeButton->setAccessibleName(QString(text).remove(u'&'));
}

// Qt would hand the focus on to the next button, Exit, where a Return or a
// space meant for Stop would close the window: the page takes it instead.
void MainWindow::disableMainButton()
{
    // Asked before the button is disabled, because setEnabled(false) already takes the focus away.
    const bool hadFocus = optimizeButton->hasFocus();
    optimizeButton->setEnabled(false);
    if (hadFocus)
        pages->currentWidget()->setFocus(Qt::OtherFocusReason);
}

// Return in the list starts what the main button would, while it may.
void MainWindow::slotStartFromList()
{
    // The enabled button stands for at least one tick and no discovery under way. The page is
    // tested too, as on the log page the same button stops a run or leads back to the list.
    if (optimizeButton->isEnabled() && pages->currentIndex() == ProfilesPage)
        slotOptimize();
}

void MainWindow::slotOptimize()
{
    // The order of the tests matters: checkShowsFinishedRun also holds while a run is going on, so
    // a pending run has to be ruled out first.
    if (runPending) {
        stopRun();
        return;
    }
    if (checkShowsFinishedRun()) {
        leaveFinishedRun();
        return;
    }
    startOptimize();
}

bool MainWindow::checkShowsFinishedRun() const
{
    // runStarted stays set after the run's end until a refresh, so the page decides whether its
    // log is still being shown. Callers make sure beforehand that no run is pending.
    return runStarted && pages->currentIndex() == LogPage;
}

void MainWindow::leaveFinishedRun()
{
    // The run may have changed the files, so the sizes in the tree are read again before it is
    // shown.
    profilesTree->refreshSizes();
    showProfilesPage();
    setMainButtonText(u"&Optimize!"_s);
}

void MainWindow::startOptimize()
{
    // Discovery owns the registry until its end has reached the window.
    if (discoveryPending)
        return;
    const auto profiles = profilesTree->getCheckedProfiles();
    if (profiles.empty())
        return;
    // The lock is tried only after no program is found running, so a cancelled question leaves no
    // lock behind. Up to here nothing in the window has changed, and a refusal can simply return.
    if (!askToCloseRunningPrograms(profiles) || !acquireRunLock())
        return;
    // No estimate reads beside the run: closing a file the run has open would drop its locks.
    const QList<QFuture<void>> estimates = profilesTree->holdEstimates();
    logView->clearLog();
    showLogPage();
    // The bar still stands where the last run left it.
    progressBar->setValue(0);
    setMainButtonText(u"&Stop"_s);
    // The run works with plain pointers to profiles that the registry owns. Refreshing would
    // delete them, so these actions stay off until slotOptimizerFinished.
    setRegistryActionsEnabled(false);
    // The two flags differ in when they end: runPending with the run, runStarted with the next
    // refresh, so that a finished log can be told from a page never used.
    runStarted = true;
    runPending = true;
    optimizer->setMinimumGain(MinimumGain::fromSettings(*getSettings()));
    optimizer->start(profiles, estimates);
}

bool MainWindow::askToCloseRunningPrograms(const std::vector<BrowserProfile*>& profiles)
{
    for (;;) {
        // Searched anew in every round, so Retry gets on only when the programs are really gone.
        // Any answer but Retry gives up the start.
        const auto running
            = RunningPrograms::findRunning(getBrowsersList()->getProgramsToCheck(profiles));
        if (running.isEmpty())
            return true;
        // Two running programs A and B give "A, B still running."
        const QString text = u"%1 still running.\n\n"_s.arg(running.join(u", "_s))
                             + u"A running program keeps its databases locked, and they cannot be "_s
                               u"optimized. Close it and try again."_s;
        const auto answer = QMessageBoxLocalized::warning(
            this, windowTitleText, text, QMessageBox::Retry | QMessageBox::Cancel,
            QMessageBox::Retry);
        if (answer != QMessageBox::Retry)
            return false;
    }
}

bool MainWindow::acquireRunLock()
{
    runLock = std::make_unique<RunLock>();
    // Only a lock held by another process stops the run; any other result lets it start. The lock
    // is looked for in the folder of the settings file, so processes sharing those settings
    // exclude each other. It is kept in runLock until slotOptimizerFinished lets it go.
    if (runLock->tryAcquire(QFileInfo(getSettings()->getFileName()).path()) != RunLock::Result::HeldByAnother)
        return true;
    runLock.reset();
    QMessageBoxLocalized::warning(this, windowTitleText,
                                  u"Another Trimbo is compacting. Try again when it has finished."_s,
                                  QMessageBox::Ok, QMessageBox::Ok);
    return false;
}

void MainWindow::stopRun()
{
    // This only asks; the run ends later, in slotOptimizerFinished, which also enables the button
    // again. Until then the disabled button takes no second click.
    optimizer->requestCancel();
    disableMainButton();
    // Called once directly, since the timer's first tick comes only after 200 ms.
    updateStoppingText();
    stoppingTimer->start();
}

// A VACUUM that is copying the compacted file back cannot be stopped; the
// user sees which files the stop waits for.
void MainWindow::updateStoppingText()
{
    const QStringList files = optimizer->getRunningFiles();
    // The label shows rich text, so a "<" or "&" in a file name has to be escaped or it would be
    // read as markup.
    infoLabel->setText(files.isEmpty() ? u"Stopping..."_s
                                       : u"Stopping: finishing %1..."_s.arg(files.join(u", "_s).toHtmlEscaped()));
}

void MainWindow::waitForRunEnd()
{
    // A nested event loop rather than a blocking wait: the window keeps painting and the stopping
    // text keeps changing.
    QEventLoop loop;
    // Connected before isRunning() is asked, and queued: a quit() called before exec() would be
    // lost, while a queued one waits in the event queue and ends the loop as soon as it runs.
    connect(optimizer.get(), &Optimizer::finished, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    // Events, a second close among them, are still delivered inside the loop; closeEvent turns
    // that one away by this flag.
    waitingForRunEnd = true;
    if (optimizer->isRunning())
        loop.exec();
    waitingForRunEnd = false;
}

void MainWindow::closeEvent(QCloseEvent* event)
{
    // Closed again while the close waits for the run: that one goes on.
    if (waitingForRunEnd) {
        event->ignore();
        return;
    }
    QMainWindowEx::closeEvent(event);
}

void MainWindow::slotOptimizerFinished(bool cancelled, bool fatalError)
{
    stoppingTimer->stop();
    // Replaces the "Stopping" text. The profiles page has its own text, which must not be
    // overwritten.
    if (pages->currentIndex() == LogPage)
        infoLabel->setText(u"Optimization progress:"_s);
    // Released before the button is enabled, so that the next start can take it.
    runLock.reset();
    runPending = false;
    // The counterpart of holdEstimates in startOptimize: the files are free to be read again.
    profilesTree->resumeEstimates();
    // The next click does not start a run: with runPending cleared and the log still shown,
    // slotOptimize goes back to the list first.
    setMainButtonText(u"&Optimize again"_s);
    optimizeButton->setEnabled(true);
    setRegistryActionsEnabled(true);
    // A stopped run shows how far it came, not a full bar.
    if (!cancelled && !fatalError)
        progressBar->setValue(progressBar->maximum());
    tellRunEndElsewhere(cancelled, fatalError);
}

// A run of many profiles takes a while; the user may be working elsewhere.
void MainWindow::tellRunEndElsewhere(bool cancelled, bool fatalError)
{
    // No message while the user is looking at the window, nor when the run ends because the window
    // is closing.
    if (closed || isActiveWindow())
        return;
    // A cancelled run counts as stopped even when it had a fatal error as well.
    const QString summary = cancelled    ? u"Trimbo: optimization stopped"_s
                            : fatalError ? u"Trimbo: optimization not completed"_s
                                         : u"Trimbo: optimization finished"_s;
    DesktopNotification::show(summary, optimizer->getTotalLine());
    QApplication::alert(this);
}

void MainWindow::slotRefresh()
{
    if (checkIsWorkerRunning())
        return;
    // The ticks have to reach the settings now, as the profiles holding them are removed below.
    profilesTree->applyCheckStateToProfiles();
    getBrowsersList()->saveToSettings(getSettings());

    // The tree hands out pointers to profiles, so it is emptied before the loop below removes
    // them.
    profilesTree->clear();
    logView->clearLog();
    runStarted = false;
    showProfilesPage();

    // Custom profiles are the registry's own and survive; discovery finds the rest again.
    for (const auto& program : getBrowsersList()->getBrowsers()) {
        // Takes the first profile until none is left; a range loop over the profiles would lose
        // its place when one is removed from under it.
        while (!program->getProfiles().empty())
            program->removeProfile(program->getProfiles().front().get());
    }
    startPopulate();
}

void MainWindow::slotAddCustomProfile()
{
    if (checkIsWorkerRunning())
        return;
    QString startFolder = getSettings()->getString(PREF_LAST_BROWSED_DIR);
    if (startFolder.isEmpty())
        startFolder = QDir::homePath();
    const QString folder = QFileDialog::getExistingDirectory(
        this, u"Choose a profile folder"_s, startFolder, QFileDialog::ShowDirsOnly);
    if (folder.isEmpty())
        return;
    // Remembered even if the folder turns out to hold no databases, so the next search begins
    // where this one ended.
    getSettings()->setString(PREF_LAST_BROWSED_DIR, folder);
    slotCustomProfileDropped(folder);
}

void MainWindow::slotCustomProfileDropped(const QString& folder)
{
    // Tested here as well, because a folder dropped on the tree arrives without passing
    // slotAddCustomProfile.
    if (checkIsWorkerRunning())
        return;
    // Keep ticks made since the last populate: the tree is rebuilt from the profiles.
    profilesTree->applyCheckStateToProfiles();
    if (auto* const profile = getBrowsersList()->addCustomProfile(folder)) {
        // Chosen from the menu while a run's log is shown: the new row must be seen.
        if (checkShowsFinishedRun())
            leaveFinishedRun();
        profilesTree->populate(getBrowsersList());
        // Selected after populate, which has just built the row for the new profile.
        profilesTree->setCurrentProfile(profile);
        return;
    }
    QMessageBoxLocalized::warning(this, windowTitleText,
                                  u"No SQLite databases found in %1"_s.arg(
                                      QDir::toNativeSeparators(folder)),
                                  QMessageBox::Ok, QMessageBox::NoButton);
}

void MainWindow::slotRemoveCustomProfile(BrowserProfile* profile)
{
    // A profile found by discovery cannot be removed here, and none may go while a run holds
    // pointers to profiles.
    if (profile == nullptr || !profile->custom || runPending)
        return;
    const auto answer = QMessageBoxLocalized::question(
        this, windowTitleText,
        u"Remove the custom profile %1 from the list?"_s.arg(profile->name),
        QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
    if (answer != QMessageBox::Yes)
        return;
    // Ticks are taken from the rows while all the profiles still exist; the rebuilt tree then
    // comes without the removed one.
    profilesTree->applyCheckStateToProfiles();
    getBrowsersList()->removeCustomProfile(profile);
    profilesTree->populate(getBrowsersList());
}

void MainWindow::slotAbout()
{
    AboutDialog dialog(this);
    dialog.exec();
}

void MainWindow::slotCommandLineHelp()
{
    CommandLineDialog dialog(this);
    dialog.exec();
}

// Automatic checks stay quiet: a newer version shows as the notice only.
// The question whether to check at all waits until the window is up.
void MainWindow::startUpdateChecker()
{
    auto* checker = TrimboApp::instance()->createUpdateChecker(this);
    connect(checker, &QUpdateChecker::updateAvailable, this, &MainWindow::slotNewVersionAvailable);
    checker->disableAutoShowDialog(true);
    checker->disableAutoShowMessage(true);
    checker->m_nFirstCheckDelaySec = 1;
    // Runs from the event loop, after the constructor has returned. The checker is fetched again
    // instead of being captured, and skipped if there is none by then.
    QTimer::singleShot(0, this, [this] {
        if (auto* current = getUpdateChecker()) {
            current->startAutomaticChecks();
            showAutoUpdateSetting();
        }
    });
}

void MainWindow::showAutoUpdateSetting()
{
    const auto* const checker = getUpdateChecker();
    if (checker == nullptr)
        return;
    // Otherwise setChecked() would call slotAutoUpdateToggled, and merely opening the menu could
    // write the setting and start a check.
    const QSignalBlocker blocker(autoUpdateAction);
    autoUpdateAction->setChecked(checker->isCheckOnStartup());
}

void MainWindow::slotAutoUpdateToggled(bool checked)
{
    auto* checker = getUpdateChecker();
    if (checker == nullptr)
        return;
    // Turning it off only stores the choice; turning it on also starts the automatic checks at
    // once.
    checker->setCheckOnStartup(checked);
    if (checked)
        checker->startAutomaticChecks();
}

void MainWindow::slotNewVersionAvailable()
{
    if (getUpdateChecker() == nullptr)
        return;
    // The link target is never opened: it makes the label emit linkActivated, and the slot takes
    // no argument.
    updateNotice->setText(u"<a href=\"update\">A new version is available</a>"_s);
    updateNotice->show();
    // This slot can run more than once; a second connection would start two checks with one click.
    connect(updateNotice, &QLabel::linkActivated, this, &MainWindow::slotCheckUpdates,
            Qt::UniqueConnection);
}

// A forced check whose outcome the user sees: the update dialog or a message.
void MainWindow::slotCheckUpdates()
{
    auto* checker = getUpdateChecker();
    if (checker == nullptr)
        return;
    // Lifts the silence that startUpdateChecker imposed, since here the user is waiting for an
    // answer.
    checker->disableAutoShowDialog(false);
    checker->disableAutoShowMessage(false);
    checker->checkForUpdate(true, 0);
}

void MainWindow::warnIfSettingsUnsaved()
{
    QString text = TrimboApp::instance()->takeSettingsProblem();
    // A problem reported by the application goes first. The save failure is then not asked for, so
    // at most one box appears.
    if (text.isEmpty() && getSettings()->takeSaveFailureNotice()) {
        text = u"Trimbo cannot save its settings in %1. The profiles ticked and added now "_s
               u"will not be remembered next time."_s.arg(
                   QDir::toNativeSeparators(getSettings()->getFileName()));
    }
    if (!text.isEmpty())
        QMessageBoxLocalized::warning(this, windowTitleText, text);
}

void MainWindow::closeQuit()
{
    // Set before anything waits: slots still run inside the nested loop, and slotPopulateFinished
    // and tellRunEndElsewhere stay quiet because of it.
    closed = true;
    // The window stays alive while the run stops, and says what it finishes.
    if (optimizer && optimizer->isRunning()) {
        stopRun();
        waitForRunEnd();
    }
    if (optimizer) {
        // Also reached when no run was found going on; the wait makes sure that the worker is done
        // before the registry is saved.
        optimizer->requestCancel();
        optimizer->waitForFinished();
    }
    // A discovery is not waited for: a read on a hung mount may never end, and
    // the window goes at once. The process ends when the worker does (the
    // destructor waits for it, before the registry goes).
    // Before the tree has shown a discovery's result the user could change
    // nothing (a Refresh saved the ticks before it started), and saving the
    // registry then could only alter the stored ticks, never keep a choice.
    if (!discoveryPending) {
        profilesTree->applyCheckStateToProfiles();
        getBrowsersList()->saveToSettings(getSettings());
    }
    // Saved in every case, even when a pending discovery kept the ticks from being written.
    WindowHelpers::saveWindowPosition(this, getSettings());
}
