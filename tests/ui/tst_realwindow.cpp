// The built trimbo on the xcb platform under Xvfb, driven from outside as a
// user would: the window appears, a second start only wakes it, and the
// window manager's close request ends it with everything saved and nothing
// of the browsers' files changed.
#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"
#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTest>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

xcb_atom_t internAtom(xcb_connection_t* connection, const char* name)
{
    const auto cookie = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

/// What the close button does: WM_PROTOCOLS / WM_DELETE_WINDOW to the window.
bool sendDeleteWindow(const QByteArray& display, quint32 window)
{
    xcb_connection_t* const connection = xcb_connect(display.constData(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom(connection, "WM_PROTOCOLS");
    event.data.data32[0] = internAtom(connection, "WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    const bool sent = xcb_flush(connection) > 0;
    xcb_disconnect(connection);
    return sent;
}

/// A socket file left behind by a copy that crashed: bound, never unlinked.
bool leaveStaleSocket(const QString& path)
{
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    std::strncpy(address.sun_path, name.constData(), sizeof(address.sun_path) - 1);
    const bool bound = ::bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0;
    ::close(descriptor);
    return bound && QFile::exists(path);
}

} // namespace

class tst_RealWindow : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void checkWindowSecondStartAndClose();

private:
    QProcessEnvironment windowEnvironment() const;

    QProcess xvfb;
    QByteArray display;
    std::unique_ptr<TestHome> home;
    WindowFixture::Home paths;
};

void tst_RealWindow::initTestCase()
{
    const QString server = QStandardPaths::findExecutable(u"Xvfb"_s);
    if (server.isEmpty())
        QSKIP("Xvfb is not installed (Debian package xvfb)");
    QVERIFY2(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool is missing");
    // -displayfd picks a free display and writes its number to our stdout.
    xvfb.start(server, {u"-displayfd"_s, u"1"_s, u"-screen"_s, u"0"_s, u"1024x768x24"_s,
                        u"-nolisten"_s, u"tcp"_s});
    if (!xvfb.waitForStarted(5000))
        QSKIP("Xvfb cannot start here");
    while (!xvfb.canReadLine() && xvfb.state() == QProcess::Running)
        xvfb.waitForReadyRead(10000);
    const QByteArray number = xvfb.readLine().trimmed();
    if (number.isEmpty())
        QSKIP("Xvfb cannot start here");
    display = ':' + number;

    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    QVERIFY(WindowFixture::build(*home, paths, 4));
    QVERIFY(QDir().mkpath(home->runtimeDir()));
    QFile::setPermissions(home->runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

void tst_RealWindow::cleanupTestCase()
{
    if (xvfb.state() == QProcess::Running) {
        xvfb.terminate();
        xvfb.waitForFinished(5000);
    }
}

QProcessEnvironment tst_RealWindow::windowEnvironment() const
{
    auto environment = TrimboProcess::consoleEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(display));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);
    return environment;
}

void tst_RealWindow::checkWindowSecondStartAndClose()
{
    const auto before = TrimboProcess::treeHashes(home->path());
    QVERIFY(leaveStaleSocket(home->runtimeDir() + u"/trimbo_single_instance"_s));

    QProcess first;
    first.setProcessEnvironment(windowEnvironment());
    first.start(TrimboProcess::binary(), {});
    QVERIFY(first.waitForStarted());

    QProcess search;
    search.setProcessEnvironment(windowEnvironment());
    search.start(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--name"_s, u"^Trimbo 3\\.0\\.4$"_s});
    QVERIFY(search.waitForFinished(30000));
    const auto windows = search.readAllStandardOutput().trimmed().split('\n');
    QCOMPARE(windows.size(), 1);
    bool ok = false;
    const quint32 window = windows.front().toUInt(&ok);
    QVERIFY(ok);

    // A second start only wakes the first, at once and without a window of its own.
    QProcess second;
    second.setProcessEnvironment(windowEnvironment());
    second.start(TrimboProcess::binary(), {});
    QVERIFY2(second.waitForFinished(1000), "the second start did not exit within a second");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);

    QVERIFY(sendDeleteWindow(display, window));
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);

    QFile settings(home->configHome() + u"/quellix/Trimbo.conf"_s);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains("WindowGeometry="));
    QCOMPARE(TrimboProcess::treeHashes(home->path()), before);
}

QTEST_GUILESS_MAIN(tst_RealWindow)

#include "tst_realwindow.moc"
