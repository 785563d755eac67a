/*
 * Runs the update dialogs against feeds built in memory and archives served by a local HTTPS
 * server, with a fake installed bundle as the thing to be updated. The archives, servers and
 * bundle are made once; each test then gets a fresh checker with a good feed, often swaps that
 * feed through useFeed, and drives a dialog by clicking its buttons. Results are read from the
 * dialog, from the folder around the bundle and from the installer. That installer is a static of
 * QUpdateChecker which outlives the checkers, so its state has to be reset between tests.
 */
#include "core/UpdateChecker/QDownloadProgressDlg.h"
#include "core/UpdateChecker/QUpdatesDialog.h"

#include "core/AppLocale.h"
#include "core/AppSettings.h"
#include "core/QApplicationEx.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/BundleSwap.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/UpdateInstallerLinux.h"

#include "LocalHttpServer.h"
#include "TestHome.h"
#include "TestTls.h"
#include "UpdateFixture.h"

#include <QCryptographicHash>
#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>
#include <QSslServer>
#include <QTcpSocket>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include <memory>

using namespace Qt::StringLiterals;
using namespace UpdateFixture;

namespace {

// Builds a one-version feed. The name and notes are escaped because tests pass markup in them,
// while download and versionAttributes go in raw since they are attributes themselves. Attribute
// values stand in single quotes, which toHtmlEscaped leaves alone, so a name must not hold an
// apostrophe. All four texts go into a single arg call, so a "%2" inside one of them is not
// replaced again.
QByteArray feed(const QString& download, const QString& versionAttributes = {}, const QString& name = u"9.9.9"_s,
                const QString& notes = u"Faster **now**"_s)
{
    return u"<updates><download %1/><history>"
           "<version name='%3' date='1.2.2026' %2><item type='new'><html lang='en'>%4</html></item>"
           "</version></history></updates>"_s.arg(download, versionAttributes, name.toHtmlEscaped(),
                                                  notes.toHtmlEscaped())
        .toUtf8();
}

/// The download attribute (and its size and checksum companions) for content at url.
QString attribute(const QString& name, const QString& url, const QByteArray& content)
{
    // %1 appears three times: linux_xz gives linux_xz, linux_xz_sha256 and linux_xz_size. Nothing
    // ties content to what url really serves, and downloadOutcome relies on that to make size and
    // checksum disagree with the download.
    return u"%1='%2' %1_sha256='%3' %1_size='%4'"_s.arg(
        name, url, QString::fromLatin1(QCryptographicHash::hash(content, QCryptographicHash::Sha256).toHex()),
        QString::number(content.size()));
}

} // namespace

/// Receives what the dialogs ask the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    // QDesktopServices finds this slot by the string "open" given in initTestCase, so a rename
    // here compiles but breaks the handlers.
    void open(const QUrl& url) { opened.append(url); }
};

class TestUpdateDialogs : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();

    void updatesDialogTexts();
    void updatesDialogResults_data();
    void updatesDialogResults();
    void updatesDialogOptions();
    void downloadOutcome_data();
    void downloadOutcome();
    void progressAndCancel();
    void closedWhenReady();
    void packagedInstallationSavesPackage();
    void productPageWhenNotSelfUpdating();
    void feedTextsShowAsWritten();
    void releaseNoteLinks();
    void secondCopyGivesUp();

private:
    void serve(QTcpSocket* socket, const Request& request);
    void useFeed(const QByteArray& xml);
    // Takes the name without its leading slash: "good.tar.xz" gives the https address of
    // "/good.tar.xz".
    QString archiveUrl(const char* name) const
    {
        return QString::fromLatin1(server->url("https", QByteArray("/") + name));
    }
    /// The feed's download attribute for the file the server offers under that name.
    QString offered(const char* name) const
    {
        // A name that is not in files yields empty content, and so a feed with size 0.
        return attribute(u"linux_xz"_s, archiveUrl(name), files.value(QByteArray("/") + name));
    }
    void fakePackaged(bool packaged);

    // Declared first and so destroyed last: the folders for the archives, the certificates and the
    // fake installation are made through it.
    std::unique_ptr<TestHome> home;
    TestTls tls;
    std::unique_ptr<LocalHttpServer> server;
    // Uses the same handler as server, so a download from here differs by the certificate alone.
    std::unique_ptr<LocalHttpServer> selfSigned;
    // Content by request path, leading slash included, as in "/good.tar.xz". Both the server's
    // answers and the sizes and checksums in the feeds are taken from it.
    QHash<QByteArray, QByteArray> files;
    // The fake installation, version 3.0.4. Tests check that it stays at that version and that no
    // folder is left next to it.
    QString installed;
    std::unique_ptr<QUpdateChecker> checker;
    UrlCatcher urls;
    // PATH as it was before fakePackaged first changed it; cleanup puts it back.
    QByteArray originalPath;
};

// Prepares what the tests share. The order matters: the archives must be in files before a feed
// can name them, and the certificates must exist before the servers are made from them.
void TestUpdateDialogs::initTestCase()
{
    home = std::make_unique<TestHome>();
    // Keeps requests to the local servers from going through a proxy set on the machine.
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Handlers are per scheme. Without these two, a test that opens a folder or a web page would
    // start a real desktop program.
    QDesktopServices::setUrlHandler(u"file"_s, &urls, "open");
    QDesktopServices::setUrlHandler(u"https"_s, &urls, "open");
    originalPath = qgetenv("PATH");

    // The archives the server offers.
    const QString stage = home->makeDir(u"stage"_s);
    // folder is the archive's top entry and version is what the bundle inside reports.
    // Older.tar.xz is a sound bundle of 1.0.0 under its own name, so it fails only because the
    // feed announces 9.9.9.
    const struct
    {
        const char* file;
        const char* folder;
        QString version;
        BundleFault fault;
    } archives[] = {{"good.tar.xz", "Trimbo-9.9.9.trimbo", u"9.9.9"_s, BundleFault::None},
                    {"notrimbo.tar.xz", "Trimbo-9.9.9", u"9.9.9"_s, BundleFault::None},
                    {"older.tar.xz", "Trimbo-1.0.0.trimbo", u"1.0.0"_s, BundleFault::None},
                    {"notexecutable.tar.xz", "Trimbo-9.9.9.trimbo", u"9.9.9"_s, BundleFault::NotExecutable},
                    {"helpfails.tar.xz", "Trimbo-9.9.9.trimbo", u"9.9.9"_s, BundleFault::HelpFails}};
    for (const auto& archive : archives) {
        // One work folder for each archive, such as stage/good.tar.xz.d, because three of the
        // bundles are all called Trimbo-9.9.9.trimbo and would otherwise overwrite each other.
        const QString folder = home->makeDir(u"stage/"_s + QString::fromLatin1(archive.file) + u".d"_s);
        QVERIFY(makeBundle(folder + u'/' + QString::fromLatin1(archive.folder), archive.version, archive.fault));
        const QString path = stage + u'/' + QString::fromLatin1(archive.file);
        QVERIFY(makeTarXz(path, folder, {QString::fromLatin1(archive.folder)}));
        files["/" + QByteArray(archive.file)] = readFile(path);
    }
    // The tests only compare the package's bytes, so a short text is enough.
    QVERIFY(writeFile(stage + u"/trimbo.deb"_s, "!<arch>\ndebian-binary"));
    files["/trimbo_9.9.9_amd64.deb"] = readFile(stage + u"/trimbo.deb"_s);

    QVERIFY(tls.create(home->makeDir(u"tls"_s)));
    tls.trustInThisProcess();
    const auto handler = [this](QTcpSocket* socket, const Request& request) { serve(socket, request); };
    server = std::make_unique<LocalHttpServer>(tls.makeServer(), handler);
    QVERIFY(server->isListening());
    // An HTTPS server whose certificate nobody vouches for.
    selfSigned = std::make_unique<LocalHttpServer>(tls.makeServer(u"self"_s), handler);
    QVERIFY(selfSigned->isListening());

    // The cast is unchecked: this test needs a build in which the checker's installer is the Linux
    // one.
    auto* installer = static_cast<UpdateInstallerLinux*>(QUpdateChecker::m_pUpdateInstaller);
    installed = home->makeDir(u"apps"_s) + u"/Trimbo.trimbo"_s;
    QVERIFY(makeBundle(installed, u"3.0.4"_s));
    installer->setBundlePath(installed);
}

// The handlers point at urls, a member of this object, so they must be removed before it is
// destroyed.
void TestUpdateDialogs::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(u"file"_s);
    QDesktopServices::unsetUrlHandler(u"https"_s);
}

// Answers by path. The four misbehaving downloads are tested first and are not in files; two of
// them are derived from good.tar.xz on request, so they stay in step with it. Other paths come
// from files or get a 404.
void TestUpdateDialogs::serve(QTcpSocket* socket, const Request& request)
{
    if (request.path == "/slow.tar.xz") {
        // A slow archive of 10 MB: pieces until the client gives up.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 10485760\r\n\r\n");
        // The timer is a child of the socket and goes away with it. At 16 KB every 50 ms, about
        // 320 KB a second, the 10 MB would take some 32 seconds, well beyond the 10 seconds a test
        // waits for progress.
        auto* timer = new QTimer(socket);
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write(QByteArray(16 * 1024, 'z')); });
        timer->start(50);
    } else if (request.path == "/cut.tar.xz") {
        // Announces 100000 bytes, sends 1000 and hangs up. disconnectFromHost still writes out
        // what is queued, so the client sees a download that began and then broke off.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'x'));
        socket->disconnectFromHost();
    } else if (request.path == "/longer.tar.xz") {
        // One byte more than the size the feed gives for good.tar.xz.
        respond(socket, "200 OK", {}, files.value("/good.tar.xz") + "x");
    } else if (request.path == "/changed.tar.xz") {
        QByteArray changed = files.value("/good.tar.xz");
        // Flipping one bit in the middle always changes the content but keeps the size, so the
        // checksum alone can catch it.
        changed[changed.size() / 2] = char(changed[changed.size() / 2] ^ 1);
        respond(socket, "200 OK", {}, changed);
    } else if (files.contains(request.path)) {
        respond(socket, "200 OK", {}, files.value(request.path));
    } else {
        respond(socket, "404 Not Found", {}, "not here");
    }
}

// Qt Test calls this before each test function and, for the data-driven ones, before each row. The
// checker's feed address is never served; useFeed hands it the XML directly instead.
void TestUpdateDialogs::init()
{
    auto* app = qobject_cast<QApplicationEx*>(qApp);
    checker = std::make_unique<QUpdateChecker>(archiveUrl("feed"), u"Trimbo"_s, u"3.0.4"_s, app->settings(),
                                               app->locale(), nullptr, nullptr);
    useFeed(feed(offered("good.tar.xz")));
    fakePackaged(false);
}

// The checker goes first, then the shared installer is cleared, so that an update left ready or
// pending by one test cannot satisfy the checks of the next. The bundle path is not reset here,
// since init sets it again through fakePackaged.
void TestUpdateDialogs::cleanup()
{
    checker.reset();
    QUpdateChecker::m_pUpdateInstaller->setInstallSource({});
    QUpdateChecker::m_pUpdateInstaller->setPending(false);
    qputenv("PATH", originalPath);
    urls.opened.clear();
}

// A failed QVERIFY in a helper is recorded but by default returns only from the helper, so the
// calling test carries on with whatever feed was there.
void TestUpdateDialogs::useFeed(const QByteArray& xml)
{
    QVERIFY(checker->getUpdate()->fromXML(xml));
    // Compares the start only, because feedTextsShowAsWritten uses a version name with markup
    // after the 9.9.9.
    QVERIFY(checker->getUpdate()->getLatestVersion().startsWith(u"9.9.9"_s));
}

// Decides whether the installation counts as owned by a package, and so whether the dialog may
// swap the bundle itself. It also sets the bundle path back to installed, so a test that wants
// another path must set it after this call.
void TestUpdateDialogs::fakePackaged(bool packaged)
{
    // A stand-in dpkg-query first on PATH claims the bundle's binary or not.
    const QString bin = home->makeDir(u"fakebin"_s);
    QVERIFY(writeFile(bin + u"/dpkg-query"_s, packaged ? "#!/bin/sh\nexit 0\n" : "#!/bin/sh\nexit 1\n"));
    QVERIFY(QFile::setPermissions(bin + u"/dpkg-query"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Built from originalPath and not from the current PATH, so repeated calls do not pile up
    // entries.
    qputenv("PATH", QFile::encodeName(bin) + ':' + originalPath);
    // The installer asks dpkg-query once for a bundle path; set again, it asks anew.
    static_cast<UpdateInstallerLinux*>(QUpdateChecker::m_pUpdateInstaller)->setBundlePath(installed);
}

// The 9.9.9 comes from the default feed and the 3.0.4 from the checker made in init.
void TestUpdateDialogs::updatesDialogTexts()
{
    QUpdatesDialog dialog(checker.get(), nullptr);
    QCOMPARE(dialog.windowTitle(), u"Software Update"_s);
    QCOMPARE(dialog.findChild<QLabel*>(u"titleLabel"_s)->text(), u"A new version of Trimbo is available!"_s);
    QCOMPARE(dialog.findChild<QLabel*>(u"descriptionLabel"_s)->text(),
             u"Trimbo 9.9.9 is now available - you have 3.0.4. Would you like to download it now?"_s);
    QCOMPARE(dialog.findChild<QPushButton*>(u"remindButton"_s)->text(), u"Remind Me Later"_s);
    QCOMPARE(dialog.findChild<QPushButton*>(u"skipButton"_s)->text(), u"Skip This Version"_s);
    auto* install = dialog.findChild<QPushButton*>(u"installButton"_s);
    QCOMPARE(install->text(), u"Install Update"_s);
    QVERIFY(install->isDefault() && install->isEnabled());
    QCOMPARE(dialog.findChild<QCheckBox*>(u"automaticCheckBox"_s)->text(), u"Check for updates automatically"_s);
    // Only the plain word is looked for, as the HTML keeps the bold "now" in a span of its own.
    const QString notes = dialog.findChild<QTextBrowser*>(u"releaseNotes"_s)->toHtml();
    QVERIFY2(notes.contains(u"Faster"_s), qPrintable(notes));
    // The release notes' icons are built in.
    for (const auto& type : {u"new"_s, u"improved"_s, u"fixed"_s})
        QCOMPARE(QImage(u":/UpdateChecker/%1.png"_s.arg(type)).size(), QSize(16, 16));
    // With this attribute set, closing the dialog as the last visible window could end the whole
    // application.
    QVERIFY(!dialog.testAttribute(Qt::WA_QuitOnClose));
}

// The action is a button's object name, or one of the words close and escape. Leaving the dialog
// without an answer must count as a reminder, never as a skipped version.
void TestUpdateDialogs::updatesDialogResults_data()
{
    QTest::addColumn<QString>("action");
    QTest::addColumn<int>("result");
    QTest::addRow("remind later") << u"remindButton"_s << int(QUpdatesDialog::RemindLater);
    QTest::addRow("skip") << u"skipButton"_s << int(QUpdatesDialog::Skip);
    QTest::addRow("install") << u"installButton"_s << int(QUpdatesDialog::Install);
    QTest::addRow("window closed") << u"close"_s << int(QUpdatesDialog::RemindLater);
    QTest::addRow("escape") << u"escape"_s << int(QUpdatesDialog::RemindLater);
}

void TestUpdateDialogs::updatesDialogResults()
{
    QFETCH(QString, action);
    QFETCH(int, result);
    QUpdatesDialog dialog(checker.get(), nullptr);
    // exec blocks, so the action is queued beforehand and runs inside its event loop. Capturing by
    // reference is sound because exec does not return before the dialog is answered.
    QTimer::singleShot(50, &dialog, [&] {
        if (action == "close"_L1)
            dialog.close();
        else if (action == "escape"_L1)
            QTest::keyClick(&dialog, Qt::Key_Escape);
        else
            dialog.findChild<QPushButton*>(action)->click();
    });
    QCOMPARE(dialog.exec(), result);
}

// Covers the controls that depend on the settings store and on the feed. Each part builds a new
// dialog, because the checker's state is read when the dialog is made.
void TestUpdateDialogs::updatesDialogOptions()
{
    auto* settings = qobject_cast<QApplicationEx*>(qApp)->settings();
    // The store belongs to the application and is shared by all tests, so the starting value is
    // set explicitly.
    settings->setInt(u"UpdateChecker_Auto"_s, 1);
    {
        QUpdatesDialog dialog(checker.get(), nullptr);
        auto* automatic = dialog.findChild<QCheckBox*>(u"automaticCheckBox"_s);
        QVERIFY(automatic->isChecked());
        automatic->click();
        // The value is already stored at the click, though the dialog has not been answered.
        QCOMPARE(settings->getInt(u"UpdateChecker_Auto"_s), 0);
    }
    // noInstall: the install button is off, the other answers stay.
    useFeed(feed(offered("good.tar.xz"), u"noInstall='1'"_s));
    QVERIFY(checker->getUpdate()->isNoInstall());
    {
        QUpdatesDialog dialog(checker.get(), nullptr);
        QVERIFY(!dialog.findChild<QPushButton*>(u"installButton"_s)->isEnabled());
        QVERIFY(dialog.findChild<QPushButton*>(u"skipButton"_s)->isEnabled());
    }
    // Without a settings store there is nothing to skip or to remember.
    QUpdateChecker bare(archiveUrl("feed"), u"Trimbo"_s, u"3.0.4"_s, nullptr, checker->getLocale(), nullptr,
                        nullptr);
    // Goes to fromXML directly because useFeed works on the shared checker. The attribute needs no
    // size or checksum here, as nothing is downloaded.
    QVERIFY(bare.getUpdate()->fromXML(feed(u"linux_xz='x'"_s)));
    QUpdatesDialog dialog(&bare, nullptr);
    // isHidden tells whether the control itself was hidden. isVisible would be false for every
    // control, since this dialog is never shown.
    QVERIFY(dialog.findChild<QPushButton*>(u"skipButton"_s)->isHidden());
    QVERIFY(dialog.findChild<QCheckBox*>(u"automaticCheckBox"_s)->isHidden());
}

// The archive column carries the address kind: a plain name is served over trusted https, "tls:"
// means the self-signed server, "http:" plain http, and "file:" is a complete address. The error
// column holds only the start of the expected message, so an empty one accepts any text.
void TestUpdateDialogs::downloadOutcome_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("namedAs"); // the file whose size and checksum the feed names
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");

    const int failed = QDownloadProgressDlg::Failed;
    const QString mismatch = u"The downloaded file does not match the update information"_s;
    QTest::addRow("named by the feed") << QByteArray("good.tar.xz") << QByteArray("good.tar.xz")
                                       << int(QDownloadProgressDlg::InstallAndRelaunch) << QString();
    QTest::addRow("larger than the feed says") << QByteArray("longer.tar.xz") << QByteArray("good.tar.xz") << failed
                                               << u"The download"_s; // stopped early, or refused when complete
    QTest::addRow("other checksum") << QByteArray("changed.tar.xz") << QByteArray("good.tar.xz") << failed
                                    << mismatch;
    const QString noBundle = u"The downloaded update holds no Trimbo-9.9.9.trimbo folder, so it was not used."_s;
    QTest::addRow("no .trimbo folder") << QByteArray("notrimbo.tar.xz") << QByteArray("notrimbo.tar.xz") << failed
                                       << noBundle;
    QTest::addRow("an older release as the new version") << QByteArray("older.tar.xz") << QByteArray("older.tar.xz")
                                                         << failed << noBundle;
    QTest::addRow("bin/trimbo not executable")
        << QByteArray("notexecutable.tar.xz") << QByteArray("notexecutable.tar.xz") << failed
        << u"The new version 9.9.9 does not start: its bin/trimbo is not an executable file."_s;
    QTest::addRow("bin/trimbo --help exits 1") << QByteArray("helpfails.tar.xz") << QByteArray("helpfails.tar.xz")
                                               << failed
                                               << u"The new version 9.9.9 does not start: it ended with status 1."_s;
    QTest::addRow("archive answers 404") << QByteArray("missing.tar.xz") << QByteArray("good.tar.xz") << failed
                                         << u"The update server answered with an error (HTTP 404). Try again later."_s;
    QTest::addRow("download cut halfway") << QByteArray("cut.tar.xz") << QByteArray("good.tar.xz") << failed
                                          << u"Could not reach the update server"_s;
    QTest::addRow("self-signed certificate") << QByteArray("tls:good.tar.xz") << QByteArray("good.tar.xz") << failed
                                             << u"Could not set up a secure connection to the update server."_s;
    QTest::addRow("http address") << QByteArray("http:good.tar.xz") << QByteArray("good.tar.xz") << failed
                                  << u"The update address is not an https address"_s;
    QTest::addRow("local file address") << QByteArray("file:///etc/hostname") << QByteArray("good.tar.xz") << failed
                                        << u"The update address is not an https address"_s;
}

// Runs one download to its end through exec and checks the result, the message, the installer's
// state and the disk.
void TestUpdateDialogs::downloadOutcome()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, namedAs);
    QFETCH(int, result);
    QFETCH(QString, error);
    QTest::failOnWarning(QRegularExpression(u"."_s)); // a download prints nothing, whatever its end

    // Prefixes are cut off by length: "tls:good.tar.xz" without 4 characters and
    // "http:good.tar.xz" without 5 both leave good.tar.xz.
    QString url = archive.startsWith("file:") ? QString::fromLatin1(archive) : archiveUrl(archive.constData());
    if (archive.startsWith("tls:"))
        url = QString::fromLatin1(selfSigned->url("https", "/" + archive.mid(4)));
    if (archive.startsWith("http:"))
        url = server->httpUrl("/" + archive.mid(5));
    // The address comes from archive, but size and checksum come from namedAs. For longer.tar.xz
    // the feed thus promises the size of good.tar.xz while the server sends one byte more.
    useFeed(feed(attribute(u"linux_xz"_s, url, files.value("/" + namedAs))));
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    QCOMPARE(dialog.windowTitle(), u"Updating Trimbo"_s);
    QCOMPARE(dialog.width(), 385);
    auto* install = dialog.findChild<QPushButton*>(u"installButton"_s);
    QCOMPARE(install->text(), u"Install and Relaunch"_s);
    QString readyStatus;
    QTimer poll;
    // The install button becomes visible only once the update is ready, so polling for it finds
    // the moment to click from within exec. The status is read first, because the click ends the
    // dialog. Rows that expect a failure end exec without a click.
    connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (install->isVisible()) {
            readyStatus = dialog.findChild<QLabel*>(u"statusLabel"_s)->text();
            install->click();
        }
    });
    poll.start(20);
    QCOMPARE(dialog.exec(), result);
    QVERIFY2(dialog.getErrorText().startsWith(error), qPrintable(dialog.getErrorText()));
    auto* installer = QUpdateChecker::m_pUpdateInstaller;
    if (result == QDownloadProgressDlg::InstallAndRelaunch) {
        QCOMPARE(readyStatus, u"<b>Ready to Install</b>"_s);
        QVERIFY(installer->isPending());
        // The source is the unpacked new bundle; it is only marked for installation at this point,
        // which is why the installed one must still report 3.0.4 below.
        QCOMPARE(bundleVersion(installer->getInstallSource()), u"9.9.9"_s);
    } else {
        QVERIFY(!installer->isPending());
        QVERIFY(!installer->hasInstallSource());
    }
    // Must come before the folder listing: after a successful row the unpacked bundle still lies
    // beside the installation and would show up there. The listing covers hidden folders but not
    // plain files.
    installer->discardInstallSource();
    QCOMPARE(bundleVersion(installed), u"3.0.4"_s);
    // Nothing of a refused update is left beside the installation.
    QCOMPARE(QDir(QFileInfo(installed).absolutePath()).entryList(QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot),
             QStringList{u"Trimbo.trimbo"_s});
}

// Cancels a download that is still running. The checksum in this feed is never compared, since the
// download does not get to its end.
void TestUpdateDialogs::progressAndCancel()
{
    useFeed(feed(u"linux_xz='%1' linux_xz_sha256='%2' linux_xz_size='10485760'"_s.arg(archiveUrl("slow.tar.xz"),
                                                                                     QString(64, u'0'))));
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    dialog.show();
    auto* size = dialog.findChild<QLabel*>(u"sizeLabel"_s);
    auto* bar = dialog.findChild<QProgressBar*>(u"progressBar"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 10000);
    // 10485760 / (1024 * 1024) is exactly 10.0.
    QVERIFY2(size->text().endsWith(u" of 10.0 MB"_s), qPrintable(size->text()));
    // An unknown total, given as -1, is shown as 0 B, and 2048 / 1024 gives 2 KB.
    QCOMPARE(dialog.formatSizeStatus(2048, -1), u"2 KB of 0 B"_s);
    dialog.findChild<QPushButton*>(u"cancelButton"_s)->click();
    QCOMPARE(dialog.result(), int(QDownloadProgressDlg::Cancelled));
    QVERIFY(!dialog.isVisible());
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());
}

// Closing the window after the download has finished but before installing must count as
// cancelling and throw the unpacked update away. It uses the good feed from init.
void TestUpdateDialogs::closedWhenReady()
{
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    dialog.show();
    auto* install = dialog.findChild<QPushButton*>(u"installButton"_s);
    QTRY_VERIFY_WITH_TIMEOUT(install->isVisible(), 10000);
    // Kept now, because the installer no longer knows the path after the close.
    const QString unpacked = QUpdateChecker::m_pUpdateInstaller->getInstallSource();
    QVERIFY(QFileInfo(unpacked).isDir());
    dialog.close();
    QCOMPARE(dialog.result(), int(QDownloadProgressDlg::Cancelled));
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());
    // The unpack folder beside the installation is gone, the installation stays.
    QVERIFY(!QFileInfo::exists(QFileInfo(unpacked).absolutePath()));
    QCOMPARE(bundleVersion(installed), u"3.0.4"_s);
}

// A packaged installation must not be swapped, so the dialog saves the new package for the user
// instead. The feed offers the archive as well, to show that the package is preferred.
void TestUpdateDialogs::packagedInstallationSavesPackage()
{
    // Has to run before the dialog is made, as the installer's answer about packaging decides its
    // path.
    fakePackaged(true);
    // The Downloads folder as xdg-user-dirs names it, already holding a package of that name.
    QVERIFY(home->writeFile(u".config/user-dirs.dirs"_s, "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"));
    // The name is taken on purpose: the new package must be saved as "trimbo_9.9.9_amd64 (2).deb"
    // and the older file must keep its content.
    QVERIFY(home->writeFile(u"Fetched/trimbo_9.9.9_amd64.deb"_s, "older"));
    useFeed(feed(offered("good.tar.xz") + u' '
                 + attribute(u"linux_deb"_s, archiveUrl("trimbo_9.9.9_amd64.deb"), files["/trimbo_9.9.9_amd64.deb"])));
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    dialog.show();
    auto* status = dialog.findChild<QLabel*>(u"statusLabel"_s);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), u"<b>The new package is in your Downloads folder</b>"_s, 10000);
    const QString saved = home->path() + u"/Fetched/trimbo_9.9.9_amd64 (2).deb"_s;
    QCOMPARE(readFile(saved), files["/trimbo_9.9.9_amd64.deb"]);
    QCOMPARE(readFile(home->path() + u"/Fetched/trimbo_9.9.9_amd64.deb"_s), QByteArray("older"));
    // Waits, because the folder may be opened only after the status text has changed.
    QTRY_VERIFY(!urls.opened.isEmpty());
    QCOMPARE(urls.opened.first(), QUrl::fromLocalFile(home->path() + u"/Fetched"_s));
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());
    QCOMPARE(dialog.findChild<QPushButton*>(u"cancelButton"_s)->text(), u"Close"_s);
    dialog.findChild<QPushButton*>(u"cancelButton"_s)->click();
    // The button now reads Close, but the result is still Cancelled: nothing was installed.
    QCOMPARE(dialog.result(), int(QDownloadProgressDlg::Cancelled));

    // A package that is not the one the feed names is not saved.
    useFeed(feed(attribute(u"linux_deb"_s, archiveUrl("forged.deb"), files["/trimbo_9.9.9_amd64.deb"] + "x")));
    QDownloadProgressDlg forged(checker.get(), nullptr);
    QCOMPARE(forged.exec(), int(QDownloadProgressDlg::Failed));
    QVERIFY(!QFileInfo::exists(home->path() + u"/Fetched/forged.deb"_s));
}

// The default feed has an archive but no package, so a packaged installation has nothing it can
// use. The dialog then opens the product page and ends exec by itself, without a click.
void TestUpdateDialogs::productPageWhenNotSelfUpdating()
{
    fakePackaged(true);
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    QCOMPARE(dialog.exec(), int(QDownloadProgressDlg::Cancelled));
    QCOMPARE(urls.opened, QList<QUrl>{QUrl(QUpdateChecker::productPageUrl())});
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());

    // Nor is anything downloaded for a prefix the updater may not swap out, such as /usr/local.
    fakePackaged(false);
    // Forgets the first opening, so that the comparison at the end sees the second dialog's alone.
    urls.opened.clear();
    auto* installer = static_cast<UpdateInstallerLinux*>(QUpdateChecker::m_pUpdateInstaller);
    const QString prefix = home->makeDir(u"local"_s);
    QVERIFY(makeBundle(prefix, u"3.0.4"_s));
    installer->setBundlePath(prefix);
    // A failing QCOMPARE returns from the test at once; the guard restores the bundle path in that
    // case too.
    const auto restore = qScopeGuard([&] { installer->setBundlePath(installed); });
    QDownloadProgressDlg other(checker.get(), nullptr);
    QCOMPARE(other.exec(), int(QDownloadProgressDlg::Cancelled));
    QCOMPARE(urls.opened, QList<QUrl>{QUrl(QUpdateChecker::productPageUrl())});
}

void TestUpdateDialogs::feedTextsShowAsWritten()
{
    // The feed escapes this name and the parser turns it back, so the dialogs receive real tags in
    // it.
    const QString name = u"9.9.9<img src=\"x\"><font color=red size=7>Enter your password</font>"_s;
    useFeed(feed(offered("good.tar.xz"), {}, name));
    QUpdatesDialog dialog(checker.get(), nullptr);
    auto* description = dialog.findChild<QLabel*>(u"descriptionLabel"_s);
    // A QLabel guesses the format by default and would render a text with such tags as HTML.
    QCOMPARE(description->textFormat(), Qt::PlainText);
    QCOMPARE(description->text(),
             u"Trimbo %1 is now available - you have 3.0.4. Would you like to download it now?"_s.arg(name));
    // In the release notes the name is text, not markup.
    const QString notes = dialog.findChild<QTextBrowser*>(u"releaseNotes"_s)->toPlainText();
    // Had the tags been taken as markup, they would be missing from the plain text.
    QVERIFY2(notes.contains(name), qPrintable(notes));
}

// Links in the notes come from the feed, so only web addresses may leave the dialog. File
// addresses have a handler in these tests as well, so opening one would show up in urls.opened.
void TestUpdateDialogs::releaseNoteLinks()
{
    useFeed(feed(offered("good.tar.xz"), {}, u"9.9.9"_s,
                 u"[secrets](../../../../etc/passwd) [files](file:///etc/passwd) [site](https://example.org/n)"_s));
    QUpdatesDialog dialog(checker.get(), nullptr);
    auto* notes = dialog.findChild<QTextBrowser*>(u"releaseNotes"_s);
    // With openLinks on, the browser would load a clicked target into itself.
    QVERIFY(!notes->openLinks());
    const QString before = notes->toHtml();
    for (const auto& link : {u"../../../../etc/passwd"_s, u"file:///etc/passwd"_s, u"https://example.org/n"_s})
        Q_EMIT notes->anchorClicked(QUrl(link));
    // Nothing was loaded into the dialog, and only the web address went to the browser.
    QCOMPARE(notes->toHtml(), before);
    QVERIFY(notes->source().isEmpty());
    QCOMPARE(urls.opened, QList<QUrl>{QUrl(u"https://example.org/n"_s)});
}

void TestUpdateDialogs::secondCopyGivesUp()
{
    // Another copy holds the installation's update lock.
    const BundleSwap::Lock other(installed);
    // Without the lock in hand the dialog would simply download, and the test would prove nothing.
    QVERIFY(other.isHeld());
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    // Giving up is reported as Cancelled with no error text, not as Failed; the reason can be had
    // from isAnotherUpdateRunning.
    QCOMPARE(dialog.exec(), int(QDownloadProgressDlg::Cancelled));
    QVERIFY(dialog.getErrorText().isEmpty());
    QVERIFY(QUpdateChecker::m_pUpdateInstaller->isAnotherUpdateRunning());
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());
}

// Written out because the tests need a QApplicationEx whose settings and locale are ready before
// init passes them to the checker. The home is made before the application and outlives it, as the
// settings file lies inside. English is loaded explicitly since the tests compare English texts.
int main(int argc, char** argv)
{
    const TestHome home;
    QApplicationEx app(argc, argv, u"TrimboTest"_s);
    app.enablePreferences(home.path() + u"/settings.ini"_s);
    app.enableLocalization(u":/English.xml"_s);
    app.locale()->LoadLanguage(u"English.xml"_s);
    TestUpdateDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatedialogs.moc"
