/*
 * Answers HTTP requests on the loopback address with whatever a test's handler sends. accept
 * connects each new socket to read, which gathers bytes in pending until the header block is
 * complete, records the parsed request and calls the handler, which can answer through respond.
 * All of this is driven by signals, so the thread has to keep its event loop running.
 */
#include "LocalHttpServer.h"

#include <QDebug>
#include <QFile>
#include <QProcess>
#include <QTcpSocket>

using namespace Qt::StringLiterals;

LocalHttpServer::LocalHttpServer(std::unique_ptr<QTcpServer> server, Handler handler)
    : server(std::move(server))
    , handler(std::move(handler))
{
    // this-> is needed, because the parameter of the same name has been moved from. Port 0 lets
    // the system choose a free port, which url then reports.
    if (!this->server->listen(QHostAddress::LocalHost, 0))
        return;
    // QSslServer hands out its sockets once they are encrypted; QTcpServer at once.
    QObject::connect(this->server.get(), &QTcpServer::pendingConnectionAvailable, this->server.get(),
                     [this] { accept(); });
}

QByteArray LocalHttpServer::url(const QByteArray& scheme, const QByteArray& path) const
{
    return scheme + "://127.0.0.1:" + QByteArray::number(server->serverPort()) + path;
}

void LocalHttpServer::accept()
{
    while (auto* socket = server->nextPendingConnection()) {
        QObject::connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { read(socket); });
        QObject::connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // Data may have arrived before readyRead was connected, and no signal would announce it
        // again.
        read(socket);
    }
}

void LocalHttpServer::read(QTcpSocket* socket)
{
    auto& buffer = pending[socket];
    buffer += socket->readAll();
    const auto end = buffer.indexOf("\r\n\r\n");
    if (end < 0)
        return;
    const QList<QByteArray> lines = buffer.left(end).split('\n');
    // buffer refers into pending and is invalid after this, so the lines are split off before.
    // Bytes behind the blank line are dropped with it.
    pending.remove(socket);
    Request request;
    request.path = lines.value(0).split(' ').value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const auto colon = lines[i].indexOf(':');
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    requests.append(request);
    handler(socket, request);
}

// headers must be empty or end with \r\n, since Content-Length follows it directly.
void respond(QTcpSocket* socket, const QByteArray& status, const QByteArray& headers, const QByteArray& body)
{
    socket->write("HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + QByteArray::number(body.size())
                  + "\r\nConnection: close\r\n\r\n");
    socket->write(body);
    // Closes the connection only after the written data has been sent.
    socket->disconnectFromHost();
}

bool runOpenssl(const QString& folder, const QStringList& arguments)
{
    QProcess openssl;
    openssl.setWorkingDirectory(folder);
    openssl.setProcessChannelMode(QProcess::MergedChannels);
    openssl.start(u"openssl"_s, arguments);
    // A program that cannot start, runs longer than 60 seconds, crashes or returns another code
    // than 0 counts as failure. The merged channels put its error text into the warning.
    if (!openssl.waitForFinished(60000) || openssl.exitStatus() != QProcess::NormalExit || openssl.exitCode() != 0) {
        qWarning().noquote() << u"openssl"_s << arguments.join(u' ') << QString::fromLocal8Bit(openssl.readAll());
        return false;
    }
    return true;
}

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
