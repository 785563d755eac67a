/*
 * Drives a complete update with a real process: the test lays out an installed program, builds and
 * signs a newer bundle, and offers feed, archive and signature from an HTTP server on its own
 * thread. The program is pointed at the feed through environment variables and left to run until
 * it quits. The test then reads the version in the installed folder and waits for the launch log.
 * Bundle, archive and signature must exist before the program starts, because the server hands
 * them out on request.
 */
#include "CompressionFixture.h"
#include "LocalHttpServer.h"
#include "TestHome.h"
#include "UpdateFixture.h"

#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace UpdateFixture;

/// The built program installed in a folder of its own finds 9.9.9 in a local
/// feed, downloads and verifies it, and after it quits the folder holds the
/// new version, which has been started.
class TestUpdateRoundTrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void installsAndRelaunches();
};

void TestUpdateRoundTrip::installsAndRelaunches()
{
    TestHome home;
    QVERIFY(home.isValid());
    const QString installed = home.makeDir(u"apps/Trimbo.trimbo/bin"_s) + u"/trimbo"_s;
    QVERIFY(QFile::copy(QString::fromUtf8(TRIMBO_UPDATE_DRIVEN), installed));
    // An older version than the 9.9.9 in the feed, so there is something to update to.
    QVERIFY(writeFile(home.path() + u"/apps/Trimbo.trimbo/share/trimbo/version"_s, "3.0.4"));
    // Only the check the user asks for, against the local feed.
    QVERIFY(home.writeFile(u".config/quellix/Trimbo.conf"_s, "[General]\nUpdateChecker_Auto=0\n"));

    const QString stage = home.makeDir(u"stage"_s);
    QVERIFY(makeBundle(stage + u"/Trimbo-9.9.9.trimbo"_s, u"9.9.9"_s));
    const QString archive = stage + u"/Trimbo-9.9.9.tar.xz"_s;
    QVERIFY(makeTarXz(archive, stage, {u"Trimbo-9.9.9.trimbo"_s}));
    const SigningKey key{QString::fromUtf8(TRIMBO_TEST_UPDATE_KEY), {}};
    // Made from the finished archive and served beside it under the same name with .sig added;
    // rebuilding the archive afterwards would call for a new signature.
    const QByteArray signature = sign(key, archive);
    QVERIFY(!signature.isEmpty());

    // Declared before it is filled because the handler captures the pointer and asks it for the
    // URL. Requests are handled once the event loop runs, when the pointer is set.
    std::unique_ptr<LocalHttpServer> server;
    server = std::make_unique<LocalHttpServer>(std::make_unique<QTcpServer>(), [&](QTcpSocket* socket,
                                                                                  const Request& request) {
        if (request.path == "/update/trimbo.xml.gz") {
            const QByteArray feed = "<updates><download linux_xz='" + server->url("http", "/Trimbo-9.9.9.tar.xz")
                + "'/><history><version name='9.9.9' date='1.2.2026'><item type='new'><html lang='en'>New"
                  "</html></item></version></history></updates>";
            respond(socket, "200 OK", {}, CompressionFixture::gzip(feed));
        } else if (request.path == "/Trimbo-9.9.9.tar.xz") {
            respond(socket, "200 OK", {}, readFile(archive));
        } else if (request.path == "/Trimbo-9.9.9.tar.xz.sig") {
            respond(socket, "200 OK", {}, signature);
        } else {
            respond(socket, "404 Not Found", {});
        }
    });
    QVERIFY(server->isListening());

    const QString launchLog = home.path() + u"/launch.log"_s;
    auto environment = QProcessEnvironment::systemEnvironment();
    // A proxy set in the tester's environment could otherwise receive the requests meant for the
    // local server.
    for (const auto& name : {u"http_proxy"_s, u"https_proxy"_s, u"HTTP_PROXY"_s, u"HTTPS_PROXY"_s, u"all_proxy"_s})
        environment.remove(name);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"TRIMBO_TEST_FEED"_s, server->httpUrl("/update/trimbo.xml.gz"));
    environment.insert(u"TRIMBO_TEST_LAUNCH_LOG"_s, launchLog);
    QProcess trimbo;
    trimbo.setProcessEnvironment(environment);
    trimbo.setWorkingDirectory(home.path());
    trimbo.start(installed, {});
    QVERIFY(trimbo.waitForStarted());
    // The server answers on this thread, so wait with the event loop running.
    QTRY_VERIFY_WITH_TIMEOUT(trimbo.state() == QProcess::NotRunning, 90000);
    QVERIFY2(trimbo.exitCode() == 0, trimbo.readAllStandardError().constData());

    // The new version has to sit under the old folder name, although the archive holds it as
    // Trimbo-9.9.9.trimbo.
    QCOMPARE(bundleVersion(home.path() + u"/apps/Trimbo.trimbo"_s), u"9.9.9"_s);
    // The relaunched program is a process of its own and may write its log after the first has
    // quit, hence the repeated reading for up to ten seconds.
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readFile(launchLog)).trimmed(), u"9.9.9 0"_s, 10000);
}

QTEST_GUILESS_MAIN(TestUpdateRoundTrip)
#include "tst_updateroundtrip.moc"
