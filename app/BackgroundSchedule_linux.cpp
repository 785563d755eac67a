#include "app/BackgroundSchedule.h"

#include "browsers/ProfileRoots.h"
#include "core/ProcessHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>
#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

const QString serviceName = u"trimbo-compact.service"_s;
const QString timerName = u"trimbo-compact.timer"_s;
// systemctl answers at once; a hung bus must not hold the window for long.
constexpr int timeoutMs = 15000;

/// systemctl --user with these arguments, always as an argument list.
bool runSystemctl(const QStringList& arguments, QStringList& output, QStringList& errors)
{
    const QString program = QStandardPaths::findExecutable(u"systemctl"_s);
    if (program.isEmpty()) {
        errors = QStringList{u"systemctl was not found"_s};
        return false;
    }
    return ProcessHelpers::startProcessAndWaitForFinished(program, QStringList{u"--user"_s} + arguments,
                                                          output, errors, timeoutMs);
}

bool runSystemctl(const QStringList& arguments, QString& error)
{
    QStringList output;
    QStringList errors;
    if (runSystemctl(arguments, output, errors))
        return true;
    error = errors.isEmpty() ? u"systemctl --user %1 failed"_s.arg(arguments.join(u' ')) : errors.join(u' ');
    return false;
}

/// An installed package has its units in <prefix>/share/systemd/user beside <prefix>/bin/trimbo.
bool checkUnitsInstalled()
{
    const QDir binaries(QCoreApplication::applicationDirPath());
    return QFileInfo::exists(binaries.absoluteFilePath(u"../share/systemd/user/"_s + timerName));
}

QString userUnitFolder()
{
    return ProfileRoots::getRoamingData() + u"/systemd/user"_s;
}

/// systemd refuses to start a program whose path holds quotes, backslashes or
/// control characters (escaped or not); a newline would even end the line.
bool checkSystemdCanStart(const QString& path)
{
    return std::none_of(path.cbegin(), path.cend(), [](QChar c) {
        return c < u' ' || c == u'\x7f' || c == u'"' || c == u'\'' || c == u'\\';
    });
}

/// The program's word of ExecStart: quoted for spaces, systemd's specifiers (%)
/// kept literal. Variables ($) are not expanded in the program's own path.
QString execWord(const QString& path)
{
    return u'"' + QString(path).replace(u'%', u"%%"_s) + u'"';
}

bool writeUnit(const QString& name, const QByteArray& contents, QString& error)
{
    QSaveFile file(userUnitFolder() + u'/' + name);
    if (file.open(QIODevice::WriteOnly) && file.write(contents) == contents.size() && file.commit())
        return true;
    error = u"%1: %2"_s.arg(QDir::toNativeSeparators(file.fileName()), file.errorString());
    return false;
}

/// An unpacked copy has no installed units: it writes its own, which start this very binary.
bool writeOwnUnits(QString& error)
{
    QFile service(u":/systemd/trimbo-compact.service.in"_s);
    QFile timer(u":/systemd/trimbo-compact.timer"_s);
    if (!service.open(QIODevice::ReadOnly) || !timer.open(QIODevice::ReadOnly)) {
        error = u"the unit files are missing from this build"_s;
        return false;
    }
    const QString program = QCoreApplication::applicationFilePath();
    if (!checkSystemdCanStart(program)) {
        error = u"systemd cannot start Trimbo from a folder whose name holds quotes, backslashes or control "
                u"characters"_s;
        return false;
    }
    const QByteArray serviceText =
        QString::fromUtf8(service.readAll()).replace(u"@TRIMBO_EXEC@"_s, execWord(program)).toUtf8();
    if (!QDir().mkpath(userUnitFolder())) {
        error = u"cannot create %1"_s.arg(QDir::toNativeSeparators(userUnitFolder()));
        return false;
    }
    return writeUnit(serviceName, serviceText, error) && writeUnit(timerName, timer.readAll(), error)
        && runSystemctl({u"daemon-reload"_s}, error);
}

} // namespace

BackgroundSchedule::State BackgroundSchedule::getState()
{
    // is-enabled reads unit files even without a user manager: ask the manager first.
    QStringList output;
    QStringList errors;
    runSystemctl({u"is-system-running"_s}, output, errors);
    const QString managerState = output.value(0).trimmed();
    if (managerState.isEmpty() || managerState == "offline"_L1)
        return State::Unavailable;
    output.clear();
    runSystemctl({u"is-enabled"_s, timerName}, output, errors);
    return output.value(0).trimmed() == "enabled"_L1 ? State::Enabled : State::Disabled;
}

bool BackgroundSchedule::setEnabled(bool enabled, QString& error)
{
    if (enabled && !checkUnitsInstalled() && !writeOwnUnits(error))
        return false;
    return runSystemctl({enabled ? u"enable"_s : u"disable"_s, u"--now"_s, timerName}, error);
}

QString BackgroundSchedule::getUnavailableReason()
{
    return u"This needs a systemd user session, which is not running here"_s;
}
