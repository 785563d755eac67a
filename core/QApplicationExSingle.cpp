#include "core/QApplicationExSingle.h"

#include <QDeadlineTimer>
#include <QLocalServer>
#include <QLocalSocket>

namespace {

// How long start-up waits for a running copy to accept the connection and
// answer it, all told.
constexpr int probeTimeoutMs = 1000;

} // namespace

QApplicationExSingle::QApplicationExSingle(int& argc, char** argv, const QString& applicationName,
                                           const QString& serverName)
    : QApplicationEx(argc, argv, applicationName)
{
    if (serverName.isEmpty())
        return; // no single-instance behaviour for this run
    const QString serverPath = serverPathFor(serverName);
    m_isSecondInstance = connectToRunningCopy(serverPath);
    if (!m_isSecondInstance)
        listenAsFirstCopy(serverPath);
}

QApplicationExSingle::~QApplicationExSingle()
{
    stopAnswering();
}

void QApplicationExSingle::stopAnswering()
{
    delete instanceServer;
    instanceServer = nullptr;
}

bool QApplicationExSingle::isSecondInstance() const
{
    return m_isSecondInstance;
}

// The connection itself is the message: nothing is sent. The running copy
// answers by closing it once its event loop has taken it, so a socket that
// accepts and never answers (a hung process, anything else under the name)
// does not pass for a copy that would come to the front.
bool QApplicationExSingle::connectToRunningCopy(const QString& serverPath)
{
    const QDeadlineTimer deadline(probeTimeoutMs);
    probeSocket = new QLocalSocket(this);
    probeSocket->connectToServer(serverPath, QIODevice::ReadWrite);
    if (!probeSocket->waitForConnected(int(deadline.remainingTime())))
        return false;
    // Someone else's server under our name is no copy of ours.
    if (checkPeerIsSameUser(*probeSocket)
        && (probeSocket->state() == QLocalSocket::UnconnectedState
            || probeSocket->waitForDisconnected(int(deadline.remainingTime()))))
        return true;
    probeSocket->abort();
    return false;
}

void QApplicationExSingle::listenAsFirstCopy(const QString& serverPath)
{
    // A refused connection to a socket means a socket file without a server:
    // the remains of a copy that crashed, which would otherwise keep the name
    // taken for good. After a timeout a live copy may still be there, and
    // anything but a socket is not ours: both are left alone, and this run
    // goes without single-instance behaviour.
    if (probeSocket->error() == QLocalSocket::ConnectionRefusedError && checkIsSocket(serverPath))
        QLocalServer::removeServer(serverPath);
    // Qt moves its new socket into place over whatever has the name.
    if (checkIsTaken(serverPath))
        return;

    instanceServer = new QLocalServer(this);
    instanceServer->setSocketOptions(QLocalServer::UserAccessOption);
    connect(instanceServer, &QLocalServer::newConnection, this,
            &QApplicationExSingle::slotNewConnection);
    // Without the server this run has no single-instance protection; that is all.
    instanceServer->listen(serverPath);
}

void QApplicationExSingle::slotNewConnection()
{
    // The connections carry no data; close them so they do not pile up.
    while (QLocalSocket* const connection = instanceServer->nextPendingConnection()) {
        connection->abort();
        connection->deleteLater();
        Q_EMIT anotherInstanceStarted();
    }
}
