/*
 * Runs the program under test as a child process and observes it from outside. The run functions
 * wait for the end and hand back exit code and output, while the /proc checks look at a process
 * that is still at work, to catch the moment a database is being compacted. treeHashes() shows
 * what changed on disk, and StandInProcess plays another running program under a chosen executable
 * name and user.
 */
#include "TrimboProcess.h"

#include "SqliteFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

#include <fcntl.h>

using namespace Qt::StringLiterals;

QString TrimboProcess::binary()
{
    return qEnvironmentVariable("TRIMBO_BINARY");
}

QProcessEnvironment TrimboProcess::consoleEnvironment()
{
    // Takes the environment as it is now, including variables a test has redirected, and drops
    // only those that lead to a display.
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"QT_QPA_PLATFORM"_s);
    environment.remove(u"DISPLAY"_s);
    environment.remove(u"WAYLAND_DISPLAY"_s);
    return environment;
}

TrimboRun TrimboProcess::run(const QStringList& arguments, const QProcessEnvironment& environment,
                             const QString& workingDirectory)
{
    QProcess process;
    process.setProcessEnvironment(environment);
    if (!workingDirectory.isEmpty())
        process.setWorkingDirectory(workingDirectory);
    process.start(binary(), arguments);
    // Closes the child's standard input, so a question meets the end of input instead of waiting
    // for an answer.
    process.closeWriteChannel();
    process.waitForFinished(120000);
    // A crash has no exit code of its own and is given as -1.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TrimboRun TrimboProcess::runAs(int userId, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(consoleEnvironment());
    const QString id = QString::number(userId);
    // setpriv replaces itself with the program, so the exit code and output are the program's own.
    // Clearing the groups matters, as the caller's extra groups could still grant access.
    // Switching to another user needs the privilege to do so.
    process.start(u"setpriv"_s, QStringList{u"--reuid="_s + id, u"--regid="_s + id,
                                            u"--clear-groups"_s, binary()}
                                    + arguments);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

namespace {

/// Whether the descriptor behind a /proc/<pid>/fd entry was opened for writing.
bool checkIsOpenForWriting(qint64 pid, const QString& fdLink)
{
    QFile info(u"/proc/%1/fdinfo/%2"_s.arg(pid).arg(QFileInfo(fdLink).fileName()));
    if (!info.open(QIODevice::ReadOnly))
        return false;
    for (const QByteArray& line : info.readAll().split('\n')) {
        // The flags are octal: for 0100002 the access bits are 2, which is read and write, so it
        // counts. A descriptor with access bits 0 is read only.
        if (line.startsWith("flags:") && (line.mid(6).trimmed().toUInt(nullptr, 8) & O_ACCMODE) != O_RDONLY)
            return true;
    }
    return false;
}

} // namespace

bool TrimboProcess::checkProcessHasOpen(qint64 pid, const QString& file, bool forWriting)
{
    // The links in /proc show resolved paths, so a path through a symbolic link would never match
    // as it stands.
    const QString canonical = QFileInfo(file).canonicalFilePath();
    QDirIterator it(u"/proc/%1/fd"_s.arg(pid), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        const QString link = it.next();
        if (QFileInfo(link).symLinkTarget() == canonical && (!forWriting || checkIsOpenForWriting(pid, link)))
            return true;
    }
    return false;
}

bool TrimboProcess::waitForCompactionOf(const QProcess& process, const QString& file)
{
    int seen = 0;
    // Wants two sightings in a row, so a brief open does not count: hit, miss, hit, hit gives 1,
    // 0, 1, 2. The pauses add up to 40 seconds at most, and the wait ends early when the process
    // stops.
    for (int i = 0; i < 20000 && seen < 2 && process.state() == QProcess::Running; ++i) {
        // SQLite holds it open for writing; the estimate that reads it before the job does not.
        seen = checkProcessHasOpen(process.processId(), file, true) ? seen + 1 : 0;
        QThread::msleep(2);
    }
    return seen == 2;
}

QMap<QString, QByteArray> TrimboProcess::treeHashes(const QString& folder)
{
    QMap<QString, QByteArray> hashes;
    // Hidden is needed to enter folders such as .config at all.
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
        // The program's own settings and its lock file may change in a run, so they are left out
        // of the comparison.
        if (!relative.startsWith(u".config/quellix/"_s) && relative != u".runtime/trimbo-compacting.lock"_s)
            hashes.insert(relative, SqliteFixture::fileHash(path));
    }
    return hashes;
}

StandInProcess::StandInProcess(const QString& executableName, int userId)
{
    // Reachable by the other user too: a private temporary folder is not.
    QFile::setPermissions(folder.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner
                                             | QFile::ReadOther | QFile::ExeOther);
    const QString executable = folder.path() + u'/' + executableName;
    // A copy, because /proc/<pid>/exe then leads to the chosen name and not to sleep.
    QFile::copy(u"/bin/sleep"_s, executable);
    // A negative id means the current user, with no setpriv in between.
    if (userId < 0) {
        process.start(executable, {u"120"_s});
    } else {
        const QString id = QString::number(userId);
        process.start(u"setpriv"_s, {u"--reuid="_s + id, u"--regid="_s + id, u"--clear-groups"_s,
                                     executable, u"120"_s});
    }
    process.waitForStarted();
    // setpriv replaces itself with the stand-in; wait until it has.
    const QString exeLink = u"/proc/%1/exe"_s.arg(process.processId());
    // Gives up after about a second, so a start that failed does not hang the test.
    for (int i = 0; i < 500 && isRunning() && QFile::symLinkTarget(exeLink) != executable; ++i)
        QThread::msleep(2);
}

StandInProcess::~StandInProcess()
{
    process.kill();
    // Waits for the end, so the process is gone once the object is.
    process.waitForFinished();
}
