#include "app/CommandLine.h"
#include "app/TrimboApp.h"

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

int runWindowed(TrimboApp& app)
{
    if (app.isSecondInstance())
        return 0; // the running copy has been told and comes to the front
    app.doInit();
    // This build has no window yet; say so rather than start an empty event loop.
    std::fputs("Trimbo: this build has the command line only; run it with --help\n", stderr);
    return 1;
}

} // namespace

int main(int argc, char** argv)
{
    const bool consoleMode = CommandLine::checkIsCommandLineMode(rawArguments(argc, argv));
    if (consoleMode)
        prepareConsoleMode();

    TrimboApp app(argc, argv);
    if (consoleMode)
        return app.commandLine()->exec();
    return runWindowed(app);
}
