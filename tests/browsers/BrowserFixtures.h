#pragma once

#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QString>
#include <QStringList>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// Small helpers shared by the profile-discovery tests.

/// Creates each entry below the home folder: an empty file, or a folder when
/// the entry ends with "/". False when one could not be made.
inline bool createEntries(const TestHome& home, const QStringList& entries)
{
    for (const auto& entry : entries) {
        if (entry.endsWith(QLatin1Char('/'))) {
            if (!QDir().mkpath(home.path() + QLatin1Char('/') + entry))
                return false;
        } else if (!home.writeFile(entry, {})) {
            return false;
        }
    }
    return true;
}

/// Makes folder/name (bytes that need not be UTF-8) with empty files of the
/// given names inside; Qt cannot remove it, so removeRawFolder must.
inline bool makeRawFolder(const QString& folder, const QByteArray& name, const QList<QByteArray>& files)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    if (::mkdir(path.constData(), 0700) != 0)
        return false;
    for (const QByteArray& file : files) {
        const int fd = ::open((path + '/' + file).constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
        if (fd < 0)
            return false;
        ::close(fd);
    }
    return true;
}

inline void removeRawFolder(const QString& folder, const QByteArray& name, const QList<QByteArray>& files)
{
    const QByteArray path = QFile::encodeName(folder) + '/' + name;
    for (const QByteArray& file : files)
        ::unlink((path + '/' + file).constData());
    ::rmdir(path.constData());
}

/// The row of Family::getKnownBrowsers() with that name; aborts the test run
/// when there is none, since every later check would be meaningless.
template <class Family>
typename Family::Definition knownRow(const QString& name)
{
    for (const auto& row : Family::getKnownBrowsers()) {
        if (row.name == name)
            return row;
    }
    qFatal("no known program %s", qPrintable(name));
}

/// The program's profiles in order, each as "name @ ~/path" or, with a
/// display name, "name = display @ ~/path".
inline QStringList describeProfiles(const Browser& browser, const TestHome& home)
{
    QStringList lines;
    for (const auto& profile : browser.getProfiles()) {
        QString path = profile->path;
        if (path.startsWith(home.path() + QLatin1Char('/')))
            path = QStringLiteral("~") + path.mid(home.path().size());
        const QString display = profile->displayName.isEmpty()
            ? QString()
            : QStringLiteral(" = ") + profile->displayName;
        lines.append(profile->name + display + QStringLiteral(" @ ") + path);
    }
    return lines;
}
