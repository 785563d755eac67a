/*
 * Starts a worker thread as soon as the dialog is constructed and turns what the worker reports
 * into widget changes or a dialog result. The worker fetches the bytes, checks them against the
 * feed's entry and then either has the installer unpack them or saves them as a package. It
 * touches no widget itself: its signals reach the slots through queued connections, on the
 * dialog's thread. The threads share the atomic cancel flag and the downloader pointer, which
 * downloaderMutex guards. Cancelling takes three steps in this order: set the flag, abort the
 * download, wait for the worker, which uses the dialog's members until it ends.
 */
#include "core/UpdateChecker/QDownloadProgressDlg.h"

#include "core/AppLocale.h"
#include "core/FileSystemHelpers.h"
#include "core/GraphicHelpers.h"
#include "core/StringHelpers.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/NetworkErrorString.h"
#include "core/UpdateChecker/QFileDownloader.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/QUpdatesDialog.h"
#include "core/UpdateChecker/UpdateInstaller.h"
#include "core/UpdateChecker/UpdateLog.h"

#include <QCloseEvent>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QNetworkReply>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>
#include <QVBoxLayout>

#include <spdlog/fmt/fmt.h>

using namespace Qt::StringLiterals;
using spdlog::level::err;
using spdlog::level::info;

namespace {

constexpr int fixedWidth = 385;

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The URL's last path part, unless it could name something else than a new file.
QString safeFileName(const QString& url, const QString& fallback)
{
    // QUrl::fileName() leaves out query and fragment: a path ending in "/a/app.deb?x=1" gives
    // "app.deb". A path that ends in a slash gives an empty name and so the fallback; the test for
    // a dot catches ".." and hidden files.
    const QString name = QUrl(url).fileName();
    return name.isEmpty() || name.startsWith(u'.') ? fallback : name;
}

// Callers pass NewOnly, with which open() fails on an existing path instead of truncating it. The
// flush brings a full disk to light here; without it the error could come up only when the QFile
// closes, where nobody looks.
bool writeNewFile(const QString& path, const QByteArray& data, QIODevice::OpenMode mode)
{
    QFile file(path);
    if (!file.open(mode))
        return false;
    return file.write(data) == data.size() && file.flush();
}

// "name.deb", else "name (2).deb", ... in the folder; created, never overwritten.
QString saveWithoutOverwriting(const QString& folder, const QString& name, const QByteArray& data)
{
    // The split is at the last dot: "app_1.2.deb" gives "app_1.2" and ".deb", so the second try is
    // "app_1.2 (2).deb".
    const QFileInfo info(name);
    const QString base = info.completeBaseName();
    const QString suffix = info.suffix().isEmpty() ? QString() : u"."_s + info.suffix();
    // Tries the plain name and then the numbers 2 to 999. If none can be written, the empty string
    // returned tells downloadPackage() to report an error.
    for (int n = 1; n < 1000; ++n) {
        const QString path = folder + u'/' + (n == 1 ? name : u"%1 (%2)%3"_s.arg(base).arg(n).arg(suffix));
        if (QFileInfo::exists(path))
            continue;
        // NewOnly decides, not the exists() test above: a file that another process creates
        // between the two makes open() fail, and the next number is tried.
        if (writeNewFile(path, data, QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
    }
    return {};
}

} // namespace

QDownloadProgressDlg::QDownloadProgressDlg(QUpdateChecker* checker, QWidget* parent)
    : QDialogEx(parent)
    , logger(checker->getLogger())
    , checker(checker)
{
    // Without this, closing the dialog while no other window is open could end the whole
    // application.
    setAttribute(Qt::WA_QuitOnClose, false);
    // With no installer both flags become false, and downloadThread() then opens the product page.
    const auto* installer = QUpdateChecker::m_pUpdateInstaller;
    packaged = installer && installer->isPackagedInstallation();
    replaceable = installer && installer->canReplaceInstallation();
    setupUI();
    // Queued connections also hold back signals that the worker emits before exec() runs: they
    // wait for the event loop, so a done() in a slot ends a dialog that is really executing.
    connect(this, &QDownloadProgressDlg::progressUnpacking, this, &QDownloadProgressDlg::slotStatusUnpacking,
            Qt::QueuedConnection);
    connect(this, &QDownloadProgressDlg::progressReady, this, &QDownloadProgressDlg::slotStatusReady,
            Qt::QueuedConnection);
    connect(this, &QDownloadProgressDlg::progressError, this, &QDownloadProgressDlg::slotProgressError,
            Qt::QueuedConnection);
    connect(this, &QDownloadProgressDlg::progressSaved, this, &QDownloadProgressDlg::slotStatusSaved,
            Qt::QueuedConnection);
    connect(this, &QDownloadProgressDlg::progressOpenProductPage, this, &QDownloadProgressDlg::slotOpenProductPage,
            Qt::QueuedConnection);
    // Another copy is updating this installation: it finishes the job, this one steps back quietly.
    connect(this, &QDownloadProgressDlg::progressGiveUp, this, [this] { done(Cancelled); }, Qt::QueuedConnection);
    // A thread of its own: a long download holds none of the global pool's,
    // which the profile loader and the optimizer share.
    worker.reset(QThread::create([this] { downloadThread(); }));
    // Started last, because the worker reads the flags and relies on the connections made above.
    worker->start();
}

QDownloadProgressDlg::~QDownloadProgressDlg()
{
    // The worker reaches into this object; it ends before the object does.
    cancel = true;
    // The flag must be set before this call. A worker that has not yet reached download() then
    // finds the flag in fetch(), and one already past that test gets the abort in the event loop
    // of its download.
    abortDownload();
    worker->wait();
}

QString QDownloadProgressDlg::text(const QString& key) const
{
    // Without a locale the bare key is shown, so the dialog still works.
    const auto* locale = checker->getLocale();
    return locale ? locale->getString(u"core/UpdateChecker/"_s + key) : key;
}

void QDownloadProgressDlg::setupUI()
{
    setWindowTitle(text(u"UpdateProgressTitle"_s).arg(checker->getApplicationName()));
    auto* layout = new QHBoxLayout(this);
    layout->addLayout(QUpdatesDialog::createIconColumn(this, checker->getApplicationIcon()));

    auto* columnWidget = new QWidget(this);
    auto* column = new QVBoxLayout(columnWidget);
    column->setContentsMargins(0, 0, 0, 0);
    // The bold tags make the label show rich text, hence the escaping of the translated words.
    statusLabel = new QLabel(u"<b>%1</b>"_s.arg(text(u"UpdateProgressStatusDownloading"_s).toHtmlEscaped()),
                             columnWidget);
    statusLabel->setObjectName(u"statusLabel"_s);
    progressBar = new QProgressBar(columnWidget);
    progressBar->setObjectName(u"progressBar"_s);
    progressBar->setTextVisible(false);
    for (QWidget* widget : {static_cast<QWidget*>(statusLabel), static_cast<QWidget*>(progressBar)}) {
        auto* row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 6, 0);
        row->addWidget(widget);
        column->addLayout(row);
    }
    auto* buttons = new QHBoxLayout;
    sizeLabel = new QLabel(columnWidget);
    sizeLabel->setObjectName(u"sizeLabel"_s);
    installButton = new QPushButton(text(u"UpdateProgressInstallAndRelaunch"_s), columnWidget);
    installButton->setObjectName(u"installButton"_s);
    // Has an effect once slotStatusReady() shows the button: Enter then installs.
    installButton->setDefault(true);
    installButton->hide();
    cancelButton = new QPushButton(text(u"UpdateProgressCancel"_s), columnWidget);
    cancelButton->setObjectName(u"cancelButton"_s);
    connect(installButton, &QPushButton::clicked, this, &QDownloadProgressDlg::slotInstall);
    connect(cancelButton, &QPushButton::clicked, this, &QDownloadProgressDlg::slotReject);
    buttons->addWidget(sizeLabel);
    buttons->addStretch();
    buttons->addWidget(installButton);
    buttons->addWidget(cancelButton);
    column->addLayout(buttons);
    layout->addWidget(columnWidget);

    GraphicHelpers::decreaseDialogLayoutMargins(this, 8, 8);
    adjustSize();
    // The height is the one adjustSize() has just found. The dialog does not grow when a slot
    // later sets a longer text.
    setFixedSize(fixedWidth, height());
}

// Runs on the worker thread. The body is filled before it is checked, so callers may use it only
// after true.
bool QDownloadProgressDlg::fetch(const UpdateDownload& file, QByteArray& body)
{
    if (!file.isValid()) {
        Q_EMIT progressError(u"The update information names no download for this system."_s);
        return false;
    }
    // It has no parent, since Qt wants parent and child in one thread and the dialog lives in
    // another. Created here, the downloader belongs to the worker, where its abort() has to run.
    std::unique_ptr<QFileDownloader> download(QFileDownloader::create(file.url, nullptr, u"QFileDownloader"_s));
    // Https only, and never more than the signed feed says the file holds.
    download->setSizeLimit(file.size);
    auto* raw = download.get();
    connect(raw, &QFileDownloader::downloadProgress, this, &QDownloadProgressDlg::slotDownloadProgress);
    {
        // The pointer is published before cancel is tested. A cancel that comes after the test
        // then finds something to abort; in the other order it could be missed by both.
        std::lock_guard lock(downloaderMutex);
        downloader = raw;
    }
    UpdateLog::write(logger, info, fmt::format("UpdateChecker: downloading {} ...", utf8(file.url)));
    if (!cancel)
        raw->download();
    {
        // Cleared under the lock while the object still exists, so abortDownload() never posts to
        // a deleted downloader.
        std::lock_guard lock(downloaderMutex);
        downloader = nullptr;
    }
    // An aborted download also carries an error. Testing cancel first keeps the user's own cancel
    // from being shown as a failure.
    if (cancel)
        return false;
    if (raw->getError() != 0) {
        Q_EMIT progressError(Qt::Network::errorToSentence(static_cast<QNetworkReply::NetworkError>(raw->getError()),
                                                          raw->getHttpStatus()));
        return false;
    }
    body = raw->getData();
    UpdateLog::write(logger, info, fmt::format("UpdateChecker: done ({} bytes)", body.size()));
    // Nothing else looks at the bytes before they are the ones the signed feed names.
    if (!file.matches(body)) {
        Q_EMIT progressError(u"The downloaded file does not match the update information (its size or checksum "
                             u"differs), so it was not used."_s);
        return false;
    }
    return true;
}

void QDownloadProgressDlg::downloadThread()
{
    auto* update = checker->getUpdate();
    // An installation of the package manager never reaches downloadUpdate(), even if its files
    // could be replaced. With no valid package in the feed it goes to the product page.
    if (packaged && update->package().isValid())
        downloadPackage(update->package());
    else if (packaged || !replaceable)
        Q_EMIT progressOpenProductPage();
    else
        downloadUpdate(update->download());
}

void QDownloadProgressDlg::downloadUpdate(const UpdateDownload& file)
{
    QByteArray archive;
    if (!fetch(file, archive))
        return;
    // Not null here: downloadThread() gets this far only when replaceable is true, and that needs
    // an installer.
    auto* installer = QUpdateChecker::m_pUpdateInstaller;
    // A private folder (0700), removed after the install or the cancel.
    auto folder = std::make_unique<QTemporaryDir>();
    if (!folder->isValid()) {
        UpdateLog::write(logger, err, "UpdateChecker: QTemporaryDir failed");
        Q_EMIT progressError(u"UpdateChecker: QTemporaryDir error '%1'"_s.arg(folder->errorString()));
        return;
    }
    const QString path = folder->filePath(u"update.tar.xz"_s);
    const QString feedPath = folder->filePath(u"feed.xml"_s);
    UpdateLog::write(logger, info, fmt::format("UpdateChecker: downloadFullPath is '{}'", utf8(path)));
    const auto mode = QIODevice::WriteOnly | QIODevice::NewOnly;
    // The feed and its signature are stored beside the archive because the installer is handed
    // them as paths.
    if (!writeNewFile(path, archive, mode) || !writeNewFile(feedPath, checker->getVerifiedFeed(), mode)
        || !writeNewFile(feedPath + u".sig"_s, checker->getVerifiedSignature(), mode)) {
        Q_EMIT progressError(u"Unable to open file '%1'"_s.arg(path));
        return;
    }
    UpdateLog::write(logger, info, fmt::format("UpdateChecker: download saved to {}", utf8(path)));
    // The installer owns the temporary folder from here on. Until this line an early return
    // deletes it together with the files written.
    installer->setDownloadFolder(std::move(folder));
    installer->setVerifiedFeed(feedPath, feedPath + u".sig"_s);
    Q_EMIT progressUnpacking();
    const QString bundle = installer->unpackUpdate(path, checker->getUpdate()->getLatestVersion());
    // No signal is sent after a cancel: slotReject() waits for this thread, then discards the
    // files and ends the dialog itself.
    if (cancel)
        return;
    UpdateLog::write(logger, info, fmt::format("UpdateChecker: unpacked to '{}'", utf8(bundle)));
    // An empty path means that unpacking failed. Another running update ends the dialog quietly;
    // anything else is reported, with a general text if the installer gives none.
    if (bundle.isEmpty()) {
        if (installer->isAnotherUpdateRunning())
            Q_EMIT progressGiveUp();
        else
            Q_EMIT progressError(installer->getLastError().isEmpty() ? u"unpackUpdate failed"_s
                                                                     : installer->getLastError());
        return;
    }
    // Has to precede the signal: the install button leads to quitAndUpdate(), which does nothing
    // without an install source.
    installer->setInstallSource(bundle);
    Q_EMIT progressReady();
}

void QDownloadProgressDlg::downloadPackage(const UpdateDownload& file)
{
    QByteArray package;
    if (!fetch(file, package))
        return;
    const QString folder = FileSystemHelpers::getDownloadsPath();
    // The result needs no test: without the folder no file can be created, and the empty path
    // below reports it.
    QDir().mkpath(folder);
    const QString path = saveWithoutOverwriting(folder, safeFileName(file.url, u"trimbo.deb"_s), package);
    if (path.isEmpty()) {
        Q_EMIT progressError(
            u"Unable to open file '%1'"_s.arg(folder + u'/' + safeFileName(file.url, u"trimbo.deb"_s)));
        return;
    }
    UpdateLog::write(logger, info, fmt::format("UpdateChecker: package saved to {}", utf8(path)));
    Q_EMIT progressSaved(path);
}

QString QDownloadProgressDlg::formatSize(qint64 size) const
{
    // The clamp comes before the cast, since -1 as an unsigned number would show as a gigantic
    // size.
    return StringHelpers::FormatSize(static_cast<quint64>(std::max<qint64>(size, 0)), checker->getLocale());
}

QString QDownloadProgressDlg::formatSizeStatus(qint64 received, qint64 total) const
{
    return text(u"UpdateProgressSize"_s).arg(formatSize(received), formatSize(total == -1 ? 0 : total));
}

void QDownloadProgressDlg::slotDownloadProgress(qint64 received, qint64 total)
{
    // A total of -1 (no size announced) gives a busy bar.
    progressBar->setRange(0, total < 0 ? 0 : 1000);
    // The bar counts in thousandths: 300 of 1200 bytes gives 250. A total of 0 is left out, which
    // also avoids a division by zero.
    if (total > 0)
        progressBar->setValue(static_cast<int>(std::min<qint64>(received * 1000 / total, 1000)));
    sizeLabel->setText(formatSizeStatus(received, total));
}

void QDownloadProgressDlg::slotStatusUnpacking()
{
    sizeLabel->clear();
    // A range from 0 to 0 makes QProgressBar show a busy bar, as unpacking reports no progress.
    progressBar->setRange(0, 0);
    statusLabel->setText(text(u"UpdateProgressExtract"_s));
}

void QDownloadProgressDlg::slotStatusReady()
{
    sizeLabel->clear();
    progressBar->setRange(0, 100);
    progressBar->setValue(100);
    installButton->show();
    // The update can still be declined by Escape or by closing the window; both lead to
    // slotReject().
    cancelButton->hide();
    statusLabel->setText(u"<b>%1</b>"_s.arg(text(u"UpdateProgressStatusReady"_s)));
}

void QDownloadProgressDlg::slotStatusSaved(const QString& path)
{
    sizeLabel->clear();
    progressBar->setRange(0, 100);
    progressBar->setValue(100);
    statusLabel->setText(u"<b>%1</b>"_s.arg(text(u"UpdateProgressSavedToDownloads"_s)));
    // Only the label changes: the button still calls slotReject(), so the dialog ends as Cancelled
    // although the package was saved.
    cancelButton->setText(text(u"UpdateProgressClose"_s));
    FileSystemHelpers::BrowseLocalFile(path, true);
}

void QDownloadProgressDlg::slotOpenProductPage()
{
    QDesktopServices::openUrl(QUrl(QUpdateChecker::productPageUrl()));
    done(Cancelled);
}

void QDownloadProgressDlg::slotProgressError(const QString& message)
{
    // Nothing of a failed update stays in the temporary folder or beside the installation.
    if (auto* installer = QUpdateChecker::m_pUpdateInstaller; installer && !installer->isPending())
        installer->discardInstallSource();
    // Stored before done(), because showUpdateDialog() reads it as soon as exec() returns.
    errorText = message;
    done(Failed);
}

void QDownloadProgressDlg::slotInstall()
{
    progressBar->setRange(0, 0);
    done(InstallAndRelaunch);
    // Marks the installer as pending before the application quits. From then on the cleanup in the
    // other slots leaves the unpacked update alone.
    checker->quitAndUpdate();
}

void QDownloadProgressDlg::slotReject()
{
    cancel = true;
    abortDownload();
    // Discarding must wait for the worker, which could otherwise still be unpacking or set the
    // install source afterwards.
    worker->wait();
    // Closed at "Ready to Install": the unpacked update is not kept beside the installation.
    auto* installer = QUpdateChecker::m_pUpdateInstaller;
    if (installer && !installer->isPending())
        installer->discardInstallSource();
    done(Cancelled);
}

// The call is queued because the network reply belongs to the worker's thread; it runs in the
// event loop inside download(). With a null pointer the cancel flag alone has to stop the worker.
void QDownloadProgressDlg::abortDownload()
{
    std::lock_guard lock(downloaderMutex);
    if (downloader)
        QMetaObject::invokeMethod(downloader, &QFileDownloader::abort, Qt::QueuedConnection);
}

void QDownloadProgressDlg::closeEvent(QCloseEvent* event)
{
    // The event is ignored because slotReject() ends the dialog through done(), once the worker
    // has stopped.
    event->ignore();
    slotReject();
}

void QDownloadProgressDlg::reject()
{
    // The base class would end the dialog at once and leave the worker running until the
    // destructor.
    slotReject();
}
