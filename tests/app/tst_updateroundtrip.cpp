#include "CompressionFixture.h"
#include "LocalHttpServer.h"
#include "TestHome.h"
#include "TestTls.h"
#include "UpdateFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>
#include <QTest>

#include <memory>

using namespace Qt::StringLiterals;
using namespace UpdateFixture;

/// The built program installed in a folder of its own finds 9.9.9 in a signed
/// feed on a local HTTPS server, downloads and checks it, and after it quits
/// the folder holds the new version, which has been started. A new version
/// that does not start is swapped back and the old one started again.
class TestUpdateRoundTrip : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
};

void TestUpdateRoundTrip::roundTrip_data()
{
    QTest::addColumn<bool>("startFails");
    QTest::addColumn<QString>("installedVersion");
    QTest::addColumn<QString>("launches");
    QTest::addRow("installs and relaunches") << false << u"9.9.9"_s << u"9.9.9 0"_s;
    QTest::addRow("new version exits 1: rolled back") << true << u"3.0.4"_s << u"9.9.9 0\n3.0.4 0"_s;
}

void TestUpdateRoundTrip::roundTrip()
{
    QFETCH(bool, startFails);
    QFETCH(QString, installedVersion);
    QFETCH(QString, launches);

    TestHome home;
    QVERIFY(home.isValid());
    const QString installed = home.makeDir(u"apps/Trimbo.trimbo/bin"_s) + u"/trimbo"_s;
    QVERIFY(QFile::copy(QString::fromUtf8(TRIMBO_UPDATE_DRIVEN), installed));
    QVERIFY(writeFile(home.path() + u"/apps/Trimbo.trimbo/share/trimbo/version"_s, "3.0.4"));
    // Only the check the user asks for, against the local feed.
    QVERIFY(home.writeFile(u".config/quellix/Trimbo.conf"_s, "[General]\nUpdateChecker_Auto=0\n"));

    const QString stage = home.makeDir(u"stage"_s);
    QVERIFY(makeBundle(stage + u"/Trimbo-9.9.9.trimbo"_s, u"9.9.9"_s,
                       startFails ? BundleFault::StartFails : BundleFault::None));
    const QString archivePath = stage + u"/Trimbo-9.9.9.tar.xz"_s;
    QVERIFY(makeTarXz(archivePath, stage, {u"Trimbo-9.9.9.trimbo"_s}));
    const QByteArray archive = readFile(archivePath);
    TestTls tls;
    QVERIFY(tls.create(home.makeDir(u"tls"_s)));

    std::unique_ptr<LocalHttpServer> server;
    QByteArray feed, signature;
    server = std::make_unique<LocalHttpServer>(tls.makeServer(), [&](QTcpSocket* socket, const Request& request) {
        if (request.path == "/update/trimbo.xml.gz")
            respond(socket, "200 OK", {}, CompressionFixture::gzip(feed));
        else if (request.path == "/update/trimbo.xml.gz.sig")
            respond(socket, "200 OK", {}, signature);
        else if (request.path == "/Trimbo-9.9.9.tar.xz")
            respond(socket, "200 OK", {}, archive);
        else
            respond(socket, "404 Not Found", {});
    });
    QVERIFY(server->isListening());
    feed = makeFeed(u"9.9.9"_s, server->url("https", "/Trimbo-9.9.9.tar.xz"), archive);
    signature = signData({QString::fromUtf8(TRIMBO_TEST_UPDATE_KEY), {}}, feed, home.path());
    QVERIFY(!signature.isEmpty());

    const QString launchLog = home.path() + u"/launch.log"_s;
    auto environment = QProcessEnvironment::systemEnvironment();
    for (const auto& name : {u"http_proxy"_s, u"https_proxy"_s, u"HTTP_PROXY"_s, u"HTTPS_PROXY"_s, u"all_proxy"_s})
        environment.remove(name);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    environment.insert(u"TRIMBO_TEST_FEED"_s, QString::fromLatin1(server->url("https", "/update/trimbo.xml.gz")));
    environment.insert(u"TRIMBO_TEST_CA"_s, tls.caCertificatePath());
    environment.insert(u"TRIMBO_TEST_LAUNCH_LOG"_s, launchLog);
    const QString temporary = home.makeDir(u"tmp"_s);
    environment.insert(u"TMPDIR"_s, temporary);
    QProcess trimbo;
    trimbo.setProcessEnvironment(environment);
    trimbo.setWorkingDirectory(home.path());
    trimbo.start(installed, {});
    QVERIFY(trimbo.waitForStarted());
    // The server answers on this thread, so wait with the event loop running.
    QTRY_VERIFY_WITH_TIMEOUT(trimbo.state() == QProcess::NotRunning, 90000);
    QVERIFY2(trimbo.exitCode() == 0, trimbo.readAllStandardError().constData());

    QCOMPARE(bundleVersion(home.path() + u"/apps/Trimbo.trimbo"_s), installedVersion);
    QTRY_COMPARE_WITH_TIMEOUT(QString::fromUtf8(readFile(launchLog)).trimmed(), launches, 20000);
    // Nothing of the download is left in the temporary folder, nothing unpacked beside the installation.
    QCOMPARE(QDir(temporary).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    QCOMPARE(QDir(home.path() + u"/apps"_s).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
             (QStringList{u".Trimbo.trimbo.previous"_s, u".Trimbo.trimbo.update-lock"_s, u"Trimbo.trimbo"_s}).mid(
                 startFails ? 1 : 0));
    // The copy started last ends before its home goes.
    QTest::qWait(1000);
}

QTEST_GUILESS_MAIN(TestUpdateRoundTrip)
#include "tst_updateroundtrip.moc"
