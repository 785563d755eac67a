#include "core/QApplicationExSingle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

// A socket in the shared temporary folder could be taken or reached by other
// users; the user's runtime folder (0700 by the XDG rules) cannot. Without
// one, the user id keeps users apart and the server's access options and
// checkPeerIsSameUser() do the rest.
QString QApplicationExSingle::serverPathFor(const QString& serverName)
{
    const QString runtimeDir = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtimeDir.isEmpty() && QDir::isAbsolutePath(runtimeDir) && QFileInfo(runtimeDir).isDir())
        return runtimeDir + u'/' + serverName;
    return QDir::tempPath() + u'/' + serverName + u'-' + QString::number(geteuid());
}

bool QApplicationExSingle::checkPeerIsSameUser(const QLocalSocket& socket)
{
    ucred peer{};
    socklen_t length = sizeof(peer);
    const auto descriptor = static_cast<int>(socket.socketDescriptor());
    if (descriptor < 0 || getsockopt(descriptor, SOL_SOCKET, SO_PEERCRED, &peer, &length) != 0)
        return false;
    return peer.uid == geteuid();
}

bool QApplicationExSingle::checkIsSocket(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode);
}

bool QApplicationExSingle::checkIsTaken(const QString& path)
{
    struct stat status {};
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}
