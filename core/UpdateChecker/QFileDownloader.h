#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QObject>
#include <QString>

/// Fetches one URL over HTTP or HTTPS into memory, synchronously, on the
/// thread that calls download(). Afterwards the body, the HTTP status, the
/// server's modification time and the error (0 on success) can be read.
/// Only https addresses are fetched, and no redirect leaves https: updates
/// never travel in the clear.
class QFileDownloader : public QObject
{
    Q_OBJECT

public:
    /// A downloader on Qt Network; the caller owns it.
    static QFileDownloader* create(const QString& url, QObject* parent, const QString& userAgent);

    ~QFileDownloader() override;

    /// Sent as If-Modified-Since when valid.
    void setIfModifiedSince(const QDateTime& time) { ifModifiedSince = time; }
    /// How long a transfer may go without receiving anything before it is
    /// given up with QNetworkReply::TimeoutError; 0 waits for ever.
    void setTransferTimeout(int milliseconds) { transferTimeoutMs = milliseconds; }
    /// A body larger than this many bytes is not read to its end but fails
    /// with QNetworkReply::UnknownContentError; 0 takes any size.
    void setSizeLimit(qint64 bytes) { sizeLimit = bytes; }

    QString getUrl() const { return url; }
    /// The whole body; empty on error (and for 304).
    QByteArray getData() const { return data; }
    /// The Last-Modified header of the answer, invalid when it had none.
    QDateTime getLastModified() const { return lastModified; }
    /// The QNetworkReply::NetworkError of the request, 0 on success.
    int getError() const { return error; }
    /// 0 when there was no HTTP answer.
    int getHttpStatus() const { return httpStatus; }
    /// The certificate problems of the connection, joined by ", ".
    QString getSslErrors() const { return sslErrors; }
    QString getErrorString() const { return errorString; }

    /// "Sun, 06 Nov 1994 08:49:37 GMT".
    static QByteArray toHttpDate(const QDateTime& time);
    /// Reads the three HTTP date forms; the result is UTC, invalid when unreadable.
    static QDateTime fromHttpDate(const QByteArray& text);

    virtual bool isRunning() const = 0;

public Q_SLOTS:
    /// Performs the request and returns when it has ended.
    virtual void download() = 0;
    /// Ends a running download with error 5 (operation cancelled). From
    /// another thread, invoke it queued.
    virtual void abort() = 0;

Q_SIGNALS:
    /// bytesTotal is -1 when the server sent no size.
    void downloadProgress(qint64 bytesReceived, qint64 bytesTotal);

protected:
    QFileDownloader(const QString& url, QObject* parent, const QString& userAgent);

    bool followRedirects = true;
    qint64 sizeLimit = 0;
    QString url;
    QString userAgent;
    QDateTime ifModifiedSince;
    int transferTimeoutMs = 60000;
    QByteArray data;
    QDateTime lastModified;
    int error = 0;
    int httpStatus = 0;
    QString sslErrors;
    QString errorString;
};
