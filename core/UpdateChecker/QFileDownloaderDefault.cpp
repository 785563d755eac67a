/*
 * Turns Qt's asynchronous request into a blocking call: download() sends a GET and runs a local
 * event loop until replyFinished() emits finished(). That loop also delivers an abort queued by
 * another thread, the stall timer and the size check. These all end the transfer by aborting the
 * reply, so the flags stalled and tooLarge tell replyFinished() which error to report. The object
 * must be used in the thread that created it, with abort() from elsewhere queued.
 */
#include "core/UpdateChecker/QFileDownloaderDefault.h"

#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QSslConfiguration>
#include <QSslError>
#include <QStringList>
#include <QTimer>

using namespace Qt::StringLiterals;

namespace {

// One copy of the system's TLS settings for every request of the process.
const QSslConfiguration& sharedSslConfiguration()
{
    // Initialised on first use; C++ makes that safe even when two threads start a download at the
    // same time.
    static const QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    return configuration;
}

} // namespace

QFileDownloaderDefault::QFileDownloaderDefault(const QString& url, QObject* parent, const QString& userAgent)
    : QFileDownloader(url, parent, userAgent)
    , manager(new QNetworkAccessManager(this))
    , stallTimer(new QTimer(this))
{
    stallTimer->setSingleShot(true);
    connect(manager, &QNetworkAccessManager::finished, this, &QFileDownloaderDefault::replyFinished);
    connect(stallTimer, &QTimer::timeout, this, &QFileDownloaderDefault::slotTransferStalled);
}

QFileDownloaderDefault::~QFileDownloaderDefault() = default;

bool QFileDownloaderDefault::isRunning() const
{
    return reply && reply->isRunning();
}

void QFileDownloaderDefault::download()
{
    // The reply is set while a request runs, so a second call leaves that request and its results
    // alone.
    if (url.isEmpty() || reply)
        return;
    data.clear();
    lastModified = {};
    error = 0;
    httpStatus = 0;
    sslErrors.clear();
    errorString.clear();
    stalled = false;
    tooLarge = false;

    const QUrl address(url, QUrl::TolerantMode);
    if (address.scheme() != "https"_L1) {
        error = QNetworkReply::ProtocolUnknownError;
        errorString = u"%1 is not an https address"_s.arg(url);
        return;
    }
    QNetworkRequest request(address);
    request.setSslConfiguration(sharedSslConfiguration());
    if (!userAgent.isEmpty())
        request.setRawHeader("User-Agent", userAgent.toLocal8Bit());
    if (ifModifiedSince.isValid())
        request.setRawHeader("If-Modified-Since", toHttpDate(ifModifiedSince));
    if (followRedirects)
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);

    // Remembers a finish that comes before exec(). Calling quit() on a loop that is not yet
    // running has no effect, and exec() would then wait for ever.
    bool done = false;
    QEventLoop loop;
    connect(this, &QFileDownloaderDefault::finished, &loop, [&done, &loop] {
        done = true;
        loop.quit();
    });
    reply = manager->get(request);
    connect(reply, &QNetworkReply::downloadProgress, this, &QFileDownloader::downloadProgress);
    // Connected only with a limit, since checkSize() would treat 0 as exceeded by the first byte.
    if (sizeLimit > 0)
        connect(reply, &QNetworkReply::downloadProgress, this, &QFileDownloaderDefault::checkSize);
    // No less safe redirects already refuses https to http; this also names the address.
    connect(reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
        if (target.scheme() != "https"_L1 && reply)
            errorString = u"the server redirected to %1, which is not an https address"_s.arg(target.toDisplayString());
    });
    connect(reply, &QNetworkReply::sslErrors, this, &QFileDownloaderDefault::slotSslErrors);
    if (transferTimeoutMs > 0) {
        // Every piece of data counts; Qt sends downloadProgress at most every 100 ms.
        connect(reply, &QNetworkReply::metaDataChanged, stallTimer, qOverload<>(&QTimer::start));
        connect(reply, &QNetworkReply::readyRead, stallTimer, qOverload<>(&QTimer::start));
        // Sets the interval that the start() without arguments, connected above, uses for each
        // restart. It also limits the wait for the first answer.
        stallTimer->start(transferTimeoutMs);
    }
    if (!done)
        loop.exec();
    stallTimer->stop();
}

void QFileDownloaderDefault::abort()
{
    // The abort makes the reply finish with an error, so replyFinished() runs and the waiting
    // download() returns.
    if (isRunning())
        reply->abort();
}

void QFileDownloaderDefault::replyFinished(QNetworkReply* finishedReply)
{
    lastModified = fromHttpDate(finishedReply->rawHeader("Last-Modified"));
    httpStatus = finishedReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    error = finishedReply->error();
    // The two flags come first because the reply itself knows only that it was cancelled.
    if (stalled) {
        error = QNetworkReply::TimeoutError;
        errorString = u"Transfer timed out: nothing received for %1 ms"_s.arg(transferTimeoutMs);
    } else if (tooLarge) {
        error = QNetworkReply::UnknownContentError;
        errorString = u"the download is larger than the %1 bytes expected"_s.arg(sizeLimit);
    } else if (error == QNetworkReply::InsecureRedirectError && !errorString.isEmpty()) {
        // The redirect's own text, set when it happened.
    } else if (error != QNetworkReply::NoError) {
        errorString = finishedReply->errorString();
    } else {
        // The body is taken only without an error, so a transfer cut short leaves getData() empty.
        data = finishedReply->readAll();
    }
    // Deleted later, because this slot runs during a signal about that reply.
    finishedReply->deleteLater();
    if (finishedReply == reply)
        reply = nullptr;
    // Emitted last: download() returns on it, and its caller then reads the results.
    Q_EMIT finished();
}

void QFileDownloaderDefault::slotSslErrors(const QList<QSslError>& errors)
{
    // The errors are not ignored: the handshake fails and the text says why.
    QStringList descriptions;
    for (const auto& sslError : errors)
        descriptions.append(sslError.errorString());
    sslErrors = descriptions.join(u", "_s);
}

void QFileDownloaderDefault::checkSize(qint64 received, qint64 total)
{
    // An announced size counts as well: with a limit of 1000 and a total of 5000 the first report
    // ends the transfer. An unknown total of -1 never exceeds the limit.
    if ((received > sizeLimit || total > sizeLimit) && isRunning()) {
        tooLarge = true;
        reply->abort();
    }
}

void QFileDownloaderDefault::slotTransferStalled()
{
    if (!isRunning())
        return;
    // Set before the abort, which can emit finished() at once; replyFinished() already needs the
    // flag then.
    stalled = true;
    reply->abort();
}
