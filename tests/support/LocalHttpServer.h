#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <functional>
#include <memory>

class QTcpSocket;

struct Request
{
    QByteArray path;
    QHash<QByteArray, QByteArray> headers; // names in lower case
};

/// An HTTP/1.1 server on 127.0.0.1 in this thread, plain or with TLS, that
/// answers each request through a handler and remembers the requests.
class LocalHttpServer
{
public:
    using Handler = std::function<void(QTcpSocket*, const Request&)>;

    LocalHttpServer(std::unique_ptr<QTcpServer> server, Handler handler);

    bool isListening() const { return server->isListening(); }
    QByteArray url(const QByteArray& scheme, const QByteArray& path) const;
    /// http://127.0.0.1:<port><path> as text.
    QString httpUrl(const QByteArray& path) const { return QString::fromLatin1(url("http", path)); }

    QList<Request> requests;

private:
    void accept();
    void read(QTcpSocket* socket);

    std::unique_ptr<QTcpServer> server;
    Handler handler;
    QHash<QTcpSocket*, QByteArray> pending;
};

/// Writes a whole answer and closes the connection.
void respond(QTcpSocket* socket, const QByteArray& status, const QByteArray& headers, const QByteArray& body = {});

/// Runs openssl in the folder; false (with its output as a warning) when it fails.
bool runOpenssl(const QString& folder, const QStringList& arguments);
QByteArray readFile(const QString& path);
