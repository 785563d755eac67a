/*
 * Redirects the process environment into a temporary folder and puts it back on destruction.
 * setVariable() notes the former state of each variable before it changes it, and the destructor
 * replays those notes. Environment variables belong to the whole process, so child processes
 * started meanwhile inherit the redirected ones unless given others.
 */
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

TestHome::TestHome()
{
    // Without a folder nothing is changed, and the destructor then has nothing to restore.
    if (!dir.isValid())
        return;
    setVariable("HOME", path());
    setVariable("XDG_CONFIG_HOME", configHome());
    setVariable("XDG_DATA_HOME", dataHome());
    setVariable("XDG_STATE_HOME", stateHome());
    setVariable("XDG_CACHE_HOME", path() + QStringLiteral("/.cache"));
    setVariable("XDG_RUNTIME_DIR", runtimeDir());
    setVariable("XDG_DATA_DIRS", path() + QStringLiteral("/usr/share"));
    setVariable("XDG_CONFIG_DIRS", path() + QStringLiteral("/etc/xdg"));
    // The desktop's session bus stays out of reach: no notification or file
    // manager of the real desktop is ever reached from a test.
    setVariable("DBUS_SESSION_BUS_ADDRESS", QStringLiteral("unix:path=") + runtimeDir() + QStringLiteral("/bus"));
    for (const QString& folder : {configHome(), dataHome(), stateHome(), runtimeDir()})
        QDir().mkpath(folder);
    // The XDG rules want the runtime folder open to its owner alone, mode 0700.
    QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

TestHome::~TestHome()
{
    for (auto it = saved.cbegin(); it != saved.cend(); ++it)
        qputenv(it.key().constData(), it.value());
    for (const QByteArray& name : unset)
        qunsetenv(name.constData());
}

QString TestHome::makeDir(const QString& relative) const
{
    const QString folder = path() + QLatin1Char('/') + relative;
    QDir().mkpath(folder);
    return folder;
}

bool TestHome::writeFile(const QString& relative, const QByteArray& contents) const
{
    const QString file = path() + QLatin1Char('/') + relative;
    QDir().mkpath(QFileInfo(file).path());
    QFile out(file);
    // Comparing the sizes catches a short write; empty contents succeed with 0 == 0.
    return out.open(QIODevice::WriteOnly | QIODevice::Truncate)
        && out.write(contents) == contents.size();
}

// Has to name the same variables as the constructor sets, or a child process would miss one.
QStringList TestHome::variableNames()
{
    return {QStringLiteral("HOME"), QStringLiteral("XDG_CONFIG_HOME"),
            QStringLiteral("XDG_DATA_HOME"), QStringLiteral("XDG_STATE_HOME"),
            QStringLiteral("XDG_CACHE_HOME"), QStringLiteral("XDG_RUNTIME_DIR"),
            QStringLiteral("XDG_DATA_DIRS"), QStringLiteral("XDG_CONFIG_DIRS"),
            QStringLiteral("DBUS_SESSION_BUS_ADDRESS")};
}

// Call it once per name: a second call would save the temporary value as the original.
void TestHome::setVariable(const char* name, const QString& value)
{
    // A variable that was set but empty is saved as empty, while one that did not exist is removed
    // again later; programs can tell the two apart.
    if (qEnvironmentVariableIsSet(name))
        saved.insert(name, qgetenv(name));
    else
        unset.append(name);
    qputenv(name, value.toUtf8());
}
