#pragma once

#include "core/QMainWindowEx.h"

#include <QString>

#include <memory>
#include <vector>

class AppSettings;
class BrowserProfile;
class BrowsersList;
class LogView;
class Optimizer;
class ProfilesLoader;
class RunLock;
class ProfilesTree;
class QAction;
class QLabel;
class QProgressBar;
class QPushButton;
class QStackedWidget;
class QTimer;

/// The window of the windowed mode: the profiles tree on one page, the log of
/// a compaction run on the other. It owns the discovery and compaction
/// workers and keeps them apart: while either runs, nothing that touches the
/// registry is started.
class MainWindow : public QMainWindowEx
{
    Q_OBJECT

public:
    explicit MainWindow(QWidget* parent = nullptr);
    /// Cancels and waits for a run, waits for a discovery.
    ~MainWindow() override;

    /// The one save at close: stops the workers first, then stores ticks,
    /// custom folders and the window placement.
    void closeQuit() override;
    /// The compaction worker, for observers of its signals.
    Optimizer* getOptimizer() const { return optimizer.get(); }

    /// The profiles page's explanation above the tree (rich text).
    static QString getInfoText();

public Q_SLOTS:
    void slotPopulateFinished();
    void slotCheckedCountChanged(int count);
    void slotOptimize();
    void slotOptimizerFinished(bool cancelled, bool fatalError);
    void slotRefresh();
    void slotAddCustomProfile();
    void slotCustomProfileDropped(const QString& folder);
    void slotRemoveCustomProfile(BrowserProfile* profile);
    void slotAbout();
    void slotCommandLineHelp();
    void slotNewVersionAvailable();
    void slotCheckUpdates();
    void slotStartFromList();
    void slotToggleBackgroundRun(bool enabled);
    void slotAutoUpdateToggled(bool checked);
    void slotPreferences();
    void showCheckedEstimate();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    /// Asks the run to stop and shows what it still finishes.
    void stopRun();
    void updateStoppingText();
    /// Runs the event loop until the run has ended, so the window stays responsive.
    void waitForRunEnd();
    void createWidgets();
    void createMenus();
    void connectWorkers();
    void showProfilesPage();
    void showLogPage();
    void setRegistryActionsEnabled(bool enabled);
    /// The line under the tree about the last background run, when there was one.
    void showLastBackgroundRun();
    /// The File menu's toggle as the system's scheduler has it now.
    void showBackgroundSchedule();
    void startPopulate();
    void disableMainButton();
    /// A notification and a request for attention when the window is not active.
    void tellRunEndElsewhere(bool cancelled, bool fatalError);
    void setMainButtonText(const QString& text);
    /// Names for screen readers where a control's text does not say it.
    void setAccessibleNames();
    void startOptimize();
    /// The log of an ended run is on screen (the main button reads "Optimize again").
    bool checkShowsFinishedRun() const;
    /// Back to the profiles with their new sizes, ready for the next run.
    void leaveFinishedRun();
    void startUpdateChecker();
    /// The Help menu's tick as the update checker's setting has it now.
    void showAutoUpdateSetting();
    bool askToCloseRunningPrograms(const std::vector<BrowserProfile*>& profiles);
    /// Takes the run lock; false, after telling the user, when another Trimbo compacts.
    bool acquireRunLock();
    /// Whether a discovery or a run is going: the registry is theirs meanwhile.
    bool checkIsWorkerRunning() const;
    /// Tells once per run when the settings could not be read or cannot be kept.
    void warnIfSettingsUnsaved();

    AppSettings* getSettings();
    BrowsersList* getBrowsersList() const;

    AppSettings* settings = nullptr;

    QLabel* infoLabel = nullptr;
    QStackedWidget* pages = nullptr;
    ProfilesTree* profilesTree = nullptr;
    LogView* logView = nullptr;
    QProgressBar* progressBar = nullptr;
    QLabel* updateNotice = nullptr;
    QLabel* lastRunLabel = nullptr;
    /// Under the tree: what the ticked profiles would win.
    QLabel* checkedEstimateLabel = nullptr;
    QPushButton* commandLineButton = nullptr;
    QPushButton* aboutButton = nullptr;
    QPushButton* optimizeButton = nullptr;
    QPushButton* exitButton = nullptr;
    QAction* addCustomProfileAction = nullptr;
    QAction* refreshAction = nullptr;
    QAction* backgroundRunAction = nullptr;
    QAction* exitAction = nullptr;
    QAction* checkUpdatesAction = nullptr;
    QAction* autoUpdateAction = nullptr;
    QAction* homePageAction = nullptr;
    QAction* aboutAction = nullptr;
    QAction* commandLineAction = nullptr;

    std::unique_ptr<Optimizer> optimizer;
    std::unique_ptr<ProfilesLoader> loader;
    /// Held from the start of a run until its end: one compaction at a time,
    /// also against a Trimbo on the command line.
    std::unique_ptr<RunLock> runLock;
    bool runStarted = false;
    /// From the start of a discovery until its finished() has been handled.
    bool discoveryPending = false;
    /// From the start of a run until its finished() has been handled.
    bool runPending = false;
    /// Set by the final close: a late discovery result is dropped.
    bool closed = false;
    /// A close waits for the run to end.
    bool waitingForRunEnd = false;
    QTimer* stoppingTimer = nullptr;
};
