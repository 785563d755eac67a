/*
 * Runs child processes to their end while the calling thread blocks, and hands work over to the
 * main thread. The shorter ways to run a program all go through the overload that returns both
 * outputs.
 */
#include "core/ProcessHelpers.h"

#include <QCoreApplication>
#include <QProcess>
#include <QThread>

namespace {

constexpr int commandOutputTimeoutMs = 30000;

QStringList splitLines(const QByteArray& bytes)
{
    // "a\n\nb\n" gives "a" and "b"; a carriage return before the line feed stays in the line.
    return QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

bool ProcessHelpers::startProcessAndWaitForFinished(const QString& program,
                                                    const QStringList& arguments,
                                                    QStringList& output, QStringList& errors,
                                                    int timeoutMs)
{
    QProcess process;
    process.start(program, arguments, QIODevice::ReadWrite);
    const bool ended = process.waitForFinished(timeoutMs);
    // The wait also fails when the program could not be started; it is then NotRunning and there
    // is nothing to kill.
    if (!ended && process.state() != QProcess::NotRunning) {
        // Not left behind: a hung helper would outlive the job that needed it.
        process.kill();
        // Collects the killed process, so the call can last longer than timeoutMs.
        process.waitForFinished();
    }
    output = splitLines(process.readAllStandardOutput());
    errors = splitLines(process.readAllStandardError());
    // A timeout leaves ended false even though the kill succeeded; the lines read so far are still
    // returned.
    return ended && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

bool ProcessHelpers::startProcessAndWaitForFinished(const QString& program,
                                                    const QStringList& arguments, int timeoutMs)
{
    QStringList output;
    QStringList errors;
    return startProcessAndWaitForFinished(program, arguments, output, errors, timeoutMs);
}

QStringList ProcessHelpers::readCommandOutput(const QString& program, const QStringList& arguments)
{
    QStringList output;
    QStringList errors;
    // The result is dropped, so a failed command may yield partial output, and an empty list does
    // not tell failure from silence.
    startProcessAndWaitForFinished(program, arguments, output, errors, commandOutputTimeoutMs);
    return output;
}

void ProcessHelpers::dispatchToMainThread(std::function<void()> function)
{
    auto* const app = QCoreApplication::instance();
    if (app == nullptr || !function)
        return;
    // Queued on the application object, which lives on the main thread.
    QMetaObject::invokeMethod(app, std::move(function), Qt::QueuedConnection);
}

bool ProcessHelpers::isInMainThread()
{
    const auto* const app = QCoreApplication::instance();
    return app != nullptr && QThread::currentThread() == app->thread();
}
