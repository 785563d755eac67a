#include "core/QApplicationExSingle.h"

#include <QLocalServer>
#include <QLocalSocket>

namespace {

// How long start-up waits for a running copy to accept the connection.
constexpr int probeTimeoutMs = 500;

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

// The connection itself is the message: nothing is sent.
bool QApplicationExSingle::connectToRunningCopy(const QString& serverPath)
{
    probeSocket = new QLocalSocket(this);
    probeSocket->connectToServer(serverPath, QIODevice::ReadWrite);
    if (!probeSocket->waitForConnected(probeTimeoutMs))
        return false;
    if (checkPeerIsSameUser(*probeSocket))
        return true;
    // Someone else's server under our name is no copy of ours.
    probeSocket->abort();
    return false;
}

void QApplicationExSingle::listenAsFirstCopy(const QString& serverPath)
{
    // A refused connection means a socket file without a server: the remains
    // of a copy that crashed, which would otherwise keep the name taken for
    // good. After a timeout a live copy may still be there: leave its socket.
    if (probeSocket->error() == QLocalSocket::ConnectionRefusedError)
        QLocalServer::removeServer(serverPath);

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
