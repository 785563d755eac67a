/*
 * Drives the update cycle from a single-shot timer: checkForUpdate works out a delay, the timer
 * starts updateCheckThread on a pool thread, and that thread fetches and parses the feed and,
 * unless cancelled, emits one of two signals. Their slots run back in the checker's own thread,
 * where they show dialogs and plan the next check. A running check is stopped through the cancel
 * flag and a mutex-guarded pointer to its download. An accepted update is only marked pending by
 * quitAndUpdate; installUpdateIfNeeded carries it out later.
 */
#include "core/UpdateChecker/QUpdateChecker.h"

#include "core/AppLocale.h"
#include "core/AppSettings.h"
#include "core/QApplicationEx.h"
#include "core/QMessageBoxEx.h"
#include "core/System.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/NetworkErrorString.h"
#include "core/UpdateChecker/QCompress.h"
#include "core/UpdateChecker/QDownloadProgressDlg.h"
#include "core/UpdateChecker/QFileDownloader.h"
#include "core/UpdateChecker/QUpdatesDialog.h"
#include "core/UpdateChecker/UpdateInstaller.h"
#include "core/UpdateChecker/UpdateLog.h"

#include <QCoreApplication>
#include <QMainWindow>
#include <QSysInfo>
#include <QTimer>
#include <QtConcurrent>

#include <spdlog/fmt/fmt.h>

using namespace Qt::StringLiterals;
using spdlog::level::info;
using spdlog::level::warn;

namespace {

const QString keyAuto = u"UpdateChecker_Auto"_s;
const QString keyNextCheck = u"UpdateChecker_NextCheck"_s;
const QString keySkipVersion = u"UpdateChecker_SkipVersion"_s;

// These travel as plain ints through updateNotAvailable. NoNewerVersion doubles as readFeed's
// success value, so updateCheckThread still has to ask the parsed update whether it is newer.
enum Reason { NoNewerVersion = 0, DownloadFailed = 1, EmptyFeed = 2, UnreadableFeed = 3 };

constexpr int msPerHour = 3600 * 1000;
constexpr int iconSize = 64;

void showInstallFailure(const QString& error)
{
    QMessageBoxEx box;
    box.setIcon(QMessageBox::Critical);
    box.setText(u"Update failed"_s);
    box.setInformativeText(error);
    box.exec();
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

UpdateInstaller* QUpdateChecker::m_pUpdateInstaller = UpdateInstaller::createInstaller();

QUpdateChecker::QUpdateChecker(const QString& feedUrl, const QString& applicationName,
                               const QString& applicationVersion, AppSettings* settings, AppLocale* locale,
                               QObject* parent, QMainWindow* mainWindow)
    : QObject(parent)
    , timer(new QTimer(this))
    , settings(settings)
    , locale(locale)
    , mainWindow(mainWindow)
    , applicationName(applicationName)
    , feedUrl(feedUrl)
    , applicationVersion(applicationVersion)
    , update(std::make_unique<AvailableUpdate>(this))
{
    // The timer fires once per start, so each outcome has to arm it again for checks to continue.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &QUpdateChecker::slotCheckForUpdate);
    // The worker thread emits both signals. The automatic connection type therefore queues the
    // slots into this object's thread, which lets them open dialogs and touch the timer.
    connect(this, &QUpdateChecker::updateNotAvailable, this, &QUpdateChecker::slotUpdateNotAvailable);
    connect(this, &QUpdateChecker::updateAvailable, this, &QUpdateChecker::slotUpdateAvailable);
    if (settings) {
        settings->registerValueInt(keyAuto, 1);
        settings->registerValueDateTime(keyNextCheck, QDateTime());
        settings->registerValueString(keySkipVersion, QString());
    }
    baseUserAgent = u"%1 %2/%3"_s.arg(applicationName, applicationVersion, System::Version::asString());
    userAgent = baseUserAgent;
}

QUpdateChecker::~QUpdateChecker()
{
    // The worker runs on this object's members, so it must have ended before they are destroyed.
    stopAndWaitForFinished();
}

void QUpdateChecker::log(int level, const std::string& text) const
{
    UpdateLog::write(logger, static_cast<spdlog::level::level_enum>(level), text);
}

bool QUpdateChecker::isCheckOnStartup() const
{
    return settings && settings->getInt(keyAuto) == 1;
}

void QUpdateChecker::setCheckOnStartup(bool check)
{
    if (settings)
        settings->setInt(keyAuto, check ? 1 : 0);
}

void QUpdateChecker::setUpdateAgentAdditionalInfo(const QString& info)
{
    // Built from baseUserAgent rather than from userAgent, so a second call replaces the earlier
    // addition instead of appending to it.
    userAgent = u"%1/%2"_s.arg(baseUserAgent, info);
}

void QUpdateChecker::checkForUpdate(bool force, unsigned hours)
{
    log(info, fmt::format("UpdateChecker: check, force = {}, os version = {}", force, utf8(currentOSVersion())));
    // One check or dialog at a time: a call made meanwhile is dropped, forced or not, and changes
    // neither the interval nor the settings.
    if (currentDialog || (checkTask.isValid() && !checkTask.isFinished()))
        return;
    if (settings)
        skippedVersion = settings->getString(keySkipVersion);
    userInitiated = false;
    cancel = false;
    timer->stop();
    userInitiated = force;
    if (force) {
        // A forced check ignores the hours argument and keeps the interval set by the previous
        // call.
        hours = static_cast<unsigned>(interval);
        nextCheck = {};
        skippedVersion.clear();
        if (settings) {
            settings->setDateTime(keyNextCheck, QDateTime());
            settings->setString(keySkipVersion, QString());
        }
    }
    nextCheck = getNextCheckTime();
    // The first-check delay applies only when no stored date lies ahead. With a stored check two
    // hours away, the delay becomes 7200 * 1000 = 7,200,000 ms, whatever m_nFirstCheckDelaySec
    // says.
    qint64 delayMs = firstCall ? qint64(m_nFirstCheckDelaySec) * 1000 : 0;
    if (nextCheck.isValid())
        delayMs = now().secsTo(nextCheck) * 1000;
    interval = static_cast<int>(hours);
    // Only the first unforced call of a run depends on the automatic-check setting; later calls
    // arm the timer regardless. The delay is capped because QTimer takes an int of milliseconds,
    // which ends after about 24.8 days.
    if (!firstCall || force || isCheckOnStartup())
        checkForUpdateWithDelayInMS(static_cast<int>(std::min<qint64>(delayMs, std::numeric_limits<int>::max())));
    firstCall = false;
}

void QUpdateChecker::checkForUpdateWithDelayInMS(int ms)
{
    timer->start(std::max(ms, 0));
}

QDateTime QUpdateChecker::getNextCheckTime()
{
    const QDateTime stored = settings ? settings->getDateTime(keyNextCheck) : QDateTime();
    if (stored.isValid() && stored > now())
        return stored;
    // A date that has passed is erased, and the invalid result tells checkForUpdate that no
    // waiting time remains.
    if (settings)
        settings->setDateTime(keyNextCheck, QDateTime());
    return {};
}

void QUpdateChecker::sheduleNextCheck()
{
    nextCheck = now().addSecs(qint64(interval) * 3600);
    if (settings)
        settings->setDateTime(keyNextCheck, nextCheck);
}

void QUpdateChecker::startTimerForInterval()
{
    // An interval of 0 means no repetition. The product is formed in 64 bits because 720 hours
    // give 2,592,000,000 ms, more than an int holds; the result is then capped.
    if (interval != 0)
        checkForUpdateWithDelayInMS(static_cast<int>(
            std::min<qint64>(qint64(interval) * msPerHour, std::numeric_limits<int>::max())));
}

void QUpdateChecker::remindLater()
{
    remindLaterMark = true;
    // Stores the date as well as arming the timer below, so the reminder survives a restart.
    // Unlike restartTimer, this arms the timer even when automatic checks are off.
    sheduleNextCheck();
    reset();
    startTimerForInterval();
    remindLaterMark = false;
}

void QUpdateChecker::skipCurrentVersion()
{
    // updateCheckThread compares this with the feed's latest version, so a later release is
    // announced again. A forced checkForUpdate clears it.
    skippedVersion = update->getLatestVersion();
    if (settings)
        settings->setString(keySkipVersion, skippedVersion);
    restartTimer();
}

void QUpdateChecker::restartTimer()
{
    reset();
    if (isCheckOnStartup())
        startTimerForInterval();
}

void QUpdateChecker::reset()
{
    userInitiated = false;
    cancel = false;
}

void QUpdateChecker::slotCheckForUpdate()
{
    // The future is kept so that checkForUpdate can tell that a check is running and
    // stopAndWaitForFinished can wait for it.
    checkTask = QtConcurrent::run([this] { updateCheckThread(); });
}

int QUpdateChecker::readFeed(QFileDownloader& downloader)
{
    if (downloader.getError() != 0) {
        log(warn, fmt::format("Updater: cannot connect, error {} ({})", downloader.getError(),
                              utf8(downloader.getErrorString())));
        return DownloadFailed;
    }
    QByteArray bytes;
    // 304 means the feed is unchanged since feedTimeStamp and comes without a body, so the bytes
    // of the last full download are parsed again. They are cached as received, still compressed.
    if (downloader.getHttpStatus() == 304) {
        bytes = cachedFeed;
    } else {
        bytes = downloader.getData();
        cachedFeed = bytes;
    }
    if (downloader.getLastModified().isValid())
        feedTimeStamp = downloader.getLastModified();
    if (bytes.isEmpty())
        return EmptyFeed;
    log(info, fmt::format("Updater: done ({} bytes)", bytes.size()));
    // The size limit keeps a small download from expanding without bound in memory. An empty
    // result is reported as EmptyFeed, like an empty download.
    const QByteArray feed = QCompress::DecompressByteArray(bytes, QCompress::Gzip, maxFeedSize);
    if (feed.isEmpty())
        return EmptyFeed;
    if (logger)
        update->setLogger(logger);
    else
        qWarning("WARN: %s:%d spdlog is NULL", __FILE__, __LINE__);
    return update->fromXML(feed) ? NoNewerVersion : UnreadableFeed;
}

void QUpdateChecker::updateCheckThread()
{
    std::unique_ptr<QFileDownloader> downloader(QFileDownloader::create(feedUrl, nullptr, userAgent));
    // Makes the request conditional; readFeed answers the resulting 304 from cachedFeed.
    if (feedTimeStamp.isValid())
        downloader->setIfModifiedSince(feedTimeStamp);
    log(info, fmt::format("Updater: downloading {} ...", utf8(feedUrl)));
    {
        // Published before cancel is tested. stopAndWaitForFinished sets cancel before it takes
        // this lock, so either it finds the pointer here and aborts the download, or the test
        // below sees the flag and never starts it.
        std::lock_guard lock(runningDownloadMutex);
        runningDownload = downloader.get();
    }
    if (!cancel)
        downloader->download();
    {
        // Withdrawn under the lock before the downloader is destroyed, so that no abort can be
        // posted to a dead object.
        std::lock_guard lock(runningDownloadMutex);
        runningDownload = nullptr;
    }
    // A cancelled check emits nothing, so no dialog opens and no next check is planned.
    if (cancel)
        return;
    const int reason = readFeed(*downloader);
    // A skipped version counts as no update: if 2.1 was skipped and the feed still offers 2.1,
    // updateNotAvailable goes out with NoNewerVersion.
    const bool available = reason == NoNewerVersion && update->isAvailable()
        && update->getLatestVersion() != skippedVersion;
    if (cancel)
        return;
    if (available) {
        Q_EMIT updateAvailable(update->getLatestVersion());
        return;
    }
    // SSL errors take precedence over the general error text when there are some.
    const QString detail = downloader->getSslErrors().isEmpty() ? downloader->getErrorString()
                                                                : downloader->getSslErrors();
    Q_EMIT updateNotAvailable(reason, downloader->getError(), detail);
}

void QUpdateChecker::slotUpdateNotAvailable(int nReason, int nNetworkError, const QString& extendedErrorMessage)
{
    // Scheduled checks stay silent whatever their outcome; only a forced one reports it.
    if (userInitiated && autoShowMessage && locale) {
        switch (nReason) {
        case NoNewerVersion:
            slotShowErrorMessage(locale->getString(u"core/UpdateChecker/MessageNoUpdateAvailable"_s),
                                 locale->getString(u"core/UpdateChecker/MessageNoUpdateAvailableDescription"_s)
                                     .arg(applicationName, applicationVersion),
                                 applicationIcon);
            break;
        case DownloadFailed: {
            QString text = Qt::Network::errorToString(static_cast<QNetworkReply::NetworkError>(nNetworkError));
            if (!extendedErrorMessage.isEmpty())
                text += u": "_s + extendedErrorMessage;
            slotShowErrorMessage(locale->getString(u"core/UpdateChecker/MessageErrorConnect"_s), text, QIcon());
            break;
        }
        // EmptyFeed and UnreadableFeed share this message.
        default:
            slotShowErrorMessage(locale->getString(u"core/UpdateChecker/MessageErrorParse"_s), QString(), QIcon());
            break;
        }
    }
    // Runs after any message box has closed, so the interval counts from then. It must also
    // precede reset(), which ends the user-initiated state that the test above relies on.
    sheduleNextCheck();
    reset();
    if (isCheckOnStartup() || remindLaterMark)
        startTimerForInterval();
}

void QUpdateChecker::slotUpdateAvailable(const QString&)
{
    if (autoShowDialog)
        showUpdateDialog(mainWindow);
}

void QUpdateChecker::slotShowErrorMessage(const QString& errMsg, const QString& informativeText,
                                          const QIcon& customIcon)
{
    if (!mainWindow)
        return;
    // A hidden main window is not used as parent, so the box appears as a window of its own.
    QMessageBoxEx box(mainWindow->isVisible() ? mainWindow : nullptr);
    box.setIcon(QMessageBox::Warning);
    box.setText(errMsg);
    box.setInformativeText(informativeText);
    // Without this, closing the box while no other window is visible could end the application.
    box.setAttribute(Qt::WA_QuitOnClose, false);
    if (!customIcon.isNull())
        box.setIconPixmap(customIcon.pixmap(iconSize, iconSize));
    box.setNoWrap(true);
    // Registered while exec() runs its nested event loop, so that checkForUpdate holds back and
    // stopAndWaitForFinished can close the box.
    currentDialog = &box;
    box.exec();
    currentDialog = nullptr;
}

void QUpdateChecker::showUpdateDialog(QWidget* parent)
{
    if (!parent || !parent->isVisible()) {
        QApplicationEx::activateAppTopmost(nullptr);
        parent = nullptr;
    }
    {
        // The inner scope destroys this dialog before the download dialog is created.
        QUpdatesDialog dialog(this, parent);
        currentDialog = &dialog;
        const int result = dialog.exec();
        currentDialog = nullptr;
        if (result == QUpdatesDialog::RemindLater) {
            remindLater();
            return;
        }
        // Both other answers return here, so only Install goes on to the download.
        if (result == QUpdatesDialog::Skip) {
            skipCurrentVersion();
            return;
        }
    }
    QDownloadProgressDlg download(this, parent);
    currentDialog = &download;
    const int result = download.exec();
    currentDialog = nullptr;
    if (result == QDownloadProgressDlg::Cancelled) {
        remindLater();
    } else if (result == QDownloadProgressDlg::Failed) {
        const QString text = download.getErrorText();
        // Deferred until this function has returned and the download dialog is gone, which is why
        // the text is copied first. With this as context object, the call is dropped if the
        // checker is destroyed before it runs.
        QTimer::singleShot(0, this, [this, text] {
            slotShowErrorMessage(QCoreApplication::applicationName(), text, QIcon());
        });
    }
}

void QUpdateChecker::quitAndUpdate()
{
    if (!m_pUpdateInstaller || !m_pUpdateInstaller->hasInstallSource())
        return;
    // Installing now would replace files in use by the running program; the flag lives in the
    // static installer until installUpdateIfNeeded reads it.
    m_pUpdateInstaller->setPending(true);
    QCoreApplication::quit();
}

void QUpdateChecker::installUpdateIfNeeded()
{
    if (!m_pUpdateInstaller || !m_pUpdateInstaller->isPending())
        return;
    // Cleared before installing, so a second call does not repeat the attempt even if this one
    // fails.
    m_pUpdateInstaller->setPending(false);
    m_pUpdateInstaller->setTemporaryInstall(update->isTmpInstall());
    // A failure that leaves no error text ends quietly.
    if (m_pUpdateInstaller->install() || m_pUpdateInstaller->getLastError().isEmpty())
        return;
    // Only where a user can see it; otherwise the system log has said it.
    if (QGuiApplication::platformName() != "offscreen"_L1 && QGuiApplication::platformName() != "minimal"_L1)
        showInstallFailure(m_pUpdateInstaller->getLastError());
}

void QUpdateChecker::stopAndWaitForFinished()
{
    // Closing the dialog makes its exec() return; the timer is stopped next so that no new check
    // starts during the wait.
    if (currentDialog)
        currentDialog->close();
    timer->stop();
    if (!checkTask.isValid() || checkTask.isFinished())
        return;
    // Must be set before the lock is taken; updateCheckThread relies on that order to notice a
    // stop that arrives before its download is published.
    cancel = true;
    {
        // The feed request has no time-out of its own when the server trickles; abort it.
        std::lock_guard lock(runningDownloadMutex);
        // Queued, so abort runs in the downloader's thread rather than this one. Holding the lock
        // keeps the downloader alive while the call is posted.
        if (runningDownload)
            QMetaObject::invokeMethod(runningDownload, &QFileDownloader::abort, Qt::QueuedConnection);
    }
    checkTask.waitForFinished();
}

QString QUpdateChecker::currentOSVersion()
{
    static const QString version = [] {
        const QString major = QSysInfo::productVersion().section(u'.', 0, 0);
        return major.isEmpty() ? u"unknown"_s : major;
    }();
    return version;
}

QString QUpdateChecker::defaultFeedUrl()
{
    return u"https://%1/update/trimbo.xml.gz"_s.arg(QString::fromUtf8(TRIMBO_UPDATE_HOST));
}

QString QUpdateChecker::productPageUrl()
{
    return u"https://%1/trimbo/"_s.arg(QString::fromUtf8(TRIMBO_UPDATE_HOST));
}
