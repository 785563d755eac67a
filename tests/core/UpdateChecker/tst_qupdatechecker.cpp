/*
 * Runs a QUpdateChecker against a local HTTP server and checks when it looks for updates, what it
 * stores and what it shows. Before each test init() sets the fake clock, the version in the feed
 * and the automatic-check setting; makeChecker() then builds a checker for one server path, and
 * that path selects the server's answer. Schedules are read from the checker's timer and the
 * UpdateChecker_ settings, outcomes from its signals or from the modal windows that ModalAnswerer
 * closes. main() has a second mode in which the same executable runs as a child process, so that
 * an install during teardown can be observed from outside.
 */
#include "core/UpdateChecker/QUpdateChecker.h"

#include "core/AppLocale.h"
#include "core/AppSettings.h"
#include "core/QApplicationEx.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/QUpdatesDialog.h"
#include "core/UpdateChecker/UpdateInstaller.h"

#include "CompressionFixture.h"
#include "LocalHttpServer.h"
#include "TestHome.h"

#include <QElapsedTimer>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// The client has to send back exactly these bytes in If-Modified-Since to get a 304; the same date
// written differently would get the whole feed again.
const QByteArray lastModified = "Sun, 06 Nov 1994 08:49:37 GMT";
constexpr int hourMs = 3600 * 1000;

// Builds a gzip-compressed feed with the given version above 3.0.4, the version the checkers here
// are told they run. With newest set to "3.0.4" nothing in the history is newer, so the same feed
// also serves the up-to-date cases.
QByteArray feed(const QString& newest)
{
    return CompressionFixture::gzip(
        u"<?xml version='1.0'?><updates><download linux_xz='https://127.0.0.1/u.tar.xz'/><history>"
        "<version name='%1' date='1.2.2026'><item type='new'><html lang='en'>Faster</html></item></version>"
        "<version name='3.0.4' date='1.1.2026'/></history></updates>"_s.arg(newest)
            .toUtf8());
}

/// Answers every modal window that opens, through the handler, until destroyed.
class ModalAnswerer
{
public:
    // Polls every 20 ms, because exec() of a modal window blocks the code that opened it while
    // timers keep firing in its nested event loop. The lambda holds its own copy of the handler,
    // and the connection ends with the timer, its sender.
    explicit ModalAnswerer(std::function<void(QWidget*)> handler)
    {
        QObject::connect(&timer, &QTimer::timeout, [this, handler] {
            if (auto* modal = QApplication::activeModalWidget()) {
                timer.stop(); // the handler may open a nested loop
                handler(modal);
                // Polling resumes only after the handler returns, so the same window is not
                // answered twice by nested calls.
                timer.start();
            }
        });
        timer.start(20);
    }

private:
    QTimer timer;
};

/// Records that the application asked it to install.
class RecordingInstaller : public UpdateInstaller
{
public:
    explicit RecordingInstaller(QString marker)
        : marker(std::move(marker))
    {
    }
    // Leaves the proof of the call in a file, since the process is about to end and the parent can
    // read nothing else from it. The content also tells the two kinds of install apart:
    // "installed" for a regular one, "tmp" for a temporary one.
    bool install() override
    {
        QFile file(marker);
        return file.open(QIODevice::WriteOnly) && file.write(isTemporaryInstall() ? "tmp" : "installed") > 0;
    }

private:
    QString marker;
};

// A process of its own: "Install and Relaunch" quits it, and the install has
// to happen in the application's teardown, after the event loop.
int runTeardownChild(int argc, char** argv)
{
    const bool withSource = qstrcmp(argv[2], "with-source") == 0;
    // Declared before the application and therefore destroyed after it. The install is expected
    // while the application is torn down, when m_pUpdateInstaller must still point to a living
    // object.
    RecordingInstaller installer(QString::fromLocal8Bit(argv[3]));
    QUpdateChecker::m_pUpdateInstaller = &installer;
    QApplicationEx app(argc, argv, u"TrimboTest"_s);
    app.enablePreferences(QString::fromLocal8Bit(argv[3]) + u".ini"_s);
    app.enableLocalization(u":/English.xml"_s);
    QMainWindow window;
    auto* checker = app.enableUpdateChecker(&window, u"http://127.0.0.1:1/feed"_s, u"Trimbo"_s, u"3.0.4"_s,
                                            QIcon(), QIcon());
    // The install source is the only difference between the two modes. The folder need not exist,
    // because RecordingInstaller::install() does not touch it.
    if (withSource)
        installer.setInstallSource(u"/new/Trimbo.trimbo"_s);
    // Queued so that it runs inside exec(); a quit requested before the event loop has started
    // would have no effect.
    QTimer::singleShot(0, checker, &QUpdateChecker::quitAndUpdate);
    QTimer::singleShot(500, &app, &QCoreApplication::quit); // when nothing was pending
    return app.exec();
}

// Copy of what a modal window displayed. The handler closes the window straight away, so the test
// compares these strings and not the widgets.
struct Shown
{
    QString kind; // "box" or "update"
    QString text;
    QString informative;
};

} // namespace

// One server and one settings store serve the whole run, while the window and the checker are made
// anew for each test. Whatever a test leaves in the settings has to be cleared in cleanup(), or
// the next checker would read it as its own history.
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
    void installRunsAtTeardown_data();
    void installRunsAtTeardown();

private:
    void makeChecker(const QByteArray& path);
    // The store belongs to the application and outlives the checkers, which lets a test replace
    // the checker and play the next run of the program.
    AppSettings* settings() const { return qobject_cast<QApplicationEx*>(qApp)->settings(); }

    std::unique_ptr<LocalHttpServer> server;
    std::unique_ptr<QMainWindow> window;
    std::unique_ptr<QUpdateChecker> checker;
    // The checker reads this through the callback set in makeChecker(), so assigning to it moves
    // the checker's time at once, without real waiting.
    QDateTime fakeNow;
    // Read at each request, so it can be changed until the feed is actually fetched.
    QByteArray newestInFeed;
};

void TestQUpdateChecker::initTestCase()
{
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // The special paths are tested first; other paths behave as a feed with caching. For example,
    // a first GET of /feed gets 200 with the body and the date, and a second one carrying that
    // date gets 304 without a body.
    server = std::make_unique<LocalHttpServer>(std::make_unique<QTcpServer>(), [this](QTcpSocket* socket,
                                                                                      const Request& request) {
        if (request.path == "/stall") {
            return; // never answers
        } else if (request.path == "/broken") {
            respond(socket, "500 Internal Server Error", {}, "oops");
        } else if (request.path == "/plain") {
            // Well-formed XML but not gzip, which the checker has to report as a parsing error and
            // not as a failed download.
            respond(socket, "200 OK", {}, "<updates/>");
        } else if (request.headers.value("if-modified-since") == lastModified) {
            respond(socket, "304 Not Modified", "Last-Modified: " + lastModified + "\r\n");
        } else {
            respond(socket, "200 OK", "Last-Modified: " + lastModified + "\r\n",
                    feed(QString::fromLatin1(newestInFeed)));
        }
    });
    QVERIFY(server->isListening());
}

void TestQUpdateChecker::init()
{
    fakeNow = QDateTime(QDate(2026, 3, 1), QTime(12, 0));
    newestInFeed = "9.9.9";
    settings()->setInt(u"UpdateChecker_Auto"_s, 1);
    window = std::make_unique<QMainWindow>();
    // Lets each test count its requests from zero although the server is shared.
    server->requests.clear();
}

// The checker was constructed with the window, so it has to go first. The invalid date and the
// empty string stand for "nothing scheduled" and "nothing skipped". storedNextCheckComesFirst()
// also calls this in mid-test to start over.
void TestQUpdateChecker::cleanup()
{
    checker.reset();
    window.reset();
    settings()->setDateTime(u"UpdateChecker_NextCheck"_s, QDateTime());
    settings()->setString(u"UpdateChecker_SkipVersion"_s, QString());
}

// Calling this again in one test replaces the checker but keeps the settings, as a restart of the
// program would. The new checker is constructed before the assignment destroys the old one.
void TestQUpdateChecker::makeChecker(const QByteArray& path)
{
    auto* app = qobject_cast<QApplicationEx*>(qApp);
    checker = std::make_unique<QUpdateChecker>(server->httpUrl(path), u"Trimbo"_s, u"3.0.4"_s, app->settings(),
                                               app->locale(), nullptr, window.get());
    checker->setClock([this] { return fakeNow; });
    // As the main window sets it up.
    checker->disableAutoShowDialog(true);
    checker->disableAutoShowMessage(true);
    // Shortens the wait before the first check to one second, which is where the 1000 ms intervals
    // in the tests come from.
    checker->m_nFirstCheckDelaySec = 1;
}

void TestQUpdateChecker::firstCheckAfterDelay()
{
    newestInFeed = "3.0.4";
    makeChecker("/feed");
    // The spy has to exist before the check starts, since it records only signals emitted after
    // its construction.
    QSignalSpy none(checker.get(), &QUpdateChecker::updateNotAvailable);
    checker->checkForUpdate(false, 24);
    QVERIFY(checker->getTimer()->isActive());
    QCOMPARE(checker->getTimer()->interval(), 1000);
    // The call has only armed the timer; no request goes out until the delay has passed.
    QVERIFY(server->requests.isEmpty());

    QVERIFY(none.wait(5000));
    // The argument tells a check that found nothing new (0) from one that failed (1, see
    // failedAutomaticCheckShowsNothing).
    QCOMPARE(none.first().at(0).toInt(), 0);
    QCOMPARE(server->requests.size(), 1);
    // Counted from the fake clock: 1 March 12:00 plus 24 hours gives 2 March 12:00, whatever the
    // real time is.
    QCOMPARE(settings()->getDateTime(u"UpdateChecker_NextCheck"_s), fakeNow.addSecs(24 * 3600));
    // wait() returns on the signal, and the timer may be re-armed only after that, so this has to
    // be retried.
    QTRY_VERIFY(checker->getTimer()->isActive());
    QCOMPARE(checker->getTimer()->interval(), 24 * hourMs);

    // A second scheduling of the run starts no check before the stored time.
    checker->checkForUpdate(false, 24);
    QCOMPARE(checker->getTimer()->interval(), 24 * hourMs);
    // 20 of the 24 hours pass, so the next scheduling has to arm the timer for the 4 hours left
    // and not for a full interval.
    fakeNow = fakeNow.addSecs(20 * 3600);
    checker->checkForUpdate(false, 24);
    QCOMPARE(checker->getTimer()->interval(), 4 * hourMs);
}

void TestQUpdateChecker::storedNextCheckComesFirst()
{
    settings()->setDateTime(u"UpdateChecker_NextCheck"_s, fakeNow.addSecs(5 * 3600));
    makeChecker("/feed");
    checker->checkForUpdate(false, 24);
    QVERIFY(checker->getTimer()->isActive());
    QCOMPARE(checker->getTimer()->interval(), 5 * hourMs);

    // A time already passed is forgotten.
    cleanup();
    // Puts the window and the automatic-check setting back after the cleanup() above, as between
    // two tests.
    init();
    settings()->setDateTime(u"UpdateChecker_NextCheck"_s, fakeNow.addSecs(-60));
    makeChecker("/feed");
    checker->checkForUpdate(false, 24);
    // The passed time counts as no schedule at all, so the ordinary first-check delay applies.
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
    // The test ends before this second is over, so no request is sent and no window opens;
    // cleanup() destroys the checker with its timer still running.
    QCOMPARE(checker->getTimer()->interval(), 1000);
}

void TestQUpdateChecker::forcedCheckForgetsSkipAndSchedule()
{
    settings()->setDateTime(u"UpdateChecker_NextCheck"_s, fakeNow.addSecs(5 * 3600));
    settings()->setString(u"UpdateChecker_SkipVersion"_s, u"9.9.9"_s);
    makeChecker("/feed");
    QSignalSpy available(checker.get(), &QUpdateChecker::updateAvailable);
    checker->checkForUpdate(true, 0);
    // Both entries are gone as soon as the call returns, before any answer from the server. If
    // 9.9.9 were still marked as skipped, the updateAvailable signal awaited below would not come.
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
    // There has to be an offered version to skip, hence the wait for updateAvailable before this
    // call.
    checker->skipCurrentVersion();
    QCOMPARE(settings()->getString(u"UpdateChecker_SkipVersion"_s), u"9.9.9"_s);
    // Skipping stores the version but no date. The running checker waits 24 hours, while a later
    // run checks again after its first-check delay, as the second half of this test relies on.
    QVERIFY(!settings()->getDateTime(u"UpdateChecker_NextCheck"_s).isValid());
    QCOMPARE(checker->getTimer()->interval(), 24 * hourMs);

    // The next run's automatic check reports nothing new and shows nothing.
    makeChecker("/feed");
    // This checker finds only the stored skip entry. The feed still offers 9.9.9, and the checker
    // has to treat that as no update and no error.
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
    // With automatic checks off this call is here for its 24 hours, which remindLater() then uses
    // as the interval.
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
    // Checks directly, past the schedule and the settings, so two checks can follow each other on
    // the same checker. It has to be the same one, because it keeps the first feed and its date.
    checker->checkForUpdateWithDelayInMS(0);
    QVERIFY(available.wait(5000));
    checker->checkForUpdateWithDelayInMS(0);
    // Waits for a further emission; the one already recorded does not satisfy it.
    QVERIFY(available.wait(5000));
    QCOMPARE(server->requests.size(), 2);
    QVERIFY(!server->requests[0].headers.contains("if-modified-since"));
    // The 304 answer has no body, so the 9.9.9 reported below can only come from the feed kept
    // after the first request.
    QCOMPARE(server->requests[1].headers.value("if-modified-since"), lastModified);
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
    // Gives a window that might open after the signal time to appear before its absence is
    // checked.
    QTest::qWait(100);
    QVERIFY(!QApplication::activeModalWidget());
    // A failure uses up the interval like a success, so a broken server is asked again after 24
    // hours and not at once.
    QCOMPARE(settings()->getDateTime(u"UpdateChecker_NextCheck"_s), fakeNow.addSecs(24 * 3600));
}

// "informative" is compared as a prefix: the failed download ends in an error text not fixed here,
// and an empty value accepts anything. "newest" has no effect for /broken and /plain, whose
// answers do not contain it.
void TestQUpdateChecker::forcedCheckOutcomes_data()
{
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("newest");
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("informative");

    QTest::addRow("update") << QByteArray("/feed") << QByteArray("9.9.9") << u"update"_s
                            << u"<b>A new version of Trimbo is available!</b>"_s << QString();
    QTest::addRow("up to date") << QByteArray("/feed") << QByteArray("3.0.4") << u"box"_s << u"You're up to date!"_s
                                << u"Trimbo 3.0.4 is currently the newest version available."_s;
    QTest::addRow("download failed")
        << QByteArray("/broken") << QByteArray("9.9.9") << u"box"_s
        << u"An error occurred while downloading the update. Please try again later."_s
        << u"QNetworkReply::InternalServerError: "_s;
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
    bool ignoredWhileOpen = false;
    // Has to be in place before the check starts, because the modal window appears from inside the
    // event loop that the test is waiting in.
    ModalAnswerer answerer([&](QWidget* modal) {
        if (auto* box = qobject_cast<QMessageBox*>(modal)) {
            shown.append({u"box"_s, box->text(), box->informativeText()});
            box->close();
        } else if (auto* dialog = qobject_cast<QUpdatesDialog*>(modal)) {
            shown.append({u"update"_s, dialog->findChild<QLabel*>(u"titleLabel"_s)->text(), {}});
            // A second "Check for updates..." meanwhile does nothing.
            const int requests = server->requests.size();
            checker->checkForUpdate(true, 0);
            // Both have to hold: an armed timer would mean a check merely postponed, a higher
            // request count one already sent.
            ignoredWhileOpen = !checker->getTimer()->isActive() && server->requests.size() == requests;
            dialog->close(); // the window button: remind later
        }
    });
    // "Check for updates..."
    checker->disableAutoShowDialog(false);
    checker->disableAutoShowMessage(false);
    checker->checkForUpdate(true, 0);
    // Leaves room for the one-second first-check delay as well as the request itself.
    QTRY_COMPARE_WITH_TIMEOUT(shown.size(), 1, 10000);
    QCOMPARE(shown.first().kind, kind);
    QCOMPARE(shown.first().text, text);
    QVERIFY2(shown.first().informative.startsWith(informative), qPrintable(shown.first().informative));
    if (kind == "update"_L1) {
        QVERIFY(ignoredWhileOpen);
        QTRY_VERIFY(!checker->getCurrentDialog());
        QCOMPARE(settings()->getDateTime(u"UpdateChecker_NextCheck"_s), fakeNow); // interval 0: now
    }
    QTRY_VERIFY(!QApplication::activeModalWidget());
}

void TestQUpdateChecker::stopDuringStalledCheck()
{
    // Quitting while the feed server hangs: the check is given up, not waited out.
    makeChecker("/stall");
    QSignalSpy available(checker.get(), &QUpdateChecker::updateAvailable);
    QSignalSpy none(checker.get(), &QUpdateChecker::updateNotAvailable);
    checker->checkForUpdateWithDelayInMS(0);
    // Makes sure the request has reached the server; stopping earlier would only cancel the timer
    // and not test a hanging transfer.
    QTRY_COMPARE(server->requests.size(), 1);
    QElapsedTimer clock;
    clock.start();
    checker->stopAndWaitForFinished();
    QVERIFY2(clock.elapsed() < 30000, "waited for the feed's transfer time-out");
    // Runs the event loop once more, so that a signal still queued by the abandoned check would be
    // caught.
    QTest::qWait(50);
    QVERIFY(available.isEmpty() && none.isEmpty());
}

void TestQUpdateChecker::installRunsAtTeardown_data()
{
    QTest::addColumn<QString>("mode");
    QTest::addColumn<QByteArray>("marker");
    QTest::addRow("downloaded update") << u"with-source"_s << QByteArray("installed");
    // Without an install no marker is written, which the parent reads as empty content.
    QTest::addRow("nothing downloaded") << u"no-source"_s << QByteArray();
}

void TestQUpdateChecker::installRunsAtTeardown()
{
    QFETCH(QString, mode);
    QFETCH(QByteArray, marker);
    const QTemporaryDir folder;
    const QString markerPath = folder.filePath(u"marker"_s);
    QProcess child;
    // Starts this same executable again; main() recognises the first argument and calls
    // runTeardownChild() with the mode and the marker path.
    child.start(QCoreApplication::applicationFilePath(), {u"--teardown-child"_s, mode, markerPath});
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitCode(), 0);
    QCOMPARE(readFile(markerPath), marker);
}

int main(int argc, char** argv)
{
    // More than three entries are required because runTeardownChild() reads argv[2] and argv[3].
    if (argc > 3 && qstrcmp(argv[1], "--teardown-child") == 0)
        return runTeardownChild(argc, argv);
    // Declared before the application so that the folder with its settings file outlives it.
    const TestHome home;
    QApplicationEx app(argc, argv, u"TrimboTest"_s);
    app.enablePreferences(home.path() + u"/settings.ini"_s);
    app.enableLocalization(u":/English.xml"_s);
    app.locale()->LoadLanguage(u"English.xml"_s);
    TestQUpdateChecker test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_qupdatechecker.moc"
