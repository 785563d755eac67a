#include "browsers/RunningPrograms.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <vector>

#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Far beyond PATH_MAX; a longer target is no executable we could match.
constexpr size_t maxTargetLength = 65536;

/// The ids of the processes listed in /proc, ascending.
std::vector<qint64> processIds()
{
    std::vector<qint64> ids;
    const auto entries = QDir(u"/proc"_s).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const auto& entry : entries) {
        bool isNumber = false;
        const auto id = entry.toLongLong(&isNumber);
        if (isNumber && id > 0)
            ids.push_back(id);
    }
    std::sort(ids.begin(), ids.end());
    return ids;
}

/// The target of /proc/<id>/exe; empty for kernel threads, processes of other
/// users and processes that ended meanwhile.
QString executableOf(qint64 id)
{
    const auto link = QFile::encodeName(u"/proc/%1/exe"_s.arg(id));
    std::vector<char> buffer(4096);
    while (buffer.size() <= maxTargetLength) {
        const auto length = ::readlink(link.constData(), buffer.data(), buffer.size());
        if (length <= 0)
            return {};
        if (static_cast<size_t>(length) < buffer.size())
            return QFile::decodeName(QByteArray(buffer.data(), length));
        // The target filled the buffer and may have been cut: try again with more room.
        buffer.resize(buffer.size() * 2);
    }
    return {};
}

/// The users whose programs can hold the profiles: this process's own, and,
/// for root (sudo), also the owner of the home folder whose profiles it reads.
/// Another user's browser on a shared machine holds none of them.
std::vector<uid_t> profileOwners()
{
    std::vector<uid_t> owners{::geteuid()};
    struct stat home {};
    if (owners.front() == 0 && ::stat(QFile::encodeName(QDir::homePath()).constData(), &home) == 0
        && home.st_uid != 0)
        owners.push_back(home.st_uid);
    return owners;
}

/// The user a process runs as, from the owner of its /proc folder; false when it ended.
bool processOwner(qint64 id, uid_t& owner)
{
    struct stat info {};
    if (::stat(QFile::encodeName(u"/proc/%1"_s.arg(id)).constData(), &info) != 0)
        return false;
    owner = info.st_uid;
    return true;
}

} // namespace

QStringList RunningPrograms::getRunningExecutables()
{
    // The kernel marks the binary of a process whose file was replaced (a package
    // upgrade of a running browser); the process still runs and holds its files.
    const auto deletedSuffix = " (deleted)"_L1;
    const auto owners = profileOwners();
    QStringList executables;
    for (const auto id : processIds()) {
        uid_t owner = 0;
        if (!processOwner(id, owner) || std::find(owners.cbegin(), owners.cend(), owner) == owners.cend())
            continue;
        auto path = executableOf(id);
        if (path.endsWith(deletedSuffix))
            path.chop(deletedSuffix.size());
        if (!path.isEmpty())
            executables.append(path);
    }
    return executables;
}

QStringList RunningPrograms::platformProcessNames(const QStringList& ownNames,
                                                  const QStringList& platformNames)
{
    QStringList names;
    for (const auto& list : {ownNames, platformNames}) {
        for (const auto& name : list) {
            if (!names.contains(name, Qt::CaseInsensitive))
                names.append(name);
        }
    }
    return names;
}
