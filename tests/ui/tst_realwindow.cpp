// The built trimbo on the xcb platform under Xvfb, driven from outside as a
// user would: the window appears, a second start only wakes it, and the
// window manager's close request ends it with everything saved and nothing
// of the browsers' files changed.
#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"
#include "WindowFixture.h"
#include "XcbDisplay.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QSettings>
#include <QStandardPaths>
#include <QTest>

#include <csignal>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

/// A socket file left behind by a copy that crashed: bound, never unlinked.
bool leaveStaleSocket(const QString& path)
{
    // Binding creates the file, and closing the descriptor does not remove it. The path then
    // exists with nobody listening, so a connection to it is refused.
    const int descriptor = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray name = QFile::encodeName(path);
    // The structure starts zeroed and one byte is held back, so the name stays terminated. A
    // longer path is cut, and the exists() check then fails because the file has the shorter name.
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
    void checkSignalClosesWindow_data();
    void checkSignalClosesWindow();
    void checkReturnRunsAndCtrlQQuits();

private:
    QProcessEnvironment windowEnvironment() const;
    /// Starts the window and waits until it is mapped; its X window id, 0 on failure.
    quint32 startWindow(QProcess& process) const;

    QProcess xvfb;
    QByteArray display;
    std::unique_ptr<TestHome> home;
    WindowFixture::Home paths;
};

void tst_RealWindow::initTestCase()
{
    if (QStandardPaths::findExecutable(u"Xvfb"_s).isEmpty())
        QSKIP("Xvfb is not installed (Debian package xvfb)");
    // Unlike a missing Xvfb, which skips the test, a missing xdotool is a failure.
    QVERIFY2(!QStandardPaths::findExecutable(u"xdotool"_s).isEmpty(), "xdotool is missing");
    display = XcbDisplay::startXvfb(xvfb);
    if (display.isEmpty())
        QSKIP("Xvfb cannot start here");

    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    QVERIFY(WindowFixture::build(*home, paths, 4));
}

void tst_RealWindow::cleanupTestCase()
{
    // Xvfb may never have started if initTestCase() skipped.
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

quint32 tst_RealWindow::startWindow(QProcess& process) const
{
    process.setProcessEnvironment(windowEnvironment());
    process.start(TrimboProcess::binary(), {});
    if (!process.waitForStarted())
        return 0;
    QProcess search;
    search.setProcessEnvironment(windowEnvironment());
    search.start(u"xdotool"_s, {u"search"_s, u"--sync"_s, u"--name"_s,
                                u"^Trimbo 3\\.0\\.4$"_s});
    if (!search.waitForFinished(30000))
        return 0;
    const auto windows = search.readAllStandardOutput().trimmed().split('\n');
    return windows.size() == 1 ? windows.front().toUInt() : 0;
}

void tst_RealWindow::checkWindowSecondStartAndClose()
{
    const auto before = TrimboProcess::treeHashes(home->path());
    QVERIFY(leaveStaleSocket(home->runtimeDir() + u"/trimbo_single_instance"_s));

    QProcess first;
    const quint32 window = startWindow(first);
    QVERIFY(window != 0);

    // A second start only wakes the first, at once and without a window of its own.
    QProcess second;
    second.setProcessEnvironment(windowEnvironment());
    second.start(TrimboProcess::binary(), {});
    QVERIFY2(second.waitForFinished(1000), "the second start did not exit within a second");
    QCOMPARE(second.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second.exitCode(), 0);
    QCOMPARE(second.readAllStandardError(), QByteArray());
    QCOMPARE(first.state(), QProcess::Running);

    XcbDisplay x11(display);
    QVERIFY(x11.isValid());
    QVERIFY(x11.sendDeleteWindow(window));
    QVERIFY(first.waitForFinished(30000));
    QCOMPARE(first.exitStatus(), QProcess::NormalExit);
    QCOMPARE(first.exitCode(), 0);

    QFile settings(home->configHome() + u"/quellix/Trimbo.conf"_s);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    QVERIFY(settings.readAll().contains("WindowGeometry="));
    QCOMPARE(TrimboProcess::treeHashes(home->path()), before);
    // Nothing on the terminal in normal use.
    QCOMPARE(first.readAllStandardError(), QByteArray());
}

void tst_RealWindow::checkSignalClosesWindow_data()
{
    QTest::addColumn<int>("signalNumber");
    QTest::addRow("SIGTERM, a logout or kill") << int(SIGTERM);
    QTest::addRow("SIGHUP, the terminal closed") << int(SIGHUP);
    QTest::addRow("SIGINT, Ctrl+C in the terminal") << int(SIGINT);
}

// The window closes as if the user had closed it: saved, exit 0.
void tst_RealWindow::checkSignalClosesWindow()
{
    QFETCH(int, signalNumber);
    QFile settings(home->configHome() + u"/quellix/Trimbo.conf"_s);
    settings.remove();
    QProcess process;
    QVERIFY(startWindow(process) != 0);
    // Time for the discovery of four profiles to reach the tree (a signal during
    // discovery saves no ticks, on purpose); from outside nothing tells its end.
    QTest::qWait(1000);
    QCOMPARE(::kill(pid_t(process.processId()), signalNumber), 0);
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
    QVERIFY(settings.open(QIODevice::ReadOnly));
    const QByteArray saved = settings.readAll();
    QVERIFY2(saved.contains("WindowGeometry="), saved.constData());
    QVERIFY2(saved.contains("SelectedProfilesStored=true"), saved.constData());
}

// The keyboard alone: the list has the focus, Return starts the run, Ctrl+Q
// ends the window the normal way (the run stopped safely, exit 0).
void tst_RealWindow::checkReturnRunsAndCtrlQQuits()
{
    // An earlier run compacted the fixture: without this it would be left alone as already compact.
    QSettings(home->configHome() + u"/quellix/Trimbo.conf"_s, QSettings::IniFormat).setValue(u"MinimumGain"_s, u"0"_s);
    const qint64 sizeBefore = QFileInfo(paths.largeDatabase).size();
    QProcess process;
    const quint32 window = startWindow(process);
    QVERIFY(window != 0);
    const auto xdotool = [this](const QStringList& arguments) {
        QProcess tool;
        tool.setProcessEnvironment(windowEnvironment());
        tool.start(u"xdotool"_s, arguments);
        return tool.waitForFinished(10000) && tool.exitCode() == 0;
    };
    QVERIFY(xdotool({u"windowfocus"_s, u"--sync"_s, QString::number(window)}));
    // Discovery must have filled the list before Return means anything.
    QTest::qWait(1000);
    QVERIFY(xdotool({u"key"_s, u"Return"_s}));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(paths.largeDatabase).size() < sizeBefore, 30000);
    QVERIFY(xdotool({u"key"_s, u"ctrl+q"_s}));
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 0);
}

// The windows belong to the started processes, so the test itself needs no GUI application and no
// display of its own.
QTEST_GUILESS_MAIN(tst_RealWindow)

#include "tst_realwindow.moc"
