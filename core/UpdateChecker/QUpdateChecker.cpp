/*
 * Checks a signed feed for a newer version and leads the user from the question to the
 * installation at exit. checkForUpdate() works out a delay and starts the timer, whose slot runs
 * updateCheckThread() on Qt's global thread pool. There the feed is downloaded, verified and
 * parsed; unless cancelled, one of two signals then takes the result back to this object's thread,
 * where dialogs are shown and the next check is planned. The feed's state has no lock: a new check
 * waits until the last task has ended. The pointer to the running download does have one, because
 * stopping uses it while the task runs.
 */
#include "core/UpdateChecker/QUpdateChecker.h"

#include "core/AppLocale.h"
#include "core/AppSettings.h"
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
#include "core/UpdateChecker/UpdateSignature.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QLabel>
#include <QMainWindow>
#include <QSysInfo>
#include <QUrl>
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
const QString keyFeedGenerated = u"UpdateChecker_FeedGenerated"_s;

constexpr int msPerHour = 3600 * 1000;
// Neither on (1) nor off (0): the user has not answered yet.
constexpr int autoUndecided = -1;
constexpr unsigned automaticIntervalHours = 24;
constexpr int iconSize = 64;

// Texts from the server or the feed show as written, never as markup or links.
void setPlainTexts(QMessageBox& box, const QString& text, const QString& informativeText)
{
    box.setText(text);
    box.setInformativeText(informativeText);
    box.setTextFormat(Qt::PlainText);
    // This loop follows the setting of the texts because QMessageBox creates the label for the
    // informative text only when it is given one.
    for (auto* label : box.findChildren<QLabel*>()) {
        label->setTextFormat(Qt::PlainText);
        label->setOpenExternalLinks(false);
    }
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

} // namespace

// One installer for the whole process, used by the download dialog as well. The code here allows
// for a null pointer.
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
    , publicKey(UpdateSignature::builtInPublicKey())
{
    // Single shot, so each further check has to be started explicitly once the last one has been
    // dealt with.
    timer->setSingleShot(true);
    connect(timer, &QTimer::timeout, this, &QUpdateChecker::slotCheckForUpdate);
    // The signals are emitted on a pool thread. As this object lives in another, Qt queues them
    // and the slots may open dialogs.
    connect(this, &QUpdateChecker::updateNotAvailable, this, &QUpdateChecker::slotUpdateNotAvailable);
    connect(this, &QUpdateChecker::updateAvailable, this, &QUpdateChecker::slotUpdateAvailable);
    if (settings) {
        // Undecided until the user answers: nothing is contacted before that.
        settings->registerValueInt(keyAuto, autoUndecided);
        settings->registerValueDateTime(keyNextCheck, QDateTime());
        settings->registerValueString(keySkipVersion, QString());
        settings->registerValueDateTime(keyFeedGenerated, QDateTime());
    }
    baseUserAgent = u"%1 %2/%3"_s.arg(applicationName, applicationVersion, System::Version::asString());
    userAgent = baseUserAgent;
}

QUpdateChecker::~QUpdateChecker()
{
    // The running task uses this object's members, so it has to end first.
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
    // Switching off drops the planned check, but not one the user asked for.
    if (!check && !userInitiated && !currentDialog)
        timer->stop();
}

bool QUpdateChecker::isAutomaticCheckUndecided() const
{
    return settings && settings->getInt(keyAuto) == autoUndecided;
}

void QUpdateChecker::startAutomaticChecks()
{
    if (isAutomaticCheckUndecided()) {
        const auto* installer = m_pUpdateInstaller;
        const bool askable = installer && installer->canReplaceInstallation() && !installer->isPackagedInstallation();
        if (!askable)
            return; // stays undecided: only the Help menu turns checks on
        // The answer is stored as 1 or 0, so the question is not asked again at the next start.
        setCheckOnStartup(askConsent());
    }
    if (isCheckOnStartup())
        checkForUpdate(false, automaticIntervalHours);
}

bool QUpdateChecker::askConsent()
{
    // A hidden main window is not used as parent; the box then stands alone.
    QMessageBoxEx box(mainWindow && mainWindow->isVisible() ? mainWindow.data() : nullptr);
    box.setIcon(QMessageBox::Question);
    box.setWindowTitle(applicationName);
    const QString host = QUrl(feedUrl).host();
    setPlainTexts(box, u"Check for new versions of %1 once a day?"_s.arg(applicationName),
                  u"%1 then asks %2 once a day whether a new version is out, and tells you when there is one. "
                  u"You can change this at any time with Help > Check for Updates Automatically."_s.arg(
                      applicationName, host));
    box.setStandardButtons(QMessageBox::Yes | QMessageBox::No);
    box.setDefaultButton(QMessageBox::Yes);
    box.setAttribute(Qt::WA_QuitOnClose, false);
    // While this is set, checkForUpdate() returns at once and stopAndWaitForFinished() can close
    // the box. It is cleared before the box, a local object, goes away.
    currentDialog = &box;
    showBox(box);
    currentDialog = nullptr;
    // Only a click on Yes is consent; a box closed in another way counts as no.
    return box.standardButton(box.clickedButton()) == QMessageBox::Yes;
}

void QUpdateChecker::setUpdateAgentAdditionalInfo(const QString& info)
{
    // Built from the base text each time, so a second call replaces the earlier addition.
    userAgent = u"%1/%2"_s.arg(baseUserAgent, info);
}

void QUpdateChecker::checkForUpdate(bool force, unsigned hours)
{
    log(info, fmt::format("UpdateChecker: check, force = {}, os version = {}", force, utf8(currentOSVersion())));
    // Nothing starts while a dialog is open or a check runs, since both use the feed data that a
    // new check would clear.
    if (currentDialog || (checkTask.isValid() && !checkTask.isFinished()))
        return;
    if (settings)
        skippedVersion = settings->getString(keySkipVersion);
    userInitiated = false;
    cancel = false;
    timer->stop();
    userInitiated = force;
    // A forced check ignores the hours passed in and keeps the present interval. It also forgets
    // the planned time and the skipped version, so that the user sees a version skipped earlier.
    if (force) {
        hours = static_cast<unsigned>(interval);
        nextCheck = {};
        skippedVersion.clear();
        if (settings) {
            settings->setDateTime(keyNextCheck, QDateTime());
            settings->setString(keySkipVersion, QString());
        }
    }
    nextCheck = getNextCheckTime();
    qint64 delayMs = firstCall ? qint64(m_nFirstCheckDelaySec) * 1000 : 0;
    // A planned time still ahead replaces the start delay: two hours away gives 7,200,000 ms.
    if (nextCheck.isValid())
        delayMs = now().secsTo(nextCheck) * 1000;
    interval = static_cast<int>(hours);
    // The first call starts nothing if it is not forced and automatic checks are off. The timer
    // takes an int, so waits are cut to about 24.8 days.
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
    // Only a time in the future counts. One that has passed is erased, and the caller falls back
    // to its own delay.
    if (stored.isValid() && stored > now())
        return stored;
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
    // An interval of 0 means no repetition. The product is formed in 64 bits, since an int of
    // milliseconds overflows from 597 hours on; 24 hours give 86,400,000.
    if (interval != 0)
        checkForUpdateWithDelayInMS(static_cast<int>(
            std::min<qint64>(qint64(interval) * msPerHour, std::numeric_limits<int>::max())));
}

void QUpdateChecker::remindLater()
{
    remindLaterMark = true;
    sheduleNextCheck();
    reset();
    // Starts even with automatic checks off, unlike restartTimer(): the user has asked to be
    // reminded.
    startTimerForInterval();
    remindLaterMark = false;
}

void QUpdateChecker::skipCurrentVersion()
{
    // updateCheckThread() compares this with the feed's latest version, so a still newer one is
    // offered again. The stored copy makes the choice outlast a restart.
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
    if (checkTask.isValid() && !checkTask.isFinished()) {
        // The last check is ending (it has sent its result): this one follows it.
        timer->start(50);
        return;
    }
    // The settings are read here, on this object's thread, and the worker gets a copy. Its answer
    // returns through acceptedFeedGenerated, which rememberFeedGenerated() stores.
    lastFeedGenerated = settings ? settings->getDateTime(keyFeedGenerated) : QDateTime();
    acceptedFeedGenerated = {};
    checkTask = QtConcurrent::run([this] { updateCheckThread(); });
}

QString QUpdateChecker::signatureUrl(const QString& feedUrl)
{
    QUrl url(feedUrl, QUrl::TolerantMode);
    // Added to the path rather than to the whole address, so a query stays at the end:
    // "/feed.gz?x=1" becomes "/feed.gz.sig?x=1".
    url.setPath(url.path() + u".sig"_s);
    return url.toString();
}

int QUpdateChecker::readFeed(QFileDownloader& downloader)
{
    if (downloader.getError() != 0) {
        log(warn, fmt::format("Updater: cannot connect, error {} ({})", downloader.getError(),
                              utf8(downloader.getErrorString())));
        return DownloadFailed;
    }
    // An unchanged feed is the one verified before, checked again with its signature.
    if (downloader.getHttpStatus() == 304)
        return verifyAndParse(cachedFeed, cachedSignature);
    const QByteArray bytes = downloader.getData();
    if (bytes.isEmpty())
        return EmptyFeed;
    log(info, fmt::format("Updater: done ({} bytes)", bytes.size()));
    std::unique_ptr<QFileDownloader> signatureDownload(
        QFileDownloader::create(signatureUrl(feedUrl), nullptr, userAgent));
    // A separate limit for the second download, as a signature is far smaller than a feed may be.
    signatureDownload->setSizeLimit(UpdateSignature::maxSignatureFileSize);
    if (!runDownload(*signatureDownload))
        return DownloadFailed; // stopped: nothing is reported
    // A signature that could not be fetched is passed on as an empty one, so the verification
    // decides and not the network error.
    const QByteArray signature = signatureDownload->getError() == 0 ? signatureDownload->getData() : QByteArray();
    const int reason = verifyAndParse(bytes, signature);
    if (reason == BadSignature || reason == EmptyFeed)
        return reason; // never cached: the next check fetches it whole
    // Feed, signature and time stamp belong together: the time is what lets the server answer 304,
    // and this pair then stands in for the body. Feeds refused as old or out of date are kept too,
    // and are judged again each time.
    cachedFeed = bytes;
    cachedSignature = signature;
    if (downloader.getLastModified().isValid())
        feedTimeStamp = downloader.getLastModified();
    return reason;
}

int QUpdateChecker::verifyAndParse(const QByteArray& compressed, const QByteArray& signature)
{
    // Cleared first, so that after any failure below neither a verified feed nor a version from an
    // earlier check remains.
    verifiedFeed.clear();
    verifiedSignature.clear();
    update->clearVersions();
    if (compressed.isEmpty())
        return EmptyFeed;
    // The signature covers the unpacked XML, so unpacking has to come first; maxFeedSize is passed
    // along as its limit.
    const QByteArray feed = QCompress::DecompressByteArray(compressed, QCompress::Gzip, maxFeedSize);
    if (feed.isEmpty())
        return EmptyFeed;
    // Nothing of the feed is read before it is known to be the maker's.
    if (!UpdateSignature::verify(feed, signature, publicKey)) {
        log(warn, "Updater: the feed's signature does not verify");
        return BadSignature;
    }
    update->setLogger(logger);
    if (!update->fromXML(feed))
        return UnreadableFeed;
    const int freshness = checkFreshness();
    if (freshness != NoNewerVersion) {
        // The versions were already parsed, so they are removed lest a refused feed be offered.
        update->clearVersions();
        return freshness;
    }
    // Kept for the download dialog, which writes both into files for the installer.
    verifiedFeed = feed;
    verifiedSignature = signature;
    // Here this value means that the feed was accepted. Whether it holds something newer is asked
    // in updateCheckThread().
    return NoNewerVersion;
}

// A signed feed can still be an old one sent again: one older than a feed
// already accepted is refused, and one made long ago offers nothing.
int QUpdateChecker::checkFreshness()
{
    const QDateTime generated = update->getGenerated();
    // An equal time passes, as the same feed is normally read many times. A feed without a valid
    // time is refused like an older one.
    if (!generated.isValid() || (lastFeedGenerated.isValid() && generated < lastFeedGenerated)) {
        log(warn, "Updater: the feed is older than one accepted before");
        return ReplayedFeed;
    }
    // Noted before the test for age, so a feed that is out of date still raises the mark: after
    // one from day 12, one from day 11 is refused.
    acceptedFeedGenerated = generated;
    if (update->isOutOfDate(now())) {
        log(warn, "Updater: the feed is out of date");
        return StaleFeed;
    }
    return NoNewerVersion;
}

void QUpdateChecker::rememberFeedGenerated()
{
    if (!settings || !acceptedFeedGenerated.isValid())
        return;
    const QDateTime stored = settings->getDateTime(keyFeedGenerated);
    // The stored time only moves forward.
    if (!stored.isValid() || acceptedFeedGenerated > stored)
        settings->setDateTime(keyFeedGenerated, acceptedFeedGenerated);
}

bool QUpdateChecker::runDownload(QFileDownloader& downloader)
{
    {
        std::lock_guard lock(runningDownloadMutex);
        // Set before cancel is tested, so that stopAndWaitForFinished() either has its flag seen
        // here or finds a download to abort.
        runningDownload = &downloader;
    }
    if (!cancel)
        downloader.download();
    {
        std::lock_guard lock(runningDownloadMutex);
        runningDownload = nullptr;
    }
    // False means stopped and nothing else; network errors stay in the downloader for the caller
    // to read.
    return !cancel;
}

void QUpdateChecker::updateCheckThread()
{
    std::unique_ptr<QFileDownloader> downloader(QFileDownloader::create(feedUrl, nullptr, userAgent));
    // Gzip never makes XML bigger, so a body beyond the feed's own limit is no feed.
    downloader->setSizeLimit(maxFeedSize);
    // Valid only after readFeed() has cached a feed, so a 304 answer has something to fall back
    // on.
    if (feedTimeStamp.isValid())
        downloader->setIfModifiedSince(feedTimeStamp);
    log(info, fmt::format("Updater: downloading {} ...", utf8(feedUrl)));
    if (!runDownload(*downloader))
        return;
    const int reason = readFeed(*downloader);
    // A skipped version counts as not available and is reported with NoNewerVersion.
    const bool available = reason == NoNewerVersion && update->isAvailable()
        && update->getLatestVersion() != skippedVersion;
    if (cancel)
        return;
    if (available) {
        Q_EMIT updateAvailable(update->getLatestVersion());
        return;
    }
    // Written before the signal, because slotUpdateNotAvailable() reads it when choosing the
    // sentence.
    lastHttpStatus = downloader->getHttpStatus();
    const QString detail = downloader->getSslErrors().isEmpty() ? downloader->getErrorString()
                                                                : downloader->getSslErrors();
    Q_EMIT updateNotAvailable(reason, downloader->getError(), detail);
}

void QUpdateChecker::slotUpdateNotAvailable(int nReason, int nNetworkError, const QString& extendedErrorMessage)
{
    // Comes before any message box, so the mark is stored even if the application is ended while
    // the box is open.
    rememberFeedGenerated();
    // Automatic checks fail silently; only a check the user started gives a message.
    if (userInitiated && autoShowMessage && locale) {
        const auto text = [this](const char* key) { return locale->getString(u"core/UpdateChecker/"_s + QLatin1StringView(key)); };
        switch (nReason) {
        case NoNewerVersion:
            slotShowErrorMessage(text("MessageNoUpdateAvailable"),
                                 text("MessageNoUpdateAvailableDescription").arg(applicationName, applicationVersion),
                                 applicationIcon);
            break;
        case DownloadFailed: {
            // The sentence says what to do; the server's own words are not needed for that.
            Q_UNUSED(extendedErrorMessage);
            slotShowErrorMessage(text("MessageErrorConnect"),
                                 Qt::Network::errorToSentence(static_cast<QNetworkReply::NetworkError>(nNetworkError),
                                                              lastHttpStatus),
                                 QIcon());
            break;
        }
        case BadSignature:
            slotShowErrorMessage(text("MessageErrorParse"), u"The update information is not signed correctly."_s,
                                 QIcon());
            break;
        case ReplayedFeed:
            slotShowErrorMessage(text("MessageErrorParse"),
                                 u"The update information is older than the one received before, so it was refused."_s,
                                 QIcon());
            break;
        case StaleFeed:
            slotShowErrorMessage(text("MessageErrorParse"), u"The update information is out of date."_s, QIcon());
            break;
        // EmptyFeed and UnreadableFeed end up here.
        default:
            slotShowErrorMessage(text("MessageErrorParse"), QString(), QIcon());
            break;
        }
    }
    // The interval counts from the moment the message is closed. The reset follows the message
    // because it clears userInitiated, which decided whether to show one.
    sheduleNextCheck();
    reset();
    if (isCheckOnStartup() || remindLaterMark)
        startTimerForInterval();
}

void QUpdateChecker::slotUpdateAvailable(const QString&)
{
    // Planning the next check is left to showUpdateDialog(), as it depends on what the user
    // chooses.
    rememberFeedGenerated();
    if (autoShowDialog)
        showUpdateDialog(mainWindow);
}

void QUpdateChecker::slotShowErrorMessage(const QString& errMsg, const QString& informativeText,
                                          const QIcon& customIcon)
{
    if (!mainWindow)
        return;
    QMessageBoxEx box(mainWindow->isVisible() ? mainWindow : nullptr);
    box.setIcon(QMessageBox::Warning);
    setPlainTexts(box, errMsg, informativeText);
    box.setAttribute(Qt::WA_QuitOnClose, false);
    // Replaces the warning sign set above, for messages that report no error.
    if (!customIcon.isNull())
        box.setIconPixmap(customIcon.pixmap(iconSize, iconSize));
    box.setNoWrap(true);
    currentDialog = &box;
    showBox(box);
    currentDialog = nullptr;
}

void QUpdateChecker::showBox(QMessageBox& box)
{
    // A presentBox function has to be done with the box when it returns: the callers keep the box
    // on the stack and go on to read it or drop it.
    if (presentBox)
        presentBox(box);
    else
        box.exec();
}

void QUpdateChecker::showUpdateDialog(QWidget* parent)
{
    if (!parent || !parent->isVisible()) {
        if (bringToFront)
            bringToFront();
        parent = nullptr;
    }
    {
        // The inner block destroys this dialog before the download dialog appears. Any result
        // other than the two tested below goes on to the download.
        QUpdatesDialog dialog(this, parent);
        currentDialog = &dialog;
        const int result = dialog.exec();
        currentDialog = nullptr;
        if (result == QUpdatesDialog::RemindLater) {
            remindLater();
            return;
        }
        if (result == QUpdatesDialog::Skip) {
            skipCurrentVersion();
            return;
        }
    }
    // The constructor already starts the download, before exec().
    QDownloadProgressDlg download(this, parent);
    currentDialog = &download;
    const int result = download.exec();
    currentDialog = nullptr;
    // Also the result after a saved package or an opened product page, so the user is reminded
    // after the interval in these cases too.
    if (result == QDownloadProgressDlg::Cancelled) {
        remindLater();
    } else if (result == QDownloadProgressDlg::Failed) {
        const QString text = download.getErrorText();
        // Deferred until this function has returned and the download dialog is gone; the text is
        // copied because it belongs to that dialog.
        QTimer::singleShot(0, this, [this, text] {
            slotShowErrorMessage(QCoreApplication::applicationName(), text, QIcon());
        });
    }
}

void QUpdateChecker::quitAndUpdate()
{
    if (!m_pUpdateInstaller || !m_pUpdateInstaller->hasInstallSource())
        return;
    // Only marks the update. The installation itself is done by installUpdateIfNeeded(), which
    // looks at this mark.
    m_pUpdateInstaller->setPending(true);
    QCoreApplication::quit();
}

void QUpdateChecker::installUpdateIfNeeded()
{
    if (!m_pUpdateInstaller)
        return;
    if (!m_pUpdateInstaller->isPending()) {
        // Quitting with the download dialog open (a logout, Ctrl+C) ends it without
        // its Cancel: what it downloaded and unpacked goes now.
        m_pUpdateInstaller->discardInstallSource();
        return;
    }
    // Cleared before installing, so a second call does not install again.
    m_pUpdateInstaller->setPending(false);
    m_pUpdateInstaller->setTemporaryInstall(update->isTmpInstall());
    // A failure without a text is passed over in silence.
    if (m_pUpdateInstaller->install() || m_pUpdateInstaller->getLastError().isEmpty())
        return;
    // Only where a user can see it; otherwise the system log has said it.
    if (QGuiApplication::platformName() != "offscreen"_L1 && QGuiApplication::platformName() != "minimal"_L1) {
        QMessageBoxEx box;
        box.setIcon(QMessageBox::Critical);
        setPlainTexts(box, u"Update failed"_s, m_pUpdateInstaller->getLastError());
        showBox(box);
    }
}

void QUpdateChecker::stopAndWaitForFinished()
{
    // For the download dialog this leads to slotReject(), which stops its worker and waits for it.
    if (currentDialog)
        currentDialog->close();
    timer->stop();
    if (!checkTask.isValid() || checkTask.isFinished())
        return;
    // Set before the lock is taken: a task that has not started its download yet sees the flag in
    // runDownload() and skips it.
    cancel = true;
    {
        // A server that trickles keeps a request alive past its stall time-out; abort it.
        std::lock_guard lock(runningDownloadMutex);
        if (runningDownload)
            QMetaObject::invokeMethod(runningDownload, &QFileDownloader::abort, Qt::QueuedConnection);
    }
    // Blocks until the task has left updateCheckThread(); after a cancel that sends no signal.
    checkTask.waitForFinished();
}

QString QUpdateChecker::currentOSVersion()
{
    static const QString version = [] {
        // Keeps the part before the first dot: "22.04" gives "22".
        const QString major = QSysInfo::productVersion().section(u'.', 0, 0);
        return major.isEmpty() ? u"unknown"_s : major;
    }();
    return version;
}

QString QUpdateChecker::defaultFeedUrl()
{
    // The host is a macro fixed at build time. The scheme is written out because the downloader
    // refuses anything but https.
    return u"https://%1/update/trimbo.xml.gz"_s.arg(QString::fromUtf8(TRIMBO_UPDATE_HOST));
}

QString QUpdateChecker::productPageUrl()
{
    return u"https://%1/trimbo/"_s.arg(QString::fromUtf8(TRIMBO_UPDATE_HOST));
}
