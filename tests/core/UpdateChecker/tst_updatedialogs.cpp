/*
 * Tests the dialog that offers an update and the one that downloads it, using real archives and
 * signatures served from local HTTP and HTTPS servers. initTestCase() makes the keys, the served
 * files and an installed 3.0.4 bundle, and points the application's installer at that bundle and
 * at the test's public key. Each test gets a fresh checker whose feed is parsed directly from a
 * string, and the address in that feed decides what the download dialog meets. Results are read
 * from the dialog, from the shared installer, whose state cleanup() resets, and from the addresses
 * caught by UrlCatcher.
 */
#include "core/UpdateChecker/QDownloadProgressDlg.h"
#include "core/UpdateChecker/QUpdatesDialog.h"

#include "core/AppLocale.h"
#include "core/AppSettings.h"
#include "core/QApplicationEx.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/UpdateInstallerLinux.h"

#include "LocalHttpServer.h"
#include "TestHome.h"
#include "UpdateFixture.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDir>
#include <QImage>
#include <QLabel>
#include <QNetworkProxy>
#include <QProgressBar>
#include <QPushButton>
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

// Start of the message for failed transfers; the dialog adds the network error's number and text
// after it.
const QString connectError = u"An error occurred while downloading the update. Please try again later."_s;

// Not compressed, because the tests hand it straight to fromXML(). Both values are filled in by
// one arg() call, so a percent sign in an address is not taken for a second placeholder.
QByteArray feed(const QString& download, const QString& versionAttributes = {})
{
    return u"<updates><download %1/><history>"
           "<version name='9.9.9' date='1.2.2026' %2><item type='new'><html lang='en'>Faster **now**</html></item>"
           "</version></history></updates>"_s.arg(download, versionAttributes)
        .toUtf8();
}

} // namespace

/// Receives what the dialogs ask the desktop to open.
class UrlCatcher : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> opened;

public Q_SLOTS:
    // Called by its name through QDesktopServices::setUrlHandler(), so it has to remain a slot
    // named "open" that takes a QUrl.
    void open(const QUrl& url) { opened.append(url); }
};

// The servers, keys and installed bundle are made once and shared by the tests. The checker, the
// feed and the faked package state are set up again before each one.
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

private:
    void serve(QTcpSocket* socket, const Request& request);
    void useFeed(const QByteArray& xml);
    QString archiveUrl(const char* name) const { return server->httpUrl(QByteArray("/") + name); }
    void fakePackaged(bool packaged);

    // Declared first and so destroyed last, after the servers and the checker that use files below
    // it.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<LocalHttpServer> server;
    std::unique_ptr<LocalHttpServer> selfSigned;
    // Maps a request path, including the leading slash, to the body served for it. A path that is
    // not in here gets a 404, unless serve() handles it specially.
    QHash<QByteArray, QByteArray> files;
    // Its public key is the one given to the installer, so only signatures made with this key
    // verify.
    SigningKey maker;
    // A valid key that the installer does not know, for a signature that is well formed but from
    // the wrong signer.
    SigningKey other;
    // Path of the 3.0.4 bundle that plays the running installation. The dialogs only prepare an
    // update, so its version has to stay 3.0.4 throughout.
    QString installed;
    std::unique_ptr<QUpdateChecker> checker;
    UrlCatcher urls;
    QByteArray originalPath;
};

void TestUpdateDialogs::initTestCase()
{
    home = std::make_unique<TestHome>();
    QNetworkProxy::setApplicationProxy(QNetworkProxy::NoProxy);
    // Without these handlers the tests would open real file manager and browser windows.
    QDesktopServices::setUrlHandler(u"file"_s, &urls, "open");
    QDesktopServices::setUrlHandler(u"https"_s, &urls, "open");
    // Taken before fakePackaged() first changes PATH, so that cleanup() can put the real value
    // back.
    originalPath = qgetenv("PATH");

    const QString keys = home->makeDir(u"keys"_s);
    QVERIFY(makeSigningKey(keys, u"maker"_s, maker));
    QVERIFY(makeSigningKey(keys, u"other"_s, other));
    // The archives the server offers, each with its signature.
    const QString stage = home->makeDir(u"stage"_s);
    QVERIFY(makeBundle(stage + u"/Trimbo-9.9.9.trimbo"_s, u"9.9.9"_s));
    // The same content in a folder without the .trimbo ending, for an archive that is correctly
    // signed but holds no usable bundle.
    QVERIFY(makeBundle(stage + u"/Trimbo-9.9.9"_s, u"9.9.9"_s));
    const QString good = stage + u"/good.tar.xz"_s;
    const QString plain = stage + u"/plain.tar.xz"_s;
    QVERIFY(makeTarXz(good, stage, {u"Trimbo-9.9.9.trimbo"_s}));
    QVERIFY(makeTarXz(plain, stage, {u"Trimbo-9.9.9"_s}));
    files["/good.tar.xz"] = readFile(good);
    files["/good.tar.xz.sig"] = sign(maker, good);
    // One extra byte after signing is enough: the signature belongs to the archive without it.
    files["/tampered.tar.xz"] = readFile(good) + "x";
    files["/tampered.tar.xz.sig"] = sign(maker, good);
    // No .sig entry is made for this one, so the request for its signature ends in a 404.
    files["/unsigned.tar.xz"] = readFile(good);
    files["/otherkey.tar.xz"] = readFile(good);
    files["/otherkey.tar.xz.sig"] = sign(other, good);
    files["/notrimbo.tar.xz"] = readFile(plain);
    files["/notrimbo.tar.xz.sig"] = sign(maker, plain);
    // The archive itself is good; its signature is produced endlessly by serve() and therefore has
    // no entry here.
    files["/hugesig.tar.xz"] = readFile(good);
    // A few bytes suffice, because the tests compare the saved package byte by byte and do not
    // unpack it.
    QVERIFY(writeFile(stage + u"/trimbo.deb"_s, "!<arch>\ndebian-binary"));
    files["/trimbo_9.9.9_amd64.deb"] = readFile(stage + u"/trimbo.deb"_s);
    files["/trimbo_9.9.9_amd64.deb.sig"] = sign(maker, stage + u"/trimbo.deb"_s);
    // The package changed after signing, served with the signature of the unchanged one.
    files["/forged.deb"] = files["/trimbo_9.9.9_amd64.deb"] + "x";
    files["/forged.deb.sig"] = files["/trimbo_9.9.9_amd64.deb.sig"];

    server = std::make_unique<LocalHttpServer>(std::make_unique<QTcpServer>(),
                                               [this](QTcpSocket* socket, const Request& request) {
                                                   serve(socket, request);
                                               });
    QVERIFY(server->isListening());

    // An HTTPS server whose certificate nobody vouches for, made now.
    const QString tls = home->makeDir(u"tls"_s);
    QVERIFY(runOpenssl(tls, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                             u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-keyout"_s, u"self.key"_s, u"-out"_s,
                             u"self.crt"_s, u"-days"_s, u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                             u"subjectAltName=IP:127.0.0.1"_s}));
    auto configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile(tls + u"/self.crt"_s)));
    // The algorithm has to match the key type requested from openssl above; with another one
    // QSslKey would be null and the handshake would fail for the wrong reason.
    configuration.setPrivateKey(QSslKey(readFile(tls + u"/self.key"_s), QSsl::Ec));
    auto tlsServer = std::make_unique<QSslServer>();
    tlsServer->setSslConfiguration(configuration);
    // Uses the same serve() as the plain server, so a download that fails here differs from a
    // working one only in the TLS connection.
    selfSigned = std::make_unique<LocalHttpServer>(std::move(tlsServer), [this](QTcpSocket* socket,
                                                                                const Request& request) {
        serve(socket, request);
    });
    QVERIFY(selfSigned->isListening());

    // An unchecked cast: these tests need the application's installer to be the Linux one.
    auto* installer = static_cast<UpdateInstallerLinux*>(QUpdateChecker::m_pUpdateInstaller);
    installed = home->makeDir(u"apps"_s) + u"/Trimbo.trimbo"_s;
    QVERIFY(makeBundle(installed, u"3.0.4"_s));
    installer->setBundlePath(installed);
    // Replaces the key the installer checks against, so that archives signed with the key made
    // above verify.
    installer->setPublicKey(maker.rawPublicKey);
}

// The handlers refer to urls, a member of this object, so they have to be removed before it is
// destroyed.
void TestUpdateDialogs::cleanupTestCase()
{
    QDesktopServices::unsetUrlHandler(u"file"_s);
    QDesktopServices::unsetUrlHandler(u"https"_s);
}

// Answers for both servers. The special paths come before the lookup in files, because they need
// answers that are incomplete or spread over time.
void TestUpdateDialogs::serve(QTcpSocket* socket, const Request& request)
{
    if (request.path == "/hugesig.tar.xz.sig" || request.path == "/slow.tar.xz") {
        // A gigabyte of signature, or a slow archive of 10 MB: pieces until the client gives up.
        const QByteArray size = request.path == "/slow.tar.xz" ? "10485760" : "1073741824";
        // The announced length makes the client expect the full size, although the body arrives
        // piece by piece.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: " + size + "\r\n\r\n");
        // Owned by the socket, so the sending stops when the socket is deleted.
        auto* timer = new QTimer(socket);
        // 16 KB every 50 ms is about 320 KB per second. The 10 MB archive would need 640 pieces,
        // some 32 seconds, which leaves progressAndCancel() ample time to cancel in the middle.
        QObject::connect(timer, &QTimer::timeout, socket, [socket] { socket->write(QByteArray(16 * 1024, 'z')); });
        timer->start(50);
    } else if (request.path == "/cut.tar.xz") {
        // Announces 100000 bytes, sends 1000 and closes, so the client sees a connection that
        // ended too early. disconnectFromHost() still sends what is waiting in the buffer.
        socket->write("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n" + QByteArray(1000, 'x'));
        socket->disconnectFromHost();
    } else if (files.contains(request.path)) {
        respond(socket, "200 OK", {}, files.value(request.path));
    } else {
        respond(socket, "404 Not Found", {}, "not here");
    }
}

void TestUpdateDialogs::init()
{
    auto* app = qobject_cast<QApplicationEx*>(qApp);
    // No feed is served under this address; useFeed() supplies it without a request.
    checker = std::make_unique<QUpdateChecker>(server->httpUrl("/feed"), u"Trimbo"_s, u"3.0.4"_s, app->settings(),
                                               app->locale(), nullptr, nullptr);
    useFeed(feed(u"linux_xz='%1'"_s.arg(archiveUrl("good.tar.xz"))));
    fakePackaged(false);
}

// The installer is shared by all tests, so an install source or a pending mark left behind would
// falsify the checks of the next test.
void TestUpdateDialogs::cleanup()
{
    checker.reset();
    QUpdateChecker::m_pUpdateInstaller->setInstallSource({});
    QUpdateChecker::m_pUpdateInstaller->setPending(false);
    qputenv("PATH", originalPath);
    urls.opened.clear();
}

// Replaces the checker's update data at once, so a dialog has to be constructed after this call to
// show it. A failed check here ends only this helper and not the calling test, which is still
// marked as failed.
void TestUpdateDialogs::useFeed(const QByteArray& xml)
{
    QVERIFY(checker->getUpdate()->fromXML(xml));
    QCOMPARE(checker->getUpdate()->getLatestVersion(), u"9.9.9"_s);
}

// Chooses whether the installation looks as if it came from a distribution package: exit code 0
// means the package system knows the binary, 1 that it does not.
void TestUpdateDialogs::fakePackaged(bool packaged)
{
    // A stand-in dpkg-query first on PATH claims the bundle's binary or not.
    const QString bin = home->makeDir(u"fakebin"_s);
    QVERIFY(writeFile(bin + u"/dpkg-query"_s, packaged ? "#!/bin/sh\nexit 0\n" : "#!/bin/sh\nexit 1\n"));
    QVERIFY(QFile::setPermissions(bin + u"/dpkg-query"_s, QFileDevice::ReadOwner | QFileDevice::ExeOwner));
    // Always built from the original PATH, so repeated calls do not pile up, and the real tools
    // behind the fake folder stay reachable.
    qputenv("PATH", QFile::encodeName(bin) + ':' + originalPath);
}

// Reads the widgets without showing the dialog, so all of these texts have to be set by its
// constructor.
void TestUpdateDialogs::updatesDialogTexts()
{
    QUpdatesDialog dialog(checker.get(), nullptr);
    QCOMPARE(dialog.windowTitle(), u"Software Update"_s);
    QCOMPARE(dialog.findChild<QLabel*>(u"titleLabel"_s)->text(), u"<b>A new version of Trimbo is available!</b>"_s);
    QCOMPARE(dialog.findChild<QLabel*>(u"descriptionLabel"_s)->text(),
             u"Trimbo 9.9.9 is now available - you have 3.0.4. Would you like to download it now?"_s);
    QCOMPARE(dialog.findChild<QPushButton*>(u"remindButton"_s)->text(), u"Remind Me Later"_s);
    QCOMPARE(dialog.findChild<QPushButton*>(u"skipButton"_s)->text(), u"Skip This Version"_s);
    auto* install = dialog.findChild<QPushButton*>(u"installButton"_s);
    QCOMPARE(install->text(), u"Install Update"_s);
    QVERIFY(install->isDefault() && install->isEnabled());
    QCOMPARE(dialog.findChild<QCheckBox*>(u"automaticCheckBox"_s)->text(), u"Check for updates automatically"_s);
    const QString notes = dialog.findChild<QTextBrowser*>(u"releaseNotes"_s)->toHtml();
    QVERIFY2(notes.contains(u"Faster"_s), qPrintable(notes));
    // The release notes' icons are built in.
    for (const auto& type : {u"new"_s, u"improved"_s, u"fixed"_s})
        QCOMPARE(QImage(u":/UpdateChecker/%1.png"_s.arg(type)).size(), QSize(16, 16));
    // With this attribute set, closing the dialog could count as closing the last window and quit
    // the application.
    QVERIFY(!dialog.testAttribute(Qt::WA_QuitOnClose));
}

// "action" is the object name of a button, except for "close" and "escape", which
// updatesDialogResults() carries out itself. Both ways of dismissing the window have to count as
// "remind later" and not as "skip".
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
    // exec() blocks, so the answer is scheduled beforehand and arrives while the dialog runs its
    // own event loop.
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

void TestUpdateDialogs::updatesDialogOptions()
{
    auto* settings = qobject_cast<QApplicationEx*>(qApp)->settings();
    settings->setInt(u"UpdateChecker_Auto"_s, 1);
    {
        QUpdatesDialog dialog(checker.get(), nullptr);
        auto* automatic = dialog.findChild<QCheckBox*>(u"automaticCheckBox"_s);
        QVERIFY(automatic->isChecked());
        automatic->click();
        // The setting changes with the click itself; the dialog is neither shown nor answered
        // here.
        QCOMPARE(settings->getInt(u"UpdateChecker_Auto"_s), 0);
    }
    // noInstall: the install button is off, the other answers stay.
    useFeed(feed(u"linux_xz='%1'"_s.arg(archiveUrl("good.tar.xz")), u"noInstall='1'"_s));
    QVERIFY(checker->getUpdate()->isNoInstall());
    {
        QUpdatesDialog dialog(checker.get(), nullptr);
        QVERIFY(!dialog.findChild<QPushButton*>(u"installButton"_s)->isEnabled());
        QVERIFY(dialog.findChild<QPushButton*>(u"skipButton"_s)->isEnabled());
    }
    // Without a settings store there is nothing to skip or to remember.
    QUpdateChecker bare(server->httpUrl("/feed"), u"Trimbo"_s, u"3.0.4"_s, nullptr, checker->getLocale(), nullptr,
                        nullptr);
    QVERIFY(bare.getUpdate()->fromXML(feed(u"linux_xz='x'"_s)));
    QUpdatesDialog dialog(&bare, nullptr);
    // isHidden() is true only for a widget hidden explicitly. isVisible() would be of no use here,
    // being false for every child of a dialog that is not shown.
    QVERIFY(dialog.findChild<QPushButton*>(u"skipButton"_s)->isHidden());
    QVERIFY(dialog.findChild<QCheckBox*>(u"automaticCheckBox"_s)->isHidden());
}

// "error" is compared as a prefix, so an entry may stop where the text begins to vary. The four
// "unpackUpdate failed" rows have an archive that downloads well but is refused before it becomes
// an install source.
void TestUpdateDialogs::downloadOutcome_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<int>("result");
    QTest::addColumn<QString>("error");

    QTest::addRow("signed update") << QByteArray("good.tar.xz") << int(QDownloadProgressDlg::InstallAndRelaunch)
                                   << QString();
    QTest::addRow("tampered archive") << QByteArray("tampered.tar.xz") << int(QDownloadProgressDlg::Failed)
                                      << u"unpackUpdate failed"_s;
    QTest::addRow("signature by another key") << QByteArray("otherkey.tar.xz") << int(QDownloadProgressDlg::Failed)
                                              << u"unpackUpdate failed"_s;
    QTest::addRow("no .trimbo folder") << QByteArray("notrimbo.tar.xz") << int(QDownloadProgressDlg::Failed)
                                       << u"unpackUpdate failed"_s;
    QTest::addRow("missing signature") << QByteArray("unsigned.tar.xz") << int(QDownloadProgressDlg::Failed)
                                       << u"unpackUpdate failed"_s;
    QTest::addRow("archive answers 404") << QByteArray("missing.tar.xz") << int(QDownloadProgressDlg::Failed)
                                         << connectError + u"QNetworkReply::NetworkError 203: "_s;
    // Left without a number, so that any network error is accepted for a connection that breaks
    // off.
    QTest::addRow("download cut halfway") << QByteArray("cut.tar.xz") << int(QDownloadProgressDlg::Failed)
                                          << connectError + u"QNetworkReply::NetworkError "_s;
    // The "tls:" mark is the test's own; downloadOutcome() removes it and takes the address from
    // the HTTPS server.
    QTest::addRow("self-signed certificate") << QByteArray("tls:good.tar.xz") << int(QDownloadProgressDlg::Failed)
                                             << connectError + u"QNetworkReply::NetworkError 6: "_s;
    // The file scheme has to be refused by the address alone, before anything is read.
    QTest::addRow("local file address") << QByteArray("file:///etc/hostname") << int(QDownloadProgressDlg::Failed)
                                        << u"The update address 'file:///etc/hostname' is not a web address."_s;
    QTest::addRow("signature of a gigabyte") << QByteArray("hugesig.tar.xz") << int(QDownloadProgressDlg::Failed)
                                             << u"The download of "_s;
}

void TestUpdateDialogs::downloadOutcome()
{
    QFETCH(QByteArray, archive);
    QFETCH(int, result);
    QFETCH(QString, error);

    QString url = archive.startsWith("file:") ? QString::fromLatin1(archive) : archiveUrl(archive.constData());
    // mid(4) drops the mark: "tls:good.tar.xz" becomes "/good.tar.xz" on the HTTPS server.
    if (archive.startsWith("tls:"))
        url = QString::fromLatin1(selfSigned->url("https", "/" + archive.mid(4)));
    useFeed(feed(u"linux_xz='%1'"_s.arg(url)));
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    QCOMPARE(dialog.windowTitle(), u"Updating Trimbo"_s);
    QCOMPARE(dialog.width(), 385);
    auto* install = dialog.findChild<QPushButton*>(u"installButton"_s);
    QCOMPARE(install->text(), u"Install and Relaunch"_s);
    QString readyStatus;
    QTimer poll;
    // Plays the user. The install button becomes visible only once the update is unpacked and
    // verified, and clicking it ends exec(). In the failing rows it stays hidden and the dialog
    // ends by itself.
    connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (install->isVisible()) {
            // Read before the click, since the click closes the dialog.
            readyStatus = dialog.findChild<QLabel*>(u"statusLabel"_s)->text();
            install->click();
        }
    });
    poll.start(20);
    QCOMPARE(dialog.exec(), result);
    QVERIFY2(dialog.getErrorText().startsWith(error), qPrintable(dialog.getErrorText()));
    if (archive.startsWith("tls:"))
        QVERIFY2(dialog.getErrorText().contains(u"self-signed"_s), qPrintable(dialog.getErrorText()));
    auto* installer = QUpdateChecker::m_pUpdateInstaller;
    if (result == QDownloadProgressDlg::InstallAndRelaunch) {
        QCOMPARE(readyStatus, u"<b>Ready to Install</b>"_s);
        // Accepting only marks the update as pending; the bundle in place is checked to be still
        // 3.0.4 at the end.
        QVERIFY(installer->isPending());
        QCOMPARE(bundleVersion(installer->getInstallSource()), u"9.9.9"_s);
    } else {
        QVERIFY(!installer->isPending());
        QVERIFY(!installer->hasInstallSource());
    }
    QCOMPARE(bundleVersion(installed), u"3.0.4"_s);
}

void TestUpdateDialogs::progressAndCancel()
{
    useFeed(feed(u"linux_xz='%1'"_s.arg(archiveUrl("slow.tar.xz"))));
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    // Shown with show() and not exec(), so that the test keeps control while the download runs.
    dialog.show();
    auto* size = dialog.findChild<QLabel*>(u"sizeLabel"_s);
    auto* bar = dialog.findChild<QProgressBar*>(u"progressBar"_s);
    QTRY_VERIFY_WITH_TIMEOUT(bar->value() > 0, 10000);
    // 10485760 bytes divided by 1024 twice is 10.0 MB. Only the end is compared, because the
    // received part depends on timing.
    QVERIFY2(size->text().endsWith(u" of 10.0 MB"_s), qPrintable(size->text()));
    // A total of -1, meaning unknown, is shown as 0 B, and 2048 bytes as 2 KB.
    QCOMPARE(dialog.formatSizeStatus(2048, -1), u"2 KB of 0 B"_s);
    dialog.findChild<QPushButton*>(u"cancelButton"_s)->click();
    // Read directly after the click, so cancelling has to take effect at once and not when the
    // transfer ends.
    QCOMPARE(dialog.result(), int(QDownloadProgressDlg::Cancelled));
    QVERIFY(!dialog.isVisible());
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());
}

void TestUpdateDialogs::closedWhenReady()
{
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    dialog.show();
    auto* install = dialog.findChild<QPushButton*>(u"installButton"_s);
    QTRY_VERIFY_WITH_TIMEOUT(install->isVisible(), 10000);
    // Has to be remembered now, because closing the dialog clears the install source.
    const QString unpacked = QUpdateChecker::m_pUpdateInstaller->getInstallSource();
    QVERIFY(QFileInfo(unpacked).isDir());
    dialog.close();
    QCOMPARE(dialog.result(), int(QDownloadProgressDlg::Cancelled));
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());
    // The unpack folder beside the installation is gone, the installation stays.
    QVERIFY(!QFileInfo::exists(QFileInfo(unpacked).absolutePath()));
    QCOMPARE(bundleVersion(installed), u"3.0.4"_s);
}

void TestUpdateDialogs::packagedInstallationSavesPackage()
{
    fakePackaged(true);
    // The Downloads folder as xdg-user-dirs names it, already holding a package of that name.
    QVERIFY(home->writeFile(u".config/user-dirs.dirs"_s, "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n"));
    QVERIFY(home->writeFile(u"Fetched/trimbo_9.9.9_amd64.deb"_s, "older"));
    // The feed offers both forms; a packaged installation has to take the .deb and leave the
    // archive alone.
    useFeed(feed(u"linux_xz='%1' linux_deb='%2'"_s.arg(archiveUrl("good.tar.xz"),
                                                        archiveUrl("trimbo_9.9.9_amd64.deb"))));
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    dialog.show();
    auto* status = dialog.findChild<QLabel*>(u"statusLabel"_s);
    QTRY_COMPARE_WITH_TIMEOUT(status->text(), u"<b>The new package is in your Downloads folder</b>"_s, 10000);
    // The existing file is not overwritten: the new one gets " (2)" in front of its extension, and
    // the older content is checked below.
    const QString saved = home->path() + u"/Fetched/trimbo_9.9.9_amd64 (2).deb"_s;
    QCOMPARE(readFile(saved), files["/trimbo_9.9.9_amd64.deb"]);
    QCOMPARE(readFile(home->path() + u"/Fetched/trimbo_9.9.9_amd64.deb"_s), QByteArray("older"));
    // The folder may be opened only after the status text has changed, so this is retried.
    QTRY_VERIFY(!urls.opened.isEmpty());
    QCOMPARE(urls.opened.first(), QUrl::fromLocalFile(home->path() + u"/Fetched"_s));
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());
    QCOMPARE(dialog.findChild<QPushButton*>(u"cancelButton"_s)->text(), u"Close"_s);
    dialog.findChild<QPushButton*>(u"cancelButton"_s)->click();
    // Closing after a saved package still gives Cancelled, as there is nothing for the application
    // to install.
    QCOMPARE(dialog.result(), int(QDownloadProgressDlg::Cancelled));

    // A package whose signature does not verify is not saved.
    useFeed(feed(u"linux_deb='%1'"_s.arg(archiveUrl("forged.deb"))));
    QDownloadProgressDlg forged(checker.get(), nullptr);
    QCOMPARE(forged.exec(), int(QDownloadProgressDlg::Failed));
    QVERIFY(!QFileInfo::exists(home->path() + u"/Fetched/forged.deb"_s));
}

void TestUpdateDialogs::productPageWhenNotSelfUpdating()
{
    // The feed from init() has only the archive, so a packaged installation finds no package to
    // download. The dialog then opens the product page and returns without a click.
    fakePackaged(true);
    QDownloadProgressDlg dialog(checker.get(), nullptr);
    QCOMPARE(dialog.exec(), int(QDownloadProgressDlg::Cancelled));
    QCOMPARE(urls.opened, QList<QUrl>{QUrl(QUpdateChecker::productPageUrl())});
    QVERIFY(!QUpdateChecker::m_pUpdateInstaller->hasInstallSource());

    // Nor is anything downloaded for a prefix the updater may not swap out, such as /usr/local.
    fakePackaged(false);
    // Drops the address caught in the first half, so that the comparison below sees only what the
    // second dialog opens.
    urls.opened.clear();
    auto* installer = static_cast<UpdateInstallerLinux*>(QUpdateChecker::m_pUpdateInstaller);
    const QString prefix = home->makeDir(u"local"_s);
    // A complete bundle, but in a folder without the .trimbo ending, like a program installed
    // under a shared prefix.
    QVERIFY(makeBundle(prefix, u"3.0.4"_s));
    installer->setBundlePath(prefix);
    // Restores the shared installer's path on every way out, including the early return of a
    // failed comparison.
    const auto restore = qScopeGuard([&] { installer->setBundlePath(installed); });
    QDownloadProgressDlg other(checker.get(), nullptr);
    QCOMPARE(other.exec(), int(QDownloadProgressDlg::Cancelled));
    QCOMPARE(urls.opened, QList<QUrl>{QUrl(QUpdateChecker::productPageUrl())});
}

int main(int argc, char** argv)
{
    // Outlives the application declared after it, whose settings file is in this folder.
    // initTestCase() makes a TestHome of its own for the bundles and archives.
    const TestHome home;
    QApplicationEx app(argc, argv, u"TrimboTest"_s);
    app.enablePreferences(home.path() + u"/settings.ini"_s);
    app.enableLocalization(u":/English.xml"_s);
    // The tests compare the English texts word for word, so this language is loaded before a
    // dialog is constructed.
    app.locale()->LoadLanguage(u"English.xml"_s);
    TestUpdateDialogs test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_updatedialogs.moc"
