#pragma once

#include <QDateTime>
#include <QFuture>
#include <QIcon>
#include <QMainWindow>
#include <QMessageBox>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

class AppLocale;
class AppSettings;
class AvailableUpdate;
class QFileDownloader;
class QMainWindow;
class QTimer;
class QWidget;
class UpdateInstaller;

namespace spdlog {
class logger;
}

/// Looks for new versions of the application in the maker's update feed:
/// on a schedule or on request, on a worker thread, remembering the user's
/// answers in the settings store, and runs the update dialogs.
class QUpdateChecker : public QObject
{
    Q_OBJECT

public:
    QUpdateChecker(const QString& feedUrl, const QString& applicationName, const QString& applicationVersion,
                   AppSettings* settings, AppLocale* locale, QObject* parent, QMainWindow* mainWindow);
    ~QUpdateChecker() override;

    /// Schedules a check; a forced one forgets the stored schedule and skipped version.
    void checkForUpdate(bool force, unsigned hours);
    void checkForUpdateWithDelayInMS(int ms);
    void disableAutoShowDialog(bool disable) { autoShowDialog = !disable; }
    void disableAutoShowMessage(bool disable) { autoShowMessage = !disable; }
    bool isCheckOnStartup() const;
    /// Writes the user's choice; turning automatic checks off also stops the one scheduled.
    void setCheckOnStartup(bool check);
    /// The user has not yet said whether to check automatically.
    bool isAutomaticCheckUndecided() const;
    /// At a window's start: asks the user of an installation the updater may
    /// replace, once, whether to check automatically (a packaged installation
    /// is never asked, its distribution updates it), then schedules the
    /// automatic check when the answer is, or was, yes. No contact before that.
    void startAutomaticChecks();
    void setUpdateAgentAdditionalInfo(const QString& info);

    void remindLater();
    void skipCurrentVersion();
    void restartTimer();
    void reset();
    /// The next automatic check is due interval hours from now.
    void sheduleNextCheck();
    /// The stored next check when it lies ahead, else invalid (and stored so).
    QDateTime getNextCheckTime();

    void showUpdateDialog(QWidget* parent);
    /// "Install and Relaunch": the install runs when the application has quit.
    void quitAndUpdate();
    /// At the application's end: installs the update left pending, or else
    /// removes what an update not installed left behind.
    void installUpdateIfNeeded();
    void stopAndWaitForFinished();

    void setLogger(std::shared_ptr<spdlog::logger> newLogger) { logger = std::move(newLogger); }
    std::shared_ptr<spdlog::logger> getLogger() const { return logger; }
    void setApplicationIcon(const QIcon& icon) { applicationIcon = icon; }
    QIcon getApplicationIcon() const { return applicationIcon; }
    /// Time source of the schedule, replaceable so the schedule can be followed without waiting.
    void setClock(std::function<QDateTime()> newClock) { clock = std::move(newClock); }
    /// Runs a message box the checker has filled (plain text only); box.exec() unless set.
    void setMessagePresenter(std::function<void(QMessageBox&)> presenter) { presentBox = std::move(presenter); }
    /// Brings the application to the front before a dialog that has no visible parent.
    void setBringToFront(std::function<void()> function) { bringToFront = std::move(function); }
    /// The Ed25519 key (32 raw bytes) the feed must be signed with; the built-in one unless set.
    void setPublicKey(const QByteArray& rawKey) { publicKey = rawKey; }
    /// The feed and its signature as the last check verified them, for the
    /// installer, which verifies them again.
    QByteArray getVerifiedFeed() const { return verifiedFeed; }
    QByteArray getVerifiedSignature() const { return verifiedSignature; }

    QString getFeedUrl() const { return feedUrl; }
    void setFeedUrl(const QString& url) { feedUrl = url; }
    QString getApplicationName() const { return applicationName; }
    /// The running version, compared with the feed's versions.
    QString getApplicationVersion() const { return applicationVersion; }
    QString getUserAgent() const { return userAgent; }
    AppLocale* getLocale() const { return locale; }
    AppSettings* getSettings() const { return settings; }
    AvailableUpdate* getUpdate() const { return update.get(); }
    const QTimer* getTimer() const { return timer; }
    /// The update dialog or message box now open, if any.
    QWidget* getCurrentDialog() const { return currentDialog; }
    int getInterval() const { return interval; }

    /// The major version of the running system ("12" for Debian 12.5), "unknown" when it has none.
    static QString currentOSVersion();
    /// The word that names this platform in the feed's download attributes and OS lists.
    static QString feedPlatformName();
    /// https://<host>/update/trimbo.xml.gz, the host fixed at configure time.
    static QString defaultFeedUrl();
    /// The product's page on the same host, for installations the updater cannot replace.
    static QString productPageUrl();

    /// The platform installer, created at program start.
    static UpdateInstaller* m_pUpdateInstaller;

    /// Delay of the first check of a run.
    int m_nFirstCheckDelaySec = 0;

    /// The largest decompressed feed read.
    static constexpr qint64 maxFeedSize = 16 * 1024 * 1024;
    /// A feed made longer ago than this offers nothing to install.
    static constexpr int maxFeedAgeDays = 60;

    /// Why a check found nothing to offer (updateNotAvailable's nReason).
    enum Reason {
        NoNewerVersion = 0,
        DownloadFailed = 1,
        EmptyFeed = 2,
        UnreadableFeed = 3,
        BadSignature = 4,
        ReplayedFeed = 5,
        StaleFeed = 6,
    };
    /// The feed's address with ".sig" after its path (a query stays a query).
    static QString signatureUrl(const QString& feedUrl);

Q_SIGNALS:
    void updateAvailable(const QString& latestVersion);
    void updateNotAvailable(int nReason, int nNetworkError, const QString& extendedErrorMessage);

public Q_SLOTS:
    void slotCheckForUpdate();
    void slotUpdateAvailable(const QString& latestVersion);
    void slotUpdateNotAvailable(int nReason, int nNetworkError, const QString& extendedErrorMessage);
    void slotShowErrorMessage(const QString& errMsg, const QString& informativeText, const QIcon& customIcon);

private:
    void updateCheckThread();
    /// Runs the download where stopping can abort it; false when the check was stopped.
    bool runDownload(QFileDownloader& downloader);
    int readFeed(QFileDownloader& downloader);
    int verifyAndParse(const QByteArray& compressed, const QByteArray& signature);
    int checkFreshness();
    void rememberFeedGenerated();
    void showBox(QMessageBox& box);
    bool askConsent();
    void startTimerForInterval();
    void log(int level, const std::string& text) const;
    QDateTime now() const { return clock(); }

    std::shared_ptr<spdlog::logger> logger;
    bool autoShowDialog = true;
    bool autoShowMessage = true;
    bool firstCall = true;
    bool userInitiated = false;
    bool remindLaterMark = false;
    QPointer<QWidget> currentDialog;
    QTimer* timer;
    AppSettings* settings;
    AppLocale* locale;
    // Windows come and go (tests make many); the checker lives on in the application.
    QPointer<QMainWindow> mainWindow;
    QIcon applicationIcon;
    QString applicationName;
    QString feedUrl;
    QDateTime feedTimeStamp;
    QByteArray cachedFeed;
    QString userAgent;
    QString baseUserAgent;
    QString applicationVersion;
    QString skippedVersion;
    int interval = 0;
    QDateTime nextCheck;
    QFuture<void> checkTask;
    std::atomic<bool> cancel = false;
    std::unique_ptr<AvailableUpdate> update;
    std::function<QDateTime()> clock = [] { return QDateTime::currentDateTime(); };
    std::function<void(QMessageBox&)> presentBox;
    std::function<void()> bringToFront;
    QByteArray publicKey;
    QByteArray cachedSignature;
    QByteArray verifiedFeed;
    QByteArray verifiedSignature;
    // The newest "generated" accepted before the running check, and the one it accepted.
    QDateTime lastFeedGenerated;
    QDateTime acceptedFeedGenerated;
    std::atomic<int> lastHttpStatus = 0;
    // The download the running check waits for (feed or signature), so that stopping can abort it.
    std::mutex runningDownloadMutex;
    QFileDownloader* runningDownload = nullptr;
};
