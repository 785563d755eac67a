/*
 * Tests the update checker end to end: real HTTPS requests go to a server in the same process,
 * while the clock is a field the tests move by hand and modal windows are answered from a polling
 * timer. Settings and the fields the server reads are shared by the tests, so init() and cleanup()
 * put them back around each one, and a test must set them before it starts a check. Feed and
 * signature are built afresh for each request from those fields. The install at shutdown cannot be
 * watched from inside, so that test starts this same executable again as a child, and main() picks
 * the role from the arguments.
 */
#include "core/UpdateChecker/QUpdateChecker.h"

#include "app/TrimboApp.h"
#include "core/AppLocale.h"
#include "core/AppSettings.h"
#include "core/QApplicationEx.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/QUpdatesDialog.h"
#include "core/UpdateChecker/UpdateInstaller.h"

#include "CompressionFixture.h"
#include "LocalHttpServer.h"
#include "TestHome.h"
#include "TestTls.h"
#include "UpdateFixture.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTcpSocket>
#include <QTest>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <atomic>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Sent with a feed and compared byte for byte with If-Modified-Since, so a client gets a 304 only
// by returning exactly this text.
const QByteArray lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
// An int is wide enough for the timer intervals compared here: 24 * hourMs is 86,400,000.
constexpr int hourMs = 3600 * 1000;

// The numbered places are filled by argument position, not by order in the text: %1 is the newest
// version, %2 the generation time, %3 a digest of 64 letters. With newest "3.0.4", the version the
// tests run as, the feed holds nothing newer.
QByteArray feed(const QString& newest, const QDateTime& generated)
{
    return u"<?xml version='1.0'?><updates generated='%2'><download linux_xz='https://127.0.0.1/u.tar.xz' "
           "linux_xz_sha256='%3' linux_xz_size='10'/><history>"
           "<version name='%1' date='1.2.2026'><item type='new'><html lang='en'>Faster</html></item></version>"
           "<version name='3.0.4' date='1.1.2026'/></history></updates>"_s.arg(newest, generated.toString(Qt::ISODate),
                                                                                 QString(64, u'a'))
        .toUtf8();
}

/// Answers every modal window that opens, through the handler, until destroyed.
class ModalAnswerer
{
public:
    // A modal window blocks its caller but runs an event loop, and that loop delivers this timer,
    // so the handler is called from inside the window's own loop. The object must therefore exist
    // before the call that opens the window.
    explicit ModalAnswerer(std::function<void(QWidget*)> handler)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, handler] {
            if (auto* modal = QApplication::activeModalWidget()) {
                timer.stop(); // the handler may open a nested loop
                handler(modal);
                // Polling goes on after the handler, so a window the handler leaves open is handed
                // to it again 20 ms later.
                timer.start();
            }
        });
        timer.start(20);
    }

private:
    QTimer timer;
};

/// Records that the application asked it to install; says what kind of installation it is.
class RecordingInstaller : public UpdateInstaller
{
public:
    explicit RecordingInstaller(QString marker = {})
        : marker(std::move(marker))
    {
    }
    // The parent process reads this file afterwards. Its content tells not only that the install
    // ran but also what isTemporaryInstall() said at that moment; a missing file means it did not
    // run.
    bool install() override
    {
        QFile file(marker);
        return file.open(QIODevice::WriteOnly) && file.write(isTemporaryInstall() ? "tmp" : "installed") > 0;
    }
    bool canReplaceInstallation() const override { return bundle; }
    bool isPackagedInstallation() const override { return packaged; }

    // The overrides read these fields at each call, so a test can change the kind of installation
    // after construction.
    bool bundle = true;
    bool packaged = false;

private:
    QString marker;
};

// A process of its own: "Install and Relaunch" quits it, and the install has
// to happen in the application object's teardown, after the event loop.
int runTeardownChild(int argc, char** argv)
{
    // main() has checked that argc is above 3, so both arguments exist.
    const QByteArray mode = argv[2];
    const QString marker = QString::fromLocal8Bit(argv[3]);
    // Like the real one it lives to the process's end, so it removes nothing when it goes.
    auto* installer = new RecordingInstaller(marker);
    QUpdateChecker::m_pUpdateInstaller = installer;
    // Destroyed when the function returns, after exec() has ended and after the window, which is
    // declared later. That teardown is where the install is expected.
    TrimboApp app(argc, argv, TrimboApp::Mode::Window);
    QMainWindow window;
    auto* checker = app.createUpdateChecker(&window);
    if (mode != "no-source")
        installer->setInstallSource(u"/new/Trimbo.trimbo"_s);
    // The folder is made beside the marker, inside the parent's temporary directory, where the
    // parent looks for leftover "download-*" entries. This mode never calls quitAndUpdate(), so
    // although a source is set, no marker is expected.
    if (mode == "not-installed") // the dialog ended by the quit, not by its buttons
        installer->setDownloadFolder(
            std::make_unique<QTemporaryDir>(QFileInfo(marker).absolutePath() + u"/download-XXXXXX"_s));
    else
        QTimer::singleShot(0, checker, &QUpdateChecker::quitAndUpdate);
    QTimer::singleShot(500, &app, &QCoreApplication::quit); // when nothing was pending
    return app.exec();
}

/// A TLS server on a thread of its own, so that it goes on sending while the
/// test's thread waits: any feed at once, its signature a byte at a time.
class TricklingServer
{
public:
    static constexpr int signatureBytes = 1000; // within the signature's limit; 100 s at this pace

    TricklingServer(const TestTls& tls, const QByteArray& feedBody)
    {
        // Work invoked on the context runs in the thread it lives in. The server is created
        // through it, so its sockets and timers belong to that thread and keep running while the
        // test's thread is blocked.
        context.moveToThread(&thread);
        thread.start();
        // The blocking call returns only when the server exists, which makes it sound to capture
        // the constructor's arguments by reference here. The request handler lives longer, so it
        // takes its own copy of the feed.
        QMetaObject::invokeMethod(&context, [&] {
            server = std::make_unique<LocalHttpServer>(tls.makeServer(), [this, feedBody](QTcpSocket* socket,
                                                                                          const Request& request) {
                if (request.path.endsWith(".sig"))
                    trickle(socket);
                else
                    respond(socket, "200 OK", {}, feedBody);
            });
        }, Qt::BlockingQueuedConnection);
    }
    ~TricklingServer()
    {
        // The server has to go in the thread that owns its sockets, while that thread still has an
        // event loop. Only then is the thread stopped and waited for, since a QThread must not be
        // destroyed while running.
        QMetaObject::invokeMethod(&context, [this] { server.reset(); }, Qt::BlockingQueuedConnection);
        thread.quit();
        thread.wait();
    }
    QByteArray url(const QByteArray& path) const { return server->url("https", path); }

    // Written in the server's thread and read in the test's, hence atomic. The count is never set
    // back, so one object is good for one signature request.
    std::atomic<int> sent = 0;
    std::atomic<bool> closedBeforeTheEnd = false;

private:
    void trickle(QTcpSocket* socket)
    {
        // The header promises all 1000 bytes at once, so the client has to keep waiting for the
        // rest while they arrive ten a second.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(signatureBytes) + "\r\n\r\n");
        // A child of the socket, so it cannot fire after the socket is gone.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [this, socket, timer] {
            socket->write("A");
            if (++sent == signatureBytes) {
                timer->stop();
                socket->disconnectFromHost();
            }
        });
        // Runs for either side's close. After the full signature sent is 1000 and the flag stays
        // false; a client that hangs up after, say, 2 bytes sets it to true.
        QObject::connect(socket, &QTcpSocket::disconnected, socket,
                         [this] { closedBeforeTheEnd = sent < signatureBytes; });
        timer->start(100);
    }

    QThread thread;
    QObject context;
    std::unique_ptr<LocalHttpServer> server;
};

// What one modal window showed, copied out because the window is closed before the test compares
// it. For the update dialog the informative text stays empty.
struct Shown
{
    QString kind; // "box" or "update"
    QString text;
    QString informative;
};

} // namespace

// Qt Test runs the private slots in the order declared, with init() and cleanup() around each test
// and around each row of a _data function.
class TestQUpdateChecker : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void firstCheckAfterDelay();
    void storedNextCheckComesFirst();
    void automaticChecksOff();
    void forcedCheckForgetsSkipAndSchedule();
    void skippedVersionIsNotOffered();
    void remindLaterIsStored();
    void notModifiedUsesCachedFeed();
    void failedAutomaticCheckShowsNothing();
    void forcedCheckOutcomes_data();
    void forcedCheckOutcomes();
    void stopDuringStalledCheck();
    void stopWhileSignatureTrickles();
    void feedMustBeSignedAndFresh_data();
    void feedMustBeSignedAndFresh();
    void refusedFeedIsNotCached();
    void onlyHttps_data();
    void onlyHttps();
    void boxesShowPlainText();
    void noContactBeforeConsent_data();
    void noContactBeforeConsent();
    void installRunsAtTeardown_data();
    void installRunsAtTeardown();

private:
    void makeChecker(const QByteArray& path);
    // The settings belong to the application object, so values written by one test are still there
    // in the next unless they are reset.
    AppSettings* settings() const { return qobject_cast<QApplicationEx*>(qApp)->settings(); }

    void serveFeed(QTcpSocket* socket, const Request& request);

    // Declared before the servers and so destroyed after them: answering a signature request works
    // in this directory.
    TestHome home;
    TestTls tls;
    UpdateFixture::SigningKey maker;
    // Makes signatures that are well formed but come from a key the checker was not given.
    UpdateFixture::SigningKey other;
    QDateTime feedGenerated;
    bool signWithOther = false;
    std::unique_ptr<LocalHttpServer> server;
    std::unique_ptr<LocalHttpServer> plainServer;
    // The checker is given a pointer to this window. Being declared first, the window is destroyed
    // last, the same order cleanup() follows.
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<QUpdateChecker> checker;
    QDateTime fakeNow;
    QByteArray newestInFeed;
};

void TestQUpdateChecker::initTestCase()
{
    QVERIFY(home.isValid());
    // Keeps a proxy configured on the machine from coming between the checker and the local
    // servers.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QVERIFY(tls.create(home.makeDir(u"tls"_s)));
    tls.trustInThisProcess();
    QVERIFY(UpdateFixture::makeSigningKey(home.makeDir(u"keys"_s), u"maker"_s, maker));
    QVERIFY(UpdateFixture::makeSigningKey(home.path() + u"/keys"_s, u"other"_s, other));
    const auto handler = [this](QTcpSocket* socket, const Request& request) { serveFeed(socket, request); };
    server = std::make_unique<LocalHttpServer>(tls.makeServer(), handler);
    // The plain server shares the handler, so it would answer /feed with a complete feed. If it
    // receives no request, that is the checker's doing and not for want of an answer.
    plainServer = std::make_unique<LocalHttpServer>(std::make_unique<QTcpServer>(), handler);
    QVERIFY(server->isListening() && plainServer->isListening());
    // The checker declares its settings keys; the tests set them before each checker is made.
    const QUpdateChecker declaring({}, u"Trimbo"_s, u"3.0.4"_s, settings(), nullptr, nullptr, nullptr);
}

// The order of the branches matters: /unsigned.sig must come before the general .sig case, and
// both before the If-Modified-Since case, or a signature could be answered with a 304.
void TestQUpdateChecker::serveFeed(QTcpSocket* socket, const Request& request)
{
    // The signature covers this XML before compression, and the feed and its signature come in two
    // requests. Changing newestInFeed or feedGenerated between them would make a good signature
    // fail.
    const QByteArray xml = feed(QString::fromLatin1(newestInFeed), feedGenerated);
    if (request.path == "/stall") {
        return; // never answers
    } else if (request.path == "/broken") {
        respond(socket, "500 <b>Broken</b>", {}, "oops");
    } else if (request.path == "/huge") {
        // One byte over the limit, the smallest body that has to be refused.
        respond(socket, "200 OK", {}, QByteArray(QUpdateChecker::maxFeedSize + 1, 'x'));
    } else if (request.path == "/plain") {
        respond(socket, "200 OK", {}, "<updates/>");
    } else if (request.path == "/to-http") {
        respond(socket, "302 Found", "Location: " + plainServer->url("http", "/feed") + "\r\n");
    } else if (request.path == "/unsigned.sig") {
        respond(socket, "404 Not Found", {});
    } else if (request.path.endsWith(".sig")) {
        respond(socket, "200 OK", {}, UpdateFixture::signData(signWithOther ? other : maker, xml, home.path()));
    } else if (request.headers.value("if-modified-since") == lastModified) {
        respond(socket, "304 Not Modified", "Last-Modified: " + lastModified + "\r\n");
    } else {
        respond(socket, "200 OK", "Last-Modified: " + lastModified + "\r\n", CompressionFixture::gzip(xml));
    }
}

void TestQUpdateChecker::init()
{
    // A whole second, because the feed writes its time in ISO format without milliseconds. The
    // time read back from a feed then equals feedGenerated exactly.
    fakeNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0));
    feedGenerated = fakeNow.toUTC().addDays(-1);
    signWithOther = false;
    newestInFeed = "9.9.9";
    // The setting has three values: 1 for automatic checks, 0 for none, -1 for a user not yet
    // asked.
    settings()->setInt(u"UpdateChecker_Auto"_s, 1);
    // An accepted feed leaves its date here. Kept between tests, it could have the 61-day-old feed
    // refused as older than an accepted one instead of as out of date.
    settings()->setDateTime(u"UpdateChecker_FeedGenerated"_s, QDateTime());
    window = std::make_unique<QMainWindow>();
    // Tests compare the length of this log and index into it, so it has to start empty.
    server->requests.clear();
}

void TestQUpdateChecker::cleanup()
{
    // The checker goes first: it was given the window, and once gone it can no longer write to the
    // settings cleared below.
    checker.reset();
    window.reset();
    settings()->setDateTime(u"UpdateChecker_NextCheck"_s, QDateTime());
    settings()->setString(u"UpdateChecker_SkipVersion"_s, QString());
}

// Called a second time in a test, it acts as a restart of the program: the old checker and what it
// held in memory go, the settings stay.
void TestQUpdateChecker::makeChecker(const QByteArray& path)
{
    auto* app = qobject_cast<QApplicationEx*>(qApp);
    checker = std::make_unique<QUpdateChecker>(QString::fromLatin1(server->url("https", path)), u"Trimbo"_s,
                                               u"3.0.4"_s, app->settings(), app->locale(), nullptr, window.get());
    // Reads the field at each call, so moving fakeNow moves time for a checker that already
    // exists.
    checker->setClock([this] { return fakeNow; });
    checker->setPublicKey(maker.rawPublicKey);
    // As the main window sets it up.
    checker->disableAutoShowDialog(true);
    checker->disableAutoShowMessage(true);
    // Gives the 1000 ms interval the tests expect from a first check, unless a stored time comes
    // first.
    checker->m_nFirstCheckDelaySec = 1;
}

void TestQUpdateChecker::firstCheckAfterDelay()
{
    QTest::failOnWarning(QRegularExpression(u"."_s)); // a check prints nothing
    newestInFeed = "3.0.4";
    makeChecker("/feed");
    // A spy records only what is emitted after it is made, so it has to exist before the check
    // starts.
    QSignalSpy none(checker.get(), &QUpdateChecker::updateNotAvailable);
    checker->checkForUpdate(false, 24);
    QVERIFY(checker->getTimer()->isActive());
    QCOMPARE(checker->getTimer()->interval(), 1000);
    QVERIFY(server->requests.isEmpty());

    QVERIFY(none.wait(5000));
    // The argument is the reason: 0 means nothing new, 1 a failed download, 4 a bad signature.
    QCOMPARE(none.first().at(0).toInt(), 0);
    QCOMPARE(server->requests.size(), 2); // the feed and its signature
    // Exact equality works because the fake clock stands still while the real second of delay
    // passes.
    QCOMPARE(settings()->getDateTime(u"UpdateChecker_NextCheck"_s), fakeNow.addSecs(24 * 3600));
    // Polled, since the signal may arrive before the timer is armed again.
    QTRY_VERIFY(checker->getTimer()->isActive());
    QCOMPARE(checker->getTimer()->interval(), 24 * hourMs);

    // A second scheduling of the run starts no check before the stored time.
    checker->checkForUpdate(false, 24);
    QCOMPARE(checker->getTimer()->interval(), 24 * hourMs);
    fakeNow = fakeNow.addSecs(20 * 3600);
    checker->checkForUpdate(false, 24);
    // Stored 24 hours after the first check and now 20 hours later, so 4 hours remain. The
    // interval comes from the stored time, not from a fresh 24 hours.
    QCOMPARE(checker->getTimer()->interval(), 4 * hourMs);
}

void TestQUpdateChecker::storedNextCheckComesFirst()
{
    settings()->setDateTime(u"UpdateChecker_NextCheck"_s, fakeNow.addSecs(5 * 3600));
    makeChecker("/feed");
    checker->checkForUpdate(false, 24);
    QVERIFY(checker->getTimer()->isActive());
    // The stored time is 5 hours ahead and wins over the 1 second delay and the 24 hour interval.
    QCOMPARE(checker->getTimer()->interval(), 5 * hourMs);

    // A time already passed is forgotten.
    cleanup();
    // Called by hand so that the second half starts as a test of its own would.
    init();
    settings()->setDateTime(u"UpdateChecker_NextCheck"_s, fakeNow.addSecs(-60));
    makeChecker("/feed");
    checker->checkForUpdate(false, 24);
    QCOMPARE(checker->getTimer()->interval(), 1000);
    QVERIFY(!settings()->getDateTime(u"UpdateChecker_NextCheck"_s).isValid());
}

void TestQUpdateChecker::automaticChecksOff()
{
    settings()->setInt(u"UpdateChecker_Auto"_s, 0);
    makeChecker("/feed");
    QVERIFY(!checker->isCheckOnStartup());
    checker->checkForUpdate(false, 24);
    QVERIFY(!checker->getTimer()->isActive());

    // "Check for updates..." still runs, after the first-call delay.
    makeChecker("/feed");
    checker->disableAutoShowDialog(false);
    checker->disableAutoShowMessage(false);
    checker->checkForUpdate(true, 0);
    QVERIFY(checker->getTimer()->isActive());
    // Only the arming is checked. The test ends before the second is over, and cleanup() destroys
    // the checker, so no window opens.
    QCOMPARE(checker->getTimer()->interval(), 1000);
}

void TestQUpdateChecker::forcedCheckForgetsSkipAndSchedule()
{
    settings()->setDateTime(u"UpdateChecker_NextCheck"_s, fakeNow.addSecs(5 * 3600));
    settings()->setString(u"UpdateChecker_SkipVersion"_s, u"9.9.9"_s);
    makeChecker("/feed");
    QSignalSpy available(checker.get(), &QUpdateChecker::updateAvailable);
    checker->checkForUpdate(true, 0);
    // Checked before waiting: the call itself clears both settings, not the answer that comes
    // later. Version 9.9.9 is then offered although it had been skipped.
    QVERIFY(!settings()->getDateTime(u"UpdateChecker_NextCheck"_s).isValid());
    QVERIFY(settings()->getString(u"UpdateChecker_SkipVersion"_s).isEmpty());
    QCOMPARE(checker->getTimer()->interval(), 1000);
    QVERIFY(available.wait(5000));
    QCOMPARE(available.first().at(0).toString(), u"9.9.9"_s);
}

void TestQUpdateChecker::skippedVersionIsNotOffered()
{
    makeChecker("/feed");
    QSignalSpy offered(checker.get(), &QUpdateChecker::updateAvailable);
    checker->checkForUpdate(false, 24);
    QVERIFY(offered.wait(5000));
    // Comes after the wait because skipping needs a version already found; here that is 9.9.9.
    checker->skipCurrentVersion();
    QCOMPARE(settings()->getString(u"UpdateChecker_SkipVersion"_s), u"9.9.9"_s);
    // Skipping stores no time, so the next run checks after its usual first delay, which the
    // second half of the test relies on.
    QVERIFY(!settings()->getDateTime(u"UpdateChecker_NextCheck"_s).isValid());
    QCOMPARE(checker->getTimer()->interval(), 24 * hourMs);

    // The next run's automatic check reports nothing new and shows nothing.
    makeChecker("/feed");
    QSignalSpy available(checker.get(), &QUpdateChecker::updateAvailable);
    QSignalSpy none(checker.get(), &QUpdateChecker::updateNotAvailable);
    checker->checkForUpdate(false, 24);
    QVERIFY(none.wait(5000));
    QVERIFY(available.isEmpty());
    QCOMPARE(none.first().at(0).toInt(), 0);
    QVERIFY(!QApplication::activeModalWidget());
}

void TestQUpdateChecker::remindLaterIsStored()
{
    settings()->setInt(u"UpdateChecker_Auto"_s, 0);
    makeChecker("/feed");
    checker->checkForUpdate(true, 0); // a forced check keeps the interval: none yet
    // Automatic checks are off, so this starts none, but it leaves the 24 hours that remindLater()
    // uses next.
    checker->checkForUpdate(false, 24);
    checker->remindLater();
    QCOMPARE(settings()->getDateTime(u"UpdateChecker_NextCheck"_s), fakeNow.addSecs(24 * 3600));
    // Re-armed even with automatic checks off: the user asked to be reminded.
    QVERIFY(checker->getTimer()->isActive());
    QCOMPARE(checker->getTimer()->interval(), 24 * hourMs);
}

void TestQUpdateChecker::notModifiedUsesCachedFeed()
{
    makeChecker("/feed");
    QSignalSpy available(checker.get(), &QUpdateChecker::updateAvailable);
    checker->checkForUpdateWithDelayInMS(0);
    QVERIFY(available.wait(5000));
    checker->checkForUpdateWithDelayInMS(0);
    // Waits for a second emission; the spy keeps the first one, so the newest result is read with
    // last().
    QVERIFY(available.wait(5000));
    // The feed, its signature, then the feed again, unchanged: the cached one is verified again.
    QCOMPARE(server->requests.size(), 3);
    QVERIFY(!server->requests[0].headers.contains("if-modified-since"));
    QCOMPARE(server->requests[2].headers.value("if-modified-since"), lastModified);
    QCOMPARE(available.last().at(0).toString(), u"9.9.9"_s);
    QCOMPARE(checker->getUpdate()->getLatestVersion(), u"9.9.9"_s);
}

void TestQUpdateChecker::failedAutomaticCheckShowsNothing()
{
    makeChecker("/broken");
    QSignalSpy none(checker.get(), &QUpdateChecker::updateNotAvailable);
    checker->checkForUpdate(false, 24);
    QVERIFY(none.wait(5000));
    QCOMPARE(none.first().at(0).toInt(), 1);
    // Gives a window that should not open the time to do so before its absence is checked.
    QTest::qWait(100);
    QVERIFY(!QApplication::activeModalWidget());
    // A failed check also moves the next one a full interval on, so a broken server is not asked
    // again at once.
    QCOMPARE(settings()->getDateTime(u"UpdateChecker_NextCheck"_s), fakeNow.addSecs(24 * 3600));
}

void TestQUpdateChecker::forcedCheckOutcomes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("newest");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");

    QTest::addRow("update") << QByteArray("/feed") << QByteArray("9.9.9") << u"update"_s
                            << u"A new version of Trimbo is available!"_s << QString();
    QTest::addRow("up to date") << QByteArray("/feed") << QByteArray("3.0.4") << u"box"_s << u"You're up to date!"_s
                                << u"Trimbo 3.0.4 is currently the newest version available."_s;
    QTest::addRow("download failed")
        << QByteArray("/broken") << QByteArray("9.9.9") << u"box"_s
        << u"An error occurred while downloading the update. Please try again later."_s
        << u"The update server answered with an error (HTTP 500). Try again later."_s;
    QTest::addRow("feed larger than any feed")
        << QByteArray("/huge") << QByteArray("9.9.9") << u"box"_s
        << u"An error occurred while downloading the update. Please try again later."_s << QString();
    // The parsing error is expected, not the signature one, even though /plain.sig signs a
    // different text: unpacking fails before the signature counts.
    QTest::addRow("feed not gzip") << QByteArray("/plain") << QByteArray("9.9.9") << u"box"_s
                                   << u"An error occurred while parsing the update feed."_s << QString();
}

void TestQUpdateChecker::forcedCheckOutcomes()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, newest);
    QFETCH(QString, kind);
    QFETCH(QString, text);
    QFETCH(QString, informative);

    newestInFeed = newest;
    makeChecker(path);
    window->show();
    QList<Shown> shown;
    // Set in the handler and verified later, because a QVERIFY inside the lambda would leave only
    // the lambda.
    bool ignoredWhileOpen = false;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown.append({u"box"_s, box->text(), box->informativeText()});
            box->close();
        } else if (auto* dialog = qobject_cast<QUpdatesDialog*>(modal)) {
            shown.append({u"update"_s, dialog->findChild<QLabel*>(u"titleLabel"_s)->text(), {}});
            // A second "Check for updates..." meanwhile does nothing.
            const int requests = server->requests.size();
            checker->checkForUpdate(true, 0);
            ignoredWhileOpen = !checker->getTimer()->isActive() && server->requests.size() == requests;
            dialog->close(); // the window button: remind later
        }
    });
    // "Check for updates..."
    checker->disableAutoShowDialog(false);
    checker->disableAutoShowMessage(false);
    checker->checkForUpdate(true, 0);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
    QCOMPARE(shown.first().kind, kind);
    QCOMPARE(shown.first().text, text);
    // Compared by its beginning, so a row with an empty text accepts whatever is shown.
    QVERIFY2(shown.first().informative.startsWith(informative), qPrintable(shown.first().informative));
    if (kind == "update"_L1) {
        QVERIFY(ignoredWhileOpen);
        QTRY_VERIFY(!checker->getCurrentDialog());
        QCOMPARE(settings()->getDateTime(u"UpdateChecker_NextCheck"_s), fakeNow); // interval 0: now
    }
    // A window still open here would be met by later tests that require none.
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void TestQUpdateChecker::stopDuringStalledCheck()
{
    // Quitting while the feed server hangs: the check is given up, not waited out.
    makeChecker("/stall");
    QSignalSpy available(checker.get(), &QUpdateChecker::updateAvailable);
    QSignalSpy none(checker.get(), &QUpdateChecker::updateNotAvailable);
    checker->checkForUpdateWithDelayInMS(0);
    // Stopping only after the request has arrived makes sure a transfer is under way to be given
    // up.
    QTRY_COMPARE(server->requests.size(), 1);
    QElapsedTimer clock;
    clock.start();
    checker->stopAndWaitForFinished();
    QVERIFY2(clock.elapsed() < 30000, "waited for the feed's transfer time-out");
    // Lets signals still queued be delivered, so that the empty spies mean something.
    QTest::qWait(50);
    QVERIFY(available.isEmpty() && none.isEmpty());
}

void TestQUpdateChecker::stopWhileSignatureTrickles()
{
    // Every byte restarts the stall time-out: only an abort ends the wait.
    TricklingServer trickling(tls, CompressionFixture::gzip(feed(u"9.9.9"_s, feedGenerated)));
    makeChecker("/feed");
    checker->setFeedUrl(QString::fromLatin1(trickling.url("/feed")));
    QSignalSpy available(checker.get(), &QUpdateChecker::updateAvailable);
    QSignalSpy none(checker.get(), &QUpdateChecker::updateNotAvailable);
    checker->checkForUpdateWithDelayInMS(0);
    // By now the whole feed has arrived and the signature is on its way, so the stop falls into
    // the second transfer.
    QTRY_VERIFY(trickling.sent >= 2);
    checker->stopAndWaitForFinished();
    QTRY_VERIFY2(trickling.closedBeforeTheEnd, "the signature was waited for to its end");
    QTest::qWait(50);
    QVERIFY(available.isEmpty() && none.isEmpty());
}

// The marker column is the expected file content. install() writes a non-empty word, so an empty
// value stands for an install that did not run.
void TestQUpdateChecker::installRunsAtTeardown_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("marker");
    QTest::addRow("downloaded update") << u"with-source"_s << QByteArray("installed");
    QTest::addRow("nothing downloaded") << u"no-source"_s << QByteArray();
    QTest::addRow("downloaded, not installed") << u"not-installed"_s << QByteArray();
}

void TestQUpdateChecker::installRunsAtTeardown()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, marker);
    const QTemporaryDir folder;
    const QString markerPath = folder.filePath(u"marker"_s);
    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    // The child runs the real application class, so its home and settings directories are pointed
    // into the temporary folder, away from those of the user running the tests.
    for (const auto& name : {u"HOME"_s, u"XDG_CONFIG_HOME"_s, u"XDG_DATA_HOME"_s, u"XDG_RUNTIME_DIR"_s,
                             u"XDG_CACHE_HOME"_s})
        environment.insert(name, folder.path());
    child.setProcessEnvironment(environment);
    child.start(QCoreApplication::applicationFilePath(), {u"--teardown-child"_s, mode, markerPath});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    // Expecting "installed" also rules out "tmp", so the install must not have counted as
    // temporary when it ran.
    QCOMPARE(readFile(markerPath), marker);
    // Nothing downloaded stays behind.
    QCOMPARE(QDir(folder.path()).entryList({u"download-*"_s}, QDir::AllEntries | QDir::Hidden), QStringList());
}

void TestQUpdateChecker::feedMustBeSignedAndFresh_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("otherKey");
    QTest::addColumn<int>("generatedDaysAgo");
    QTest::addColumn<int>("acceptedDaysAgo"); // -1: none accepted before
    QTest::addColumn<int>("reason");
    QTest::addColumn<QString>("informative");

    // Made 1 day ago while the last accepted one is 3 days old, so this feed is 2 days newer and
    // passes.
    QTest::addRow("signed and fresh") << QByteArray("/feed") << false << 1 << 3 << 0 << QString();
    QTest::addRow("unsigned") << QByteArray("/unsigned") << false << 1 << -1 << 4
                              << u"The update information is not signed correctly."_s;
    QTest::addRow("signed by another key") << QByteArray("/feed") << true << 1 << -1 << 4
                                           << u"The update information is not signed correctly."_s;
    // Made 5 days ago, 3 days before the one already accepted: correctly signed, yet refused.
    QTest::addRow("replayed: older than one accepted") << QByteArray("/feed") << false << 5 << 2 << 5
                                                       << u"The update information is older"_s;
    QTest::addRow("61 days old") << QByteArray("/feed") << false << 61 << -1 << 6
                                 << u"The update information is out of date."_s;
}

void TestQUpdateChecker::feedMustBeSignedAndFresh()
{
    QFETCH(QByteArray, path);
    QFETCH(bool, otherKey);
    QFETCH(int, generatedDaysAgo);
    QFETCH(int, acceptedDaysAgo);
    QFETCH(int, reason);
    QFETCH(QString, informative);

    signWithOther = otherKey;
    feedGenerated = fakeNow.toUTC().addDays(-generatedDaysAgo);
    if (acceptedDaysAgo >= 0)
        settings()->setDateTime(u"UpdateChecker_FeedGenerated"_s, fakeNow.toUTC().addDays(-acceptedDaysAgo));
    makeChecker(path);
    window->show();
    QList<Shown> shown;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown.append({u"box"_s, box->text(), box->informativeText()});
        else
            shown.append({u"update"_s, {}, {}});
        modal->close();
    });
    checker->disableAutoShowDialog(false);
    checker->disableAutoShowMessage(false);
    checker->checkForUpdate(true, 0);
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
    // Only zero is told apart here; the refusals are distinguished by the beginning of their
    // informative text.
    if (reason == 0) {
        QCOMPARE(shown.first().kind, u"update"_s);
        // The newest accepted feed is remembered, so an older one is refused from now on.
        QTRY_COMPARE(settings()->getDateTime(u"UpdateChecker_FeedGenerated"_s), feedGenerated);
        return;
    }
    QCOMPARE(shown.first().kind, u"box"_s);
    QVERIFY2(shown.first().informative.startsWith(informative), qPrintable(shown.first().informative));
    // A refused feed must leave nothing behind: neither an offered version nor content that counts
    // as verified.
    QVERIFY(!checker->getUpdate()->isAvailable());
    QVERIFY(checker->getVerifiedFeed().isEmpty());
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void TestQUpdateChecker::refusedFeedIsNotCached()
{
    signWithOther = true;
    makeChecker("/feed");
    QSignalSpy none(checker.get(), &QUpdateChecker::updateNotAvailable);
    checker->checkForUpdateWithDelayInMS(0);
    QVERIFY(none.wait(5000));
    QCOMPARE(none.first().at(0).toInt(), 4);
    // Only the signature changes; the feed and its Last-Modified stay the same. Had the refused
    // feed's date been kept, the third request would have been conditional and answered with a
    // 304.
    signWithOther = false;
    QSignalSpy available(checker.get(), &QUpdateChecker::updateAvailable);
    checker->checkForUpdateWithDelayInMS(0);
    QVERIFY(available.wait(5000));
    // Asked whole again, not "if modified since" the refused one.
    QCOMPARE(server->requests.size(), 4);
    QVERIFY(!server->requests[2].headers.contains("if-modified-since"));
}

void TestQUpdateChecker::onlyHttps_data()
{
    QTest::addColumn<bool>("plain");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QString>("informative");
    QTest::addRow("http address") << true << QByteArray("/feed")
                                  << u"The update address is not an https address, so nothing was downloaded."_s;
    QTest::addRow("https to http redirect")
        << false << QByteArray("/to-http")
        << u"The update server redirected to an address that is not https, so nothing was downloaded."_s;
}

void TestQUpdateChecker::onlyHttps()
{
    QFETCH(bool, plain);
    QFETCH(QByteArray, path);
    QFETCH(QString, informative);
    makeChecker(path);
    if (plain)
        checker->setFeedUrl(plainServer->httpUrl(path));
    // init() clears only the log of the HTTPS server, so this one is emptied here before it is
    // required to stay empty.
    plainServer->requests.clear();
    window->show();
    QString shown;
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal))
            shown = box->informativeText();
        modal->close();
    });
    checker->disableAutoShowDialog(false);
    checker->disableAutoShowMessage(false);
    checker->checkForUpdate(true, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!shown.isEmpty(), 10000);
    QCOMPARE(shown, informative);
    QVERIFY(plainServer->requests.isEmpty()); // nothing ever went out in the clear
}

void TestQUpdateChecker::boxesShowPlainText()
{
    makeChecker("/feed");
    window->show();
    // By default a message box guesses the format and would render these tags. The "&amp;" added
    // to the second text would turn into "&" if it were read as HTML.
    const QString markup = u"<img src='x'><font color=red size=7>Enter your password</font> <a href='file:/'>x</a>"_s;
    QString text, informative;
    bool plainOnly = false;
    ModalAnswerer answerer([&](QWidget* modal) {
        auto* box = qobject_cast<QMessageBox*>(modal);
        QVERIFY(box);
        const auto labels = box->findChildren<QLabel*>();
        plainOnly = std::all_of(labels.begin(), labels.end(),
                                [](QLabel* label) { return label->textFormat() == Qt::PlainText; });
        // The object names are those QMessageBox gives its own labels, so the test depends on Qt
        // keeping them.
        text = box->findChild<QLabel*>(u"qt_msgbox_label"_s)->text();
        informative = box->findChild<QLabel*>(u"qt_msgbox_informativelabel"_s)->text();
        box->close();
    });
    // The results are read straight after, which works because the call returns only once the
    // handler has closed the box.
    checker->slotShowErrorMessage(markup, markup + u" &amp;"_s, QIcon());
    QVERIFY(plainOnly);
    QCOMPARE(text, markup);
    QCOMPARE(informative, markup + u" &amp;"_s);
}

void TestQUpdateChecker::noContactBeforeConsent_data()
{
    QTest::addColumn<bool>("packaged");
    QTest::addColumn<bool>("answerYes");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<int>("stored");
    // The stored column is the setting expected afterwards. It stays at -1 for a packaged
    // installation, where the answer column has no effect because no question is put.
    QTest::addRow("bundle, yes") << false << true << true << 1;
    QTest::addRow("bundle, no") << false << false << true << 0;
    QTest::addRow("packaged: never asked, never checks") << true << true << false << -1;
}

void TestQUpdateChecker::noContactBeforeConsent()
{
    QFETCH(bool, packaged);
    QFETCH(bool, answerYes);
    QFETCH(bool, asked);
    QFETCH(int, stored);

    RecordingInstaller installer;
    installer.packaged = packaged;
    auto* const previous = QUpdateChecker::m_pUpdateInstaller;
    QUpdateChecker::m_pUpdateInstaller = &installer;
    // Puts the shared pointer back on each way out, including the early return of a failed check.
    // Declared after the installer, it runs before the installer is destroyed.
    const auto restore = qScopeGuard([&] { QUpdateChecker::m_pUpdateInstaller = previous; });
    settings()->setInt(u"UpdateChecker_Auto"_s, -1);
    makeChecker("/feed");
    // With no delay, an automatic check that is allowed reaches the server within the 300 ms wait
    // below.
    checker->m_nFirstCheckDelaySec = 0;
    int requestsWhenAsked = -1;
    // Takes the place of showing the box and clicks the answer directly. The count noted stays -1
    // if no question is put; 0 means it came before any request.
    checker->setMessagePresenter([&](QMessageBox& box) {
        requestsWhenAsked = server->requests.size();
        box.button(answerYes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    checker->startAutomaticChecks();
    QCOMPARE(requestsWhenAsked >= 0, asked);
    if (asked)
        QCOMPARE(requestsWhenAsked, 0);
    QCOMPARE(settings()->getInt(u"UpdateChecker_Auto"_s), stored);
    QTest::qWait(300);
    // Requests are expected only in the row that stored 1; a refusal and a packaged installation
    // both leave the log empty.
    QCOMPARE(server->requests.isEmpty(), stored != 1);
    // A later start asks no more.
    requestsWhenAsked = -1;
    checker->startAutomaticChecks();
    QCOMPARE(requestsWhenAsked, -1);
    // "Check for updates..." always reaches the server.
    checker->checkForUpdate(true, 0);
    QTRY_VERIFY_WITH_TIMEOUT(!server->requests.isEmpty(), 10000);
}

int main(int argc, char** argv)
{
    // Decided before an application object is made, because a process can have only one and the
    // child creates its own.
    if (argc > 3 && qstrcmp(argv[1], "--teardown-child") == 0)
        return runTeardownChild(argc, argv);
    // Made before the application and so removed after it, since the settings file lives in this
    // directory.
    const TestHome home;
    QApplicationEx app(argc, argv, u"TrimboTest"_s);
    app.enablePreferences(home.path() + u"/settings.ini"_s);
    app.enableLocalization(u":/English.xml"_s);
    // The tests compare whole English sentences, so the language is fixed whatever the machine's
    // own is.
    app.locale()->LoadLanguage(u"English.xml"_s);
    TestQUpdateChecker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qupdatechecker.moc"
