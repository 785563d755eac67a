/*
 * Runs QFileDownloader against local HTTP and HTTPS servers and checks the body, status, headers,
 * errors and cancelling, then tests the date conversion and error sentences without a network. The
 * setup creates certificates and three servers that share one handler, which picks its answer by
 * the path asked for. A test creates a downloader, calls download(), which returns when the
 * transfer is over, and reads the result from the getters. The servers live for the whole run and
 * record their requests, so a test that looks at the record clears it first.
 */
#include "core/UpdateChecker/NetworkErrorString.h"
#include "core/UpdateChecker/QFileDownloader.h"

#include "LocalHttpServer.h"
#include "TestTls.h"
#include "TestHome.h"

#include <QFile>
#include <QNetworkProxy>
#include <QProcess>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The server sends this text and the date tests parse it, each time expecting 6 November 1994,
// 08:49:37 UTC.
const QByteArray lastModifiedText = "Sun, 06 Nov 1994 08:49:37 GMT";
const QByteArray feedBody = "<updates/>";
// Must stay a multiple of the 512 KB piece sent by handle(), so that the bytes written add up
// exactly to the announced Content-Length. Here that is 40 pieces.
constexpr qint64 bigBodySize = 20 * 1024 * 1024;

} // namespace

class TestQFileDownloader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void bodyAndStatus_data();
    void bodyAndStatus();
    void notModified();
    void requestHeaders();
    void emptyUrl();
    void tls_data();
    void tls();
    void selfSignedCertificate();
    void stalledServer_data();
    void stalledServer();
    void progressOfLargeBody();
    void abortFromAnotherThread();

    void fromHttpDate_data();
    void fromHttpDate();
    void toHttpDate();
    void errorToSentence_data();
    void errorToSentence();

private:
    // Not a slot, so Qt Test does not run it as a test. The three servers call it for each
    // request.
    void handle(QTcpSocket* socket, const Request& request);

    // Provides the folder for the certificates. It is declared before the servers and so destroyed
    // after them.
    TestHome home;
    TestTls certificates;
    std::unique_ptr<LocalHttpServer> http;
    // Uses the certificate that this process trusts, unlike the next server, whose certificate is
    // signed by itself.
    std::unique_ptr<LocalHttpServer> https;
    std::unique_ptr<LocalHttpServer> untrusted;
};

void TestQFileDownloader::initTestCase()
{
    QVERIFY2(home.isValid(), qPrintable(home.errorString()));
    // Only the local servers, never a proxy or any other address.
    for (const char* name : {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY"})
        qunsetenv(name);
    // Set for the whole application in addition to the removed variables, so requests go straight
    // to the local servers.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // A skip in initTestCase() skips all the tests, including those for dates and sentences that
    // need no TLS.
    if (!QSslSocket::supportsSsl())
        QSKIP("Qt has no TLS backend here");

    QVERIFY(certificates.create(home.makeDir(u"tls"_s)));
    // Trusted like a public CA: the downloader copies the default configuration once.
    certificates.trustInThisProcess();

    // The handler reads the server members only when a request arrives. By then all three are set,
    // which the redirects between http and https need.
    const auto handler = [this](QTcpSocket* socket, const Request& request) { handle(socket, request); };
    http = std::make_unique<LocalHttpServer>(std::make_unique<QTcpServer>(), handler);
    https = std::make_unique<LocalHttpServer>(certificates.makeServer(u"server"_s), handler);
    untrusted = std::make_unique<LocalHttpServer>(certificates.makeServer(u"self"_s), handler);
    QVERIFY(http->isListening() && https->isListening() && untrusted->isListening());
}

// Chooses the answer by path alone, so http and https serve the same pages and a test picks a
// behaviour through its URL.
void TestQFileDownloader::handle(QTcpSocket* socket, const Request& request)
{
    const QByteArray modified = "Last-Modified: " + lastModifiedText + "\r\n";
    if (request.path == "/feed") {
        // Compares the text byte for byte, so a 304 also proves that the client sent the date in
        // exactly the form it was given.
        if (request.headers.value("if-modified-since") == lastModifiedText)
            respond(socket, "304 Not Modified", modified);
        else
            respond(socket, "200 OK", modified, feedBody);
    } else if (request.path == "/no-date") {
        respond(socket, "200 OK", {}, "plain");
    } else if (request.path == "/missing") {
        respond(socket, "404 Not Found", {}, "not here");
    } else if (request.path == "/broken") {
        respond(socket, "500 Internal Server Error", {}, "oops");
    } else if (request.path == "/redirect") {
        // The address is relative, so the client stays on the scheme and server it started with.
        // The next two branches change the scheme on purpose.
        respond(socket, "302 Found", "Location: /feed\r\n");
    } else if (request.path == "/to-https") {
        respond(socket, "301 Moved Permanently", "Location: " + https->url("https", "/feed") + "\r\n");
    } else if (request.path == "/to-http") {
        respond(socket, "302 Found", "Location: " + http->url("http", "/feed") + "\r\n");
    } else if (request.path == "/big") {
        // In pieces over some time, since Qt sends at most one progress signal per 100 ms.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(bigBodySize) + "\r\n\r\n");
        // The socket is the timer's parent, so if the client leaves and the socket is deleted, the
        // timer goes with it and does not write to a dead object.
        auto* timer = new QTimer(socket);
        // The count of sent bytes lives inside the lambda, which has to be mutable to change it
        // between ticks.
        QObject::connect(timer, &QTimer::timeout, socket, [socket, timer, sent = qint64(0)]() mutable {
            constexpr qint64 piece = 512 * 1024;
            socket->write(QByteArray(piece, 'z'));
            sent += piece;
            if (sent >= bigBodySize) {
                timer->stop();
                // Bytes still waiting are written before the connection closes, so the last piece
                // is not cut off.
                socket->disconnectFromHost();
            }
        });
        // 40 pieces at one per 10 ms take about 400 ms, long enough for more than one progress
        // signal.
        timer->start(10);
    } else if (request.path == "/stall-after-headers") {
        // Promises 100000 bytes, sends 11 and leaves the connection open, so the client keeps
        // waiting for the rest.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\nfirst bytes");
    } else if (request.path != "/stall") {
        respond(socket, "400 Bad Request", {});
    }
    // "/stall" gets no answer at all.
}

// The column "error" holds a QNetworkReply code, with 0 for success, and "dated" says whether a
// Last-Modified time is expected.
void TestQFileDownloader::bodyAndStatus_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<bool>("dated");

    QTest::addRow("body") << QByteArray("/feed") << 0 << 200 << feedBody << true;
    QTest::addRow("no Last-Modified") << QByteArray("/no-date") << 0 << 200 << QByteArray("plain") << false;
    // Status and body are those of the final answer, so the 302 in between does not show.
    QTest::addRow("redirect followed") << QByteArray("/redirect") << 0 << 200 << feedBody << true;
    // The server does send a body with the error, but getData() must stay empty so that an error
    // page is not taken for the feed.
    QTest::addRow("404") << QByteArray("/missing") << int(QNetworkReply::ContentNotFoundError) << 404 << QByteArray()
                         << false;
    QTest::addRow("500") << QByteArray("/broken") << int(QNetworkReply::InternalServerError) << 500 << QByteArray()
                         << false;
}

void TestQFileDownloader::bodyAndStatus()
{
    QFETCH(QByteArray, path);
    QFETCH(int, error);
    QFETCH(int, status);
    QFETCH(QByteArray, data);
    QFETCH(bool, dated);

    // Created without a parent, so the unique_ptr is the only owner.
    std::unique_ptr<QFileDownloader> downloader(
        QFileDownloader::create(QString::fromLatin1(https->url("https", path)), nullptr, u"Trimbo 3.0.4"_s));
    downloader->download();
    QCOMPARE(downloader->getError(), error);
    QCOMPARE(downloader->getHttpStatus(), status);
    QCOMPARE(downloader->getData(), data);
    // There is an error text exactly when there is an error code.
    QCOMPARE(downloader->getErrorString().isEmpty(), error == 0);
    QCOMPARE(downloader->getLastModified().isValid(), dated);
    if (dated)
        QCOMPARE(downloader->getLastModified(), QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC));
    QVERIFY(!downloader->isRunning());
}

// Asks twice with one downloader. The second call must also drop the body of the first, or the 304
// would seem to carry data.
void TestQFileDownloader::notModified()
{
    std::unique_ptr<QFileDownloader> downloader(
        QFileDownloader::create(QString::fromLatin1(https->url("https", "/feed")), nullptr, {}));
    downloader->download();
    QCOMPARE(downloader->getHttpStatus(), 200);

    // Asking again with the time the server gave.
    downloader->setIfModifiedSince(downloader->getLastModified());
    downloader->download();
    // An unchanged feed is no error. Callers tell it apart by the status.
    QCOMPARE(downloader->getError(), 0);
    QCOMPARE(downloader->getHttpStatus(), 304);
    QVERIFY(downloader->getData().isEmpty());
    // The 304 carries Last-Modified as well, so the time remains available for the next request.
    QCOMPARE(downloader->getLastModified(), QDateTime(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC));
}

void TestQFileDownloader::requestHeaders()
{
    // Earlier tests have used this server, and the count and positions below hold only for a fresh
    // record.
    https->requests.clear();
    std::unique_ptr<QFileDownloader> plain(
        QFileDownloader::create(QString::fromLatin1(https->url("https", "/feed")), nullptr, {}));
    plain->download();
    std::unique_ptr<QFileDownloader> named(
        QFileDownloader::create(QString::fromLatin1(https->url("https", "/feed")), nullptr, u"Trimbo 3.0.4/Linux"_s));
    named->setIfModifiedSince(QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5), Qt::UTC));
    named->download();
    QCOMPARE(https->requests.size(), 2);
    // Without setIfModifiedSince() the request must not be conditional, as a first download has no
    // copy to fall back on.
    QVERIFY(!https->requests[0].headers.contains("if-modified-since"));
    QCOMPARE(https->requests[1].headers.value("user-agent"), QByteArray("Trimbo 3.0.4/Linux"));
    QCOMPARE(https->requests[1].headers.value("if-modified-since"), QByteArray("Fri, 02 Jan 2026 03:04:05 GMT"));
}

// Without an address nothing is requested: there is no error, and the status is 0 since no HTTP
// answer came.
void TestQFileDownloader::emptyUrl()
{
    std::unique_ptr<QFileDownloader> downloader(QFileDownloader::create({}, nullptr, {}));
    downloader->download();
    QCOMPARE(downloader->getError(), 0);
    QVERIFY(downloader->getData().isEmpty());
    QCOMPARE(downloader->getHttpStatus(), 0);
}

// The column "plainStart" selects the http server for the first request. Encryption is required at
// the start and after each redirect.
void TestQFileDownloader::tls_data()
{
    QTest::addColumn<bool>("plainStart");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<int>("error");
    QTest::addColumn<QByteArray>("data");

    QTest::addRow("HTTPS body") << false << QByteArray("/feed") << 0 << feedBody;
    QTest::addRow("HTTPS to HTTPS redirect") << false << QByteArray("/redirect") << 0 << feedBody;
    // The start address is refused before anything is sent, so the redirect to https that waits
    // there is never seen.
    QTest::addRow("plain HTTP refused, even toward HTTPS") << true << QByteArray("/to-https")
                                                            << int(QNetworkReply::ProtocolUnknownError) << QByteArray();
    QTest::addRow("HTTPS to HTTP refused") << false << QByteArray("/to-http")
                                           << int(QNetworkReply::InsecureRedirectError) << QByteArray();
}

void TestQFileDownloader::tls()
{
    QFETCH(bool, plainStart);
    QFETCH(QByteArray, path);
    QFETCH(int, error);
    QFETCH(QByteArray, data);

    const QByteArray url = plainStart ? http->url("http", path) : https->url("https", path);
    // Cleared in each row, since a redirect from https would also land on this server.
    http->requests.clear();
    std::unique_ptr<QFileDownloader> downloader(QFileDownloader::create(QString::fromLatin1(url), nullptr, {}));
    downloader->download();
    QCOMPARE(downloader->getError(), error);
    QCOMPARE(downloader->getData(), data);
    QVERIFY2(downloader->getSslErrors().isEmpty(), qPrintable(downloader->getSslErrors()));
    if (error) {
        QVERIFY(!downloader->getErrorString().isEmpty());
        QVERIFY(http->requests.isEmpty()); // the plain address was never asked
    }
}

// The certificate is its own issuer and not among the trusted ones, so the handshake fails before
// a request could be answered. The reason has to appear in getSslErrors().
void TestQFileDownloader::selfSignedCertificate()
{
    std::unique_ptr<QFileDownloader> downloader(
        QFileDownloader::create(QString::fromLatin1(untrusted->url("https", "/feed")), nullptr, {}));
    downloader->download();
    QCOMPARE(downloader->getError(), int(QNetworkReply::SslHandshakeFailedError));
    QVERIFY2(downloader->getSslErrors().contains(u"self-signed"_s), qPrintable(downloader->getSslErrors()));
    QVERIFY(downloader->getData().isEmpty());
    QVERIFY(!downloader->getErrorString().isEmpty());
}

void TestQFileDownloader::stalledServer_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addRow("no answer") << QByteArray("/stall");
    // Part of the answer has arrived here, so the timeout must also cover a transfer that has
    // begun, and the bytes received are discarded.
    QTest::addRow("answer stops half way") << QByteArray("/stall-after-headers");
}

void TestQFileDownloader::stalledServer()
{
    QFETCH(QByteArray, path);
    std::unique_ptr<QFileDownloader> downloader(
        QFileDownloader::create(QString::fromLatin1(https->url("https", path)), nullptr, {}));
    // A limit of 300 ms keeps the test short, since the server never finishes either answer.
    downloader->setTransferTimeout(300);
    downloader->download();
    QCOMPARE(downloader->getError(), int(QNetworkReply::TimeoutError));
    QCOMPARE(Qt::Network::errorToSentence(QNetworkReply::NetworkError(downloader->getError()), 0),
             u"Could not reach the update server (no answer in time). Check the connection and try again."_s);
    QVERIFY2(downloader->getErrorString().contains(u"timed out"_s), qPrintable(downloader->getErrorString()));
    QVERIFY(downloader->getData().isEmpty());
    QVERIFY(!downloader->isRunning());
}

// Checks that the reported byte count never falls, that the total is the announced size each time
// and that the last signal reports the complete body.
void TestQFileDownloader::progressOfLargeBody()
{
    std::unique_ptr<QFileDownloader> downloader(
        QFileDownloader::create(QString::fromLatin1(https->url("https", "/big")), nullptr, {}));
    QSignalSpy progress(downloader.get(), &QFileDownloader::downloadProgress);
    downloader->download();
    QCOMPARE(downloader->getError(), 0);
    QCOMPARE(downloader->getData().size(), bigBodySize);
    // With a single signal the comparison of neighbours below would prove nothing.
    QVERIFY(progress.size() > 1);
    qint64 previous = 0;
    for (const auto& arguments : progress) {
        QVERIFY(arguments.at(0).toLongLong() >= previous);
        QCOMPARE(arguments.at(1).toLongLong(), bigBodySize);
        previous = arguments.at(0).toLongLong();
    }
    QCOMPARE(previous, bigBodySize);
}

void TestQFileDownloader::abortFromAnotherThread()
{
    // As the download dialog does it: the download runs on a worker, Cancel comes from this thread.
    const QString url = QString::fromLatin1(https->url("https", "/stall-after-headers"));
    https->requests.clear();
    // Hands the worker's downloader to this thread. It is null until the object exists and again
    // before the object is destroyed.
    std::atomic<QFileDownloader*> running{nullptr};
    // Starts at -1, which no finished download is expected to report, so an unset result cannot
    // pass for a real one.
    std::atomic<int> error{-1};
    std::unique_ptr<QThread> worker(QThread::create([&] {
        // Created inside the worker so that the object belongs to that thread and calls queued for
        // it are run there.
        std::unique_ptr<QFileDownloader> downloader(QFileDownloader::create(url, nullptr, {}));
        running = downloader.get();
        downloader->download();
        running = nullptr;
        error = downloader->getError();
    }));
    worker->start();
    // The server has answered in part and then waits: the download is under way.
    QTRY_VERIFY(!https->requests.isEmpty() && running.load() != nullptr);
    // A direct call would run abort() in this thread while the worker uses the object. The queued
    // one waits for the worker's event loop, so this also shows that download() keeps handling
    // events.
    QMetaObject::invokeMethod(running.load(), &QFileDownloader::abort, Qt::QueuedConnection);
    QTRY_VERIFY(worker->isFinished());
    QCOMPARE(error.load(), int(QNetworkReply::OperationCanceledError));
}

// HTTP allows three ways of writing a date, and the first three rows give the same moment in each.
// Whatever does not fit yields an invalid time.
void TestQFileDownloader::fromHttpDate_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QDateTime>("expected");

    const QDateTime date(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
    QTest::addRow("preferred form") << QByteArray("Sun, 06 Nov 1994 08:49:37 GMT") << date;
    // The year has two digits here, and 94 has to become 1994.
    QTest::addRow("older form") << QByteArray("Sunday, 06-Nov-94 08:49:37 GMT") << date;
    // This form fills a one-digit day with a second blank instead of a zero.
    QTest::addRow("asctime form") << QByteArray("Sun Nov  6 08:49:37 1994") << date;
    QTest::addRow("unknown month") << QByteArray("Sun, 06 Foo 1994 08:49:37 GMT") << QDateTime();
    QTest::addRow("month is case-sensitive") << QByteArray("Sun, 06 nov 1994 08:49:37 GMT") << QDateTime();
    QTest::addRow("no time") << QByteArray("Sun, 06 Nov 1994") << QDateTime();
    QTest::addRow("impossible day") << QByteArray("Sun, 31 Feb 1994 08:49:37 GMT") << QDateTime();
    QTest::addRow("impossible hour") << QByteArray("Sun, 06 Nov 1994 25:49:37 GMT") << QDateTime();
    QTest::addRow("empty") << QByteArray() << QDateTime();
    QTest::addRow("noise") << QByteArray("yesterday") << QDateTime();
}

void TestQFileDownloader::fromHttpDate()
{
    QFETCH(QByteArray, text);
    QFETCH(QDateTime, expected);
    const QDateTime parsed = QFileDownloader::fromHttpDate(text);
    QCOMPARE(parsed, expected);
    // Comparing two QDateTime values looks only at the moment, so the UTC form needs a check of
    // its own.
    if (expected.isValid())
        QCOMPARE(parsed.timeSpec(), Qt::UTC);
}

void TestQFileDownloader::toHttpDate()
{
    const QDateTime utc(QDate(1994, 11, 6), QTime(8, 49, 37), Qt::UTC);
    QCOMPARE(QFileDownloader::toHttpDate(utc), lastModifiedText);
    // Converting there and back must lose nothing, since the time from one answer is sent back in
    // the next request.
    QCOMPARE(QFileDownloader::fromHttpDate(QFileDownloader::toHttpDate(utc)), utc);
    // A time given with an offset is sent as the same moment in GMT.
    const QDateTime berlin(QDate(1994, 11, 6), QTime(9, 49, 37), Qt::OffsetFromUTC, 3600);
    QCOMPARE(QFileDownloader::toHttpDate(berlin), lastModifiedText);
}

// The codes are plain numbers, so values without an enumerator, such as -1, can be tested too.
// Those without a sentence of their own share the general one.
void TestQFileDownloader::errorToSentence_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<int>("httpStatus");
    QTest::addColumn<QString>("expected");

    const QString failed = u"The download from the update server failed. Try again later."_s;
    QTest::addRow("0") << 0 << 200 << QString();
    QTest::addRow("3") << 3 << 0
                       << u"Could not reach the update server (host not found). Check the connection and try again."_s;
    QTest::addRow("6") << 6 << 0
                       << u"Could not set up a secure connection to the update server. Its certificate is not "
                          u"trusted, or something between here and the server interferes."_s;
    // The status of 302 does not appear in this sentence. In these rows only the answer for 201
    // quotes it.
    QTest::addRow("11") << 11 << 302
                        << u"The update server redirected to an address that is not https, so nothing was "
                           u"downloaded."_s;
    QTest::addRow("12") << 12 << 0 << failed;
    QTest::addRow("99") << 99 << 0
                        << u"Could not reach the update server (no network). Check the connection and try again."_s;
    QTest::addRow("201") << 201 << 403 << u"The update server answered with an error (HTTP 403). Try again later."_s;
    QTest::addRow("399") << 399 << 0 << failed;
    QTest::addRow("499") << 499 << 0 << failed;
    QTest::addRow("-1") << -1 << 0 << failed;
}

void TestQFileDownloader::errorToSentence()
{
    QFETCH(int, code);
    QFETCH(int, httpStatus);
    QFETCH(QString, expected);
    QCOMPARE(Qt::Network::errorToSentence(QNetworkReply::NetworkError(code), httpStatus), expected);

    // Every failure, named by Qt or not, reads as a sentence, never as an enumerator's name.
    for (int value = -10; value < 1000; ++value) {
        // Only 0 gives an empty text. Each other value up to 999 must end with a full stop and
        // contain no "::", which would reveal an enumerator's name.
        const QString sentence = Qt::Network::errorToSentence(QNetworkReply::NetworkError(value), 0);
        QVERIFY2(value == 0 ? sentence.isEmpty() : sentence.endsWith(u'.') && !sentence.contains(u"::"_s),
                 qPrintable(QString::number(value)));
    }
}

// Provides the QCoreApplication that Qt's network classes need for their events, without a GUI.
QTEST_GUILESS_MAIN(TestQFileDownloader)

#include "tst_qfiledownloader.moc"
