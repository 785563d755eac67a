#include "TrimboProcess.h"

#include "SqliteFixture.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QThread>

using namespace Qt::StringLiterals;

QString TrimboProcess::binary()
{
    return qEnvironmentVariable("TRIMBO_BINARY");
}

QProcessEnvironment TrimboProcess::consoleEnvironment()
{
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
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

TrimboRun TrimboProcess::runAs(int userId, const QStringList& arguments)
{
    QProcess process;
    process.setProcessEnvironment(consoleEnvironment());
    const QString id = QString::number(userId);
    process.start(u"setpriv"_s, QStringList{u"--reuid="_s + id, u"--regid="_s + id,
                                            u"--clear-groups"_s, binary()}
                                    + arguments);
    process.closeWriteChannel();
    process.waitForFinished(120000);
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()),
            QString::fromUtf8(process.readAllStandardError())};
}

bool TrimboProcess::checkProcessHasOpen(qint64 pid, const QString& file)
{
    const QString canonical = QFileInfo(file).canonicalFilePath();
    QDirIterator it(u"/proc/%1/fd"_s.arg(pid), QDir::System | QDir::Files | QDir::NoDotAndDotDot);
    while (it.hasNext()) {
        if (QFileInfo(it.next()).symLinkTarget() == canonical)
            return true;
    }
    return false;
}

bool TrimboProcess::waitForCompactionOf(const QProcess& process, const QString& file)
{
    int seen = 0;
    for (int i = 0; i < 20000 && seen < 2 && process.state() == QProcess::Running; ++i) {
        seen = checkProcessHasOpen(process.processId(), file) ? seen + 1 : 0;
        QThread::msleep(2);
    }
    return seen == 2;
}

QMap<QString, QByteArray> TrimboProcess::treeHashes(const QString& folder)
{
    QMap<QString, QByteArray> hashes;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString relative = QDir(folder).relativeFilePath(path);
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
    QFile::copy(u"/bin/sleep"_s, executable);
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
    for (int i = 0; i < 500 && isRunning() && QFile::symLinkTarget(exeLink) != executable; ++i)
        QThread::msleep(2);
}

StandInProcess::~StandInProcess()
{
    process.kill();
    process.waitForFinished();
}
