/*
 * Judges a new version by running it, in two stages. checkNewVersionStarts runs it with --help
 * from the bundle it is given and compares the version it prints, without changing anything on
 * disk itself; launchAndWatch starts a program for real and polls it for an early end. Both block
 * the calling thread while they wait, and report a failure as text in error.
 */
#include "core/UpdateChecker/UpdateHealthCheck.h"

#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QThread>

#include <cerrno>
#include <csignal>
#include <grp.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

using namespace Qt::StringLiterals;

namespace UpdateHealthCheck {

namespace {

bool checkIsExecutableFile(const QString& path)
{
    struct stat status {};
    // lstat looks at the entry itself, so a symbolic link to a program fails here.
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISREG(status.st_mode)
        && (status.st_mode & S_IXUSR) != 0;
}

QString describeStatus(int status)
{
    if (WIFSIGNALED(status))
        return u"it was ended by signal %1"_s.arg(WTERMSIG(status));
    return u"it ended with status %1"_s.arg(WEXITSTATUS(status));
}

} // namespace

bool checkNewVersionStarts(const QString& bundle, const QString& version, QString& error, const uid_t* asUser,
                           gid_t asGroup)
{
    const QString executable = bundle + u"/bin/trimbo"_s;
    // Both places are filled by one arg() call, so a "%1" inside the version or the reason is not
    // taken for a placeholder.
    const QString failed = u"The new version %1 does not start: %2."_s;
    if (!checkIsExecutableFile(executable)) {
        error = failed.arg(version, u"its bin/trimbo is not an executable file"_s);
        return false;
    }
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const auto& name : {u"DISPLAY"_s, u"WAYLAND_DISPLAY"_s, u"XAUTHORITY"_s})
        environment.remove(name);
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    process.setProcessEnvironment(environment);
    process.setWorkingDirectory(u"/"_s);
    process.setStandardInputFile(QProcess::nullDevice());
    if (asUser) {
        const uid_t user = *asUser;
        // The order matters: setuid gives up the right to change groups, so the groups go first.
        // setgroups with 0 drops the extra groups that would otherwise be inherited from root.
        process.setChildProcessModifier([user, asGroup] {
            // Dropped for good before anything of the new version runs.
            if (::setgroups(0, nullptr) != 0 || ::setgid(asGroup) != 0 || ::setuid(user) != 0)
                ::_exit(127);
        });
    }
    process.start(executable, {u"--help"_s});
    if (!process.waitForStarted()) {
        error = failed.arg(version, process.errorString());
        return false;
    }
    if (!process.waitForFinished(helpTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        error = failed.arg(version, u"it did not answer within %1 seconds"_s.arg(helpTimeoutMs / 1000));
        return false;
    }
    const QString firstLine = QString::fromUtf8(process.readAllStandardOutput()).section(u'\n', 0, 0).trimmed();
    if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0) {
        error = failed.arg(version, process.exitStatus() == QProcess::NormalExit
                                        ? u"it ended with status %1"_s.arg(process.exitCode())
                                        : u"it crashed"_s);
        return false;
    }
    // An exact match: for version 2.1 the line "Trimbo 2.1" passes, while "Trimbo 2.1-beta" and
    // "Trimbo 2.10" do not.
    if (firstLine != u"Trimbo "_s + version) {
        error = failed.arg(version, u"it reports itself as \"%1\""_s.arg(firstLine.left(80)));
        return false;
    }
    return true;
}

bool launchAndWatch(const QString& executable, QString& error)
{
    const QByteArray path = QFile::encodeName(executable);
    char* arguments[] = {const_cast<char*>(path.constData()), nullptr};
    // A child of this process, so that its end can be seen; when this process
    // ends first, the system adopts it.
    pid_t child = -1;
    if (::posix_spawn(&child, path.constData(), nullptr, nullptr, arguments, environ) != 0) {
        error = u"%1 could not be started"_s.arg(executable);
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < startWatchMs) {
        int status = 0;
        // With WNOHANG this returns 0 while the child still runs, the child's id once it has
        // ended, and -1 on an error. At 50 ms between polls there are at most about 100 looks in
        // the 5000 ms.
        const pid_t ended = ::waitpid(child, &status, WNOHANG);
        if (ended == child) {
            if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
                return true; // it handed over to a running copy, or did its work
            error = u"%1 did not start: %2"_s.arg(executable, describeStatus(status));
            return false;
        }
        // The child's fate can no longer be learned, for example because it was already collected
        // elsewhere. That counts as started, so the caller does not roll back.
        if (ended < 0 && errno != EINTR)
            return true;
        QThread::msleep(50);
    }
    return true;
}

} // namespace UpdateHealthCheck
