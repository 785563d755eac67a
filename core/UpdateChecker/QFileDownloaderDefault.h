/*
 * Implements the blocking download with an access manager and a stall timer of its own, and keeps
 * flags that record why a reply was aborted.
 */
#pragma once

#include "core/UpdateChecker/QFileDownloader.h"

#include <QList>
#include <QPointer>
#include <QSslError>

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

/// The downloader on Qt Network.
class QFileDownloaderDefault : public QFileDownloader
{
    Q_OBJECT

public:
    QFileDownloaderDefault(const QString& url, QObject* parent, const QString& userAgent);
    ~QFileDownloaderDefault() override;

    bool isRunning() const override;

public Q_SLOTS:
    void download() override;
    void abort() override;
    void replyFinished(QNetworkReply* reply);
    void slotSslErrors(const QList<QSslError>& errors);

Q_SIGNALS:
    void finished();

private:
    void slotTransferStalled();
    void checkSize(qint64 received, qint64 total);

    QNetworkAccessManager* manager;
    QTimer* stallTimer;
    // Set from the start of a request until replyFinished(); a QPointer becomes null if the reply
    // is deleted elsewhere.
    QPointer<QNetworkReply> reply;
    bool stalled = false;
    bool tooLarge = false;
};
