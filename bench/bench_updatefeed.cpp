// A signed feed of 100,000 versions (about 14.5 MB of XML, under 1 MB
// gzipped) served over HTTPS on 127.0.0.1 and checked by the update checker
// of a window, as "Check for updates..." does it. Goals: the check (download,
// gunzip, signature, parse) and the update dialog each within 1 s, the
// process's peak memory under 100 MB, and the window's event loop never
// blocked for more than 50 ms meanwhile.
//
// Usage: bench_updatefeed (offscreen unless QT_QPA_PLATFORM is set)

#include "core/AppSettings.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/QUpdatesDialog.h"

#include "BenchMemory.h"
#include "CompressionFixture.h"
#include "LocalHttpServer.h"
#include "TestHome.h"
#include "TestTls.h"
#include "UpdateFixture.h"

#include <QApplication>
#include <QProcess>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QTemporaryDir>
#include <QElapsedTimer>
#include <QFile>
#include <QMainWindow>
#include <QNetworkProxy>
#include <QSignalSpy>
#include <QTimer>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QByteArray hundredThousandVersions()
{
    QByteArray history;
    for (int i = 100000; i > 0; --i)
        history += "<version name='4." + QByteArray::number(i)
            + "' date='1.2.2026'><item type='new'><html lang='en'>**New** in " + QByteArray::number(i)
            + ": faster compaction of big profiles</html></item></version>";
    return "<updates generated='" + QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toUtf8()
        + "'><download linux_xz='https://127.0.0.1/u.tar.xz' linux_xz_sha256='" + QByteArray(64, 'a')
        + "' linux_xz_size='100'/><history>" + history + "</history></updates>";
}

/// The longest time between two turns of the event loop while it runs.
class StallMeter
{
public:
    StallMeter()
    {
        QObject::connect(&timer, &QTimer::timeout, [this] {
            if (clock.isValid())
                longest = std::max(longest, clock.nsecsElapsed() / 1e6);
            clock.start();
        });
        timer.start(1);
    }
    double longestMs() const { return longest; }

private:
    QTimer timer;
    QElapsedTimer clock;
    double longest = 0;
};

} // namespace

// The window's side, in a process of its own so that its peak memory is its own:
// checks the feed at the address with the key (hex) and shows the dialog.
int runWindow(const QString& url, const QByteArray& keyHex, const QString& caPath)
{
    auto configuration = QSslConfiguration::defaultConfiguration();
    QFile ca(caPath);
    if (!ca.open(QIODevice::ReadOnly))
        return 1;
    configuration.addCaCertificates(QSslCertificate::fromData(ca.readAll()));
    QSslConfiguration::setDefaultConfiguration(configuration);
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    QTemporaryDir folder;
    AppSettings settings(folder.filePath(u"settings.ini"_s));
    QMainWindow window;
    window.show();
    QUpdateChecker checker(url, u"Trimbo"_s, u"3.0.4"_s, &settings, nullptr, nullptr, &window);
    checker.setLogger(std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    checker.setPublicKey(QByteArray::fromHex(keyHex));
    checker.disableAutoShowDialog(true);

    QCoreApplication::processEvents();
    const double before = peakMemoryMB();
    double bestCheck = 1e12, bestDialog = 1e12, longestStall = 0;
    for (int round = 0; round < 3; ++round) {
        QSignalSpy available(&checker, &QUpdateChecker::updateAvailable);
        StallMeter meter;
        QElapsedTimer timer;
        timer.start();
        checker.checkForUpdateWithDelayInMS(0);
        if (!available.wait(30000))
            return 1;
        bestCheck = std::min(bestCheck, timer.nsecsElapsed() / 1e6);
        longestStall = std::max(longestStall, meter.longestMs());

        timer.start();
        QUpdatesDialog dialog(&checker, &window);
        dialog.show();
        QCoreApplication::processEvents();
        bestDialog = std::min(bestDialog, timer.nsecsElapsed() / 1e6);
    }
    std::printf("check (download, gunzip, signature, parse): %.0f ms (goal < 1000 ms), %zu versions kept\n",
                bestCheck, checker.getUpdate()->getVersions().size());
    std::printf("update dialog built and shown: %.1f ms (goal < 1000 ms)\n", bestDialog);
    std::printf("longest event-loop stall during a check: %.1f ms (goal < 50 ms)\n", longestStall);
    std::printf("peak memory of the window's process: %.1f MB (goal < 100 MB), %.1f MB of it before the first "
                "check\n",
                peakMemoryMB(), before);
    return 0;
}

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 5 && qstrcmp(argv[1], "--window") == 0) {
        QApplication app(argc, argv);
        return runWindow(QString::fromLocal8Bit(argv[2]), argv[3], QString::fromLocal8Bit(argv[4]));
    }
    TestHome home;
    QCoreApplication app(argc, argv);
    if (!home.isValid())
        return 1;
    TestTls tls;
    UpdateFixture::SigningKey key;
    if (!tls.create(home.makeDir(u"tls"_s)) || !UpdateFixture::makeSigningKey(home.path(), u"maker"_s, key))
        return 1;
    const QByteArray xml = hundredThousandVersions();
    const QByteArray gzipped = CompressionFixture::gzip(xml);
    const QByteArray signature = UpdateFixture::signData(key, xml, home.path());
    std::printf("feed: %.1f MB of XML, %.2f MB gzipped\n", xml.size() / 1048576.0, gzipped.size() / 1048576.0);
    std::fflush(stdout);

    LocalHttpServer server(tls.makeServer(), [&](QTcpSocket* socket, const Request& request) {
        respond(socket, "200 OK", {}, request.path.endsWith(".sig") ? signature : gzipped);
    });
    QProcess window;
    window.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    window.start(QCoreApplication::applicationFilePath(),
                 {u"--window"_s, QString::fromLatin1(server.url("https", "/update/trimbo.xml.gz")),
                  QString::fromLatin1(key.rawPublicKey.toHex()), tls.caCertificatePath()});
    // The server answers on this thread.
    while (window.state() != QProcess::NotRunning)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    return window.exitCode();
}
