#include "browsers/ProfileRoots.h"

#include <QDir>

using namespace Qt::StringLiterals;

namespace {

/// An XDG base folder: the variable when it holds an absolute path, else ~/<fallback>.
/// The environment is read on every call, so a changed HOME or XDG variable counts at once.
QString xdgFolder(const char* variable, const QString& fallback)
{
    const auto value = qEnvironmentVariable(variable);
    // The XDG base directory rules say a relative value is invalid and must be ignored.
    if (value.startsWith(u'/'))
        return value;
    return ProfileRoots::resolve(QDir::homePath(), fallback);
}

} // namespace

QString ProfileRoots::getRoamingData()
{
    return xdgFolder("XDG_CONFIG_HOME", u".config"_s);
}

QString ProfileRoots::getLocalData()
{
    return xdgFolder("XDG_DATA_HOME", u".local/share"_s);
}

QString ProfileRoots::getMacLibrary()
{
    return resolve(QDir::homePath(), u"Library"_s);
}

QString ProfileRoots::getStateData()
{
    return xdgFolder("XDG_STATE_HOME", u".local/state"_s);
}

QString ProfileRoots::getSandboxName(const QString& folder)
{
    const auto isBelow = [&folder](const QString& root) {
        return folder.startsWith(root.endsWith(u'/') ? root : root + u'/');
    };
    const QString home = QDir::homePath();
    if (isBelow(home + u"/.var/app"_s))
        return u"Flatpak"_s;
    if (isBelow(home + u"/snap"_s) || isBelow(u"/var/snap"_s))
        return u"Snap"_s;
    return {};
}

QStringList ProfileRoots::dataFolders(const QString& macRoot, const QString& macRelative,
                                      const QStringList& platformFolders)
{
    Q_UNUSED(macRoot)
    Q_UNUSED(macRelative)
    QStringList folders;
    for (const auto& folder : platformFolders) {
        QString resolved;
        if (folder.startsWith(u'/'))
            resolved = folder;
        else if (folder.startsWith("XC/"_L1))
            resolved = resolve(getRoamingData(), folder.mid(3));
        else if (folder.startsWith("XS/"_L1))
            resolved = resolve(getStateData(), folder.mid(3));
        else if (folder.startsWith("XD/"_L1))
            resolved = resolve(getLocalData(), folder.mid(3));
        else
            resolved = resolve(QDir::homePath(), folder);
        if (!resolved.isEmpty())
            folders.append(resolved);
    }
    return folders;
}
