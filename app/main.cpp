#include "app/CommandLine.h"
#include "app/TerminationSignals.h"
#include "app/TrimboApp.h"
#include "core/UpdateChecker/PrivilegedUpdate.h"
#include "ui/MainWindow.h"
#include "ui/FullDiskAccessDialog.h"

#include <QStringList>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

QStringList rawArguments(int argc, char** argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// The console mode must run without a display (SSH, cron) and print nothing
// but its own lines, so it takes Qt's offscreen platform unless the user chose
// one, and Qt's own diagnostics are not let through.
void prepareConsoleMode()
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
}

/// The platform plugin the window will use: "-platform" on the command line,
/// else QT_QPA_PLATFORM; empty for Qt's default.
QString chosenPlatform(const QStringList& arguments)
{
    const auto option = arguments.indexOf(u"-platform"_s);
    if (option > 0 && option + 1 < arguments.size())
        return arguments.at(option + 1);
    return qEnvironmentVariable("QT_QPA_PLATFORM");
}

// Without a display Qt aborts with a core dump; a started-by-mistake window
// (over SSH, from cron) deserves one plain line instead.
bool checkHasDisplay(const QStringList& arguments)
{
    const QString platform = chosenPlatform(arguments).section(u':', 0, 0);
    const bool x11 = !qEnvironmentVariableIsEmpty("DISPLAY") || arguments.contains(u"-display"_s);
    const bool wayland = !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    if (platform.isEmpty())
        return x11 || wayland;
    if (platform == "xcb"_L1)
        return x11;
    if (platform.startsWith("wayland"_L1))
        return wayland;
    return true; // offscreen, vnc, eglfs...: they need no display server
}

int runMainWindow(TrimboApp& app)
{
    MainWindow window;
    QObject::connect(&app, &TrimboApp::anotherInstanceStarted, &window,
                     [&window] { QApplicationEx::activateAppTopmost(&window); });
    // A logout, kill or Ctrl+C in the terminal closes the window as the user
    // would: a run stops safely and the choices are saved.
    const TerminationSignals terminationSignals(&window, [&window] { window.closeDoQuit(); });
    window.show();
    return app.exec();
}

int runWindowed(TrimboApp& app)
{
    if (app.isSecondInstance())
        return 0; // the running copy has been told and comes to the front
    app.doInit();
    if (const auto exitCode = FullDiskAccessDialog::execWhenAccessMissing(app))
        return *exitCode;
    return runMainWindow(app);
}

} // namespace

int main(int argc, char** argv)
{
    // The administrator step of an update, run by pkexec: nothing else of the program starts.
    if (PrivilegedUpdate::checkIsPrivilegedCall(argc, argv))
        return PrivilegedUpdate::run(argc, argv, TrimboApp::versionString());
    const QStringList arguments = rawArguments(argc, argv);
    const bool consoleMode = CommandLine::checkIsCommandLineMode(arguments);
    if (consoleMode) {
        prepareConsoleMode();
        TrimboApp app(argc, argv, TrimboApp::Mode::CommandLine);
        return app.commandLine()->exec();
    }
    if (!checkHasDisplay(arguments)) {
        std::fputs("Error: no display found, run trimbo --help to see its command line help\n",
                   stderr);
        return 1;
    }
    TrimboApp app(argc, argv, TrimboApp::Mode::Window);
    return runWindowed(app);
}
