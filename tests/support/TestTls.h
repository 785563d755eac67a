#pragma once

#include <QSslServer>
#include <QString>

#include <memory>

/// A test CA with a server certificate for 127.0.0.1, and an unrelated
/// self-signed one, made with openssl in a folder.
class TestTls
{
public:
    /// False (with openssl's output as a warning) when they could not be made.
    bool create(const QString& folder);
    /// The CA's certificate file, for a process that is to trust it.
    QString caCertificatePath() const { return folder + QStringLiteral("/ca.crt"); }
    /// Makes this process trust the CA like a public one.
    void trustInThisProcess() const;
    /// A TLS server with the CA's server certificate ("server") or the self-signed one ("self").
    std::unique_ptr<QSslServer> makeServer(const QString& name = QStringLiteral("server")) const;

private:
    QString folder;
};
