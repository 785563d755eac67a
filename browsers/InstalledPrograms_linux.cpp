#include "browsers/InstalledPrograms.h"

#include "browsers/ProfileRoots.h"

#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Desktop entries are a few kilobytes; reading more of an outside file gains nothing.
constexpr qint64 maxDesktopEntryBytes = 256 * 1024;

/// The folders that hold desktop entries, in the order the desktop itself prefers them.
QStringList applicationFolders()
{
    const auto dataHome = ProfileRoots::getLocalData();
    QStringList folders{ProfileRoots::resolve(dataHome, u"applications"_s)};

    auto dataDirs = qEnvironmentVariable("XDG_DATA_DIRS");
    if (dataDirs.isEmpty())
        dataDirs = u"/usr/local/share:/usr/share"_s;
    for (const auto& dir : dataDirs.split(u':', Qt::SkipEmptyParts)) {
        // Relative entries are invalid by the XDG rules and would depend on the working folder.
        if (dir.startsWith(u'/'))
            folders.append(ProfileRoots::resolve(dir, u"applications"_s));
    }

    folders.append(ProfileRoots::resolve(dataHome, u"flatpak/exports/share/applications"_s));
    folders.append(u"/var/lib/flatpak/exports/share/applications"_s);
    folders.append(u"/var/lib/snapd/desktop/applications"_s);
    return folders;
}

/// The value of the Icon key of the [Desktop Entry] group; empty when there is none.
QString readIconKey(const QString& desktopFile)
{
    // isFile() keeps FIFOs and devices out: reading one could block or never end.
    if (!QFileInfo(desktopFile).isFile())
        return {};
    QFile file(desktopFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const auto contents = QString::fromUtf8(file.read(maxDesktopEntryBytes));

    bool inMainGroup = false;
    for (const auto& rawLine : contents.split(u'\n')) {
        const auto line = rawLine.trimmed();
        if (line.startsWith(u'[')) {
            inMainGroup = line == "[Desktop Entry]"_L1;
            continue;
        }
        if (!inMainGroup)
            continue;
        const auto equals = line.indexOf(u'=');
        // Only the plain key: "Icon[de]" and the like are localised variants.
        if (equals > 0 && line.left(equals).trimmed() == "Icon"_L1)
            return line.mid(equals + 1).trimmed();
    }
    return {};
}

} // namespace

QString InstalledPrograms::findPath(const QStringList& bundleNames,
                                   const QStringList& desktopEntries)
{
    Q_UNUSED(bundleNames)
    const auto folders = applicationFolders();
    for (const auto& id : desktopEntries) {
        if (id.isEmpty())
            continue;
        for (const auto& folder : folders) {
            const auto candidate = folder + u'/' + id + ".desktop"_L1;
            if (QFileInfo(candidate).isFile())
                return candidate;
        }
    }
    return {};
}

QIcon InstalledPrograms::getIcon(const QString& path)
{
    if (path.isEmpty())
        return {};
    const auto icon = readIconKey(path);
    if (icon.startsWith(u'/'))
        return QFileInfo(icon).isFile() ? QIcon(icon) : QIcon();
    // A bare name is looked up in the icon theme; a relative path has no defined base.
    if (!icon.isEmpty() && !icon.contains(u'/'))
        return QIcon::fromTheme(icon);
    return {};
}
