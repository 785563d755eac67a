#pragma once

#include "core/QDialogEx.h"

#include <QByteArray>
#include <QString>

#include <atomic>
#include <memory>
#include <mutex>

class QCloseEvent;
class QFileDownloader;
class QLabel;
class QProgressBar;
class QPushButton;
class QThread;
class QUpdateChecker;
struct UpdateDownload;

namespace spdlog {
class logger;
}

/// Downloads the update archive on a worker thread, checks it against the
/// size and checksum of the signed feed, has the installer unpack and try it, and offers "Install and Relaunch".
/// An installation that the package manager owns gets the package saved to
/// the Downloads folder instead (or the product page when the feed has none);
/// an installation the updater may not replace (such as one in /usr/local)
/// gets the product page.
class QDownloadProgressDlg : public QDialogEx
{
    Q_OBJECT

public:
    enum Result { Cancelled = 0, InstallAndRelaunch = 1, Failed = 2 };

    QDownloadProgressDlg(QUpdateChecker* checker, QWidget* parent);
    ~QDownloadProgressDlg() override;

    /// Why the dialog ended with Failed.
    QString getErrorText() const { return errorText; }

    QString formatSize(qint64 size) const;
    QString formatSizeStatus(qint64 received, qint64 total) const;

Q_SIGNALS:
    void progressUnpacking();
    void progressReady();
    void progressError(const QString& text);
    void progressSaved(const QString& path);
    void progressOpenProductPage();
    void progressGiveUp();

public Q_SLOTS:
    void slotDownloadProgress(qint64 received, qint64 total);
    void slotStatusUnpacking();
    void slotStatusReady();
    void slotProgressError(const QString& text);
    void slotStatusSaved(const QString& path);
    void slotOpenProductPage();
    void slotInstall();
    void slotReject();

protected:
    void closeEvent(QCloseEvent* event) override;
    /// Escape acts like Cancel.
    void reject() override;

private:
    void setupUI();
    void downloadThread();
    void downloadUpdate(const UpdateDownload& file);
    void downloadPackage(const UpdateDownload& file);
    /// The file with progress shown, when its size and SHA-256 are those the
    /// signed feed names; false with progressError sent (or cancelled) otherwise.
    bool fetch(const UpdateDownload& file, QByteArray& body);
    /// Asks the running download, on the worker's thread, to stop.
    void abortDownload();
    QString text(const QString& key) const;

    std::shared_ptr<spdlog::logger> logger;
    QUpdateChecker* checker;
    QString errorText;
    bool packaged = false;
    bool replaceable = true;
    QFileDownloader* downloader = nullptr;
    std::mutex downloaderMutex;
    QProgressBar* progressBar = nullptr;
    QLabel* statusLabel = nullptr;
    QLabel* sizeLabel = nullptr;
    QPushButton* installButton = nullptr;
    QPushButton* cancelButton = nullptr;
    std::atomic<bool> cancel = false;
    std::unique_ptr<QThread> worker;
};
