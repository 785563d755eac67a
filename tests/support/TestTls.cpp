/*
 * Has openssl make two kinds of server identity, one signed by a test CA and one signed by itself,
 * and serves either through QSslServer. create() has to succeed first, because it sets the folder
 * from which the other methods read their files. A client in this process accepts the first kind
 * only after trustInThisProcess(), and the second stays untrusted.
 */
#include "TestTls.h"

#include "LocalHttpServer.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslKey>

using namespace Qt::StringLiterals;

bool TestTls::create(const QString& where)
{
    folder = where;
    // A P-256 key, left unencrypted by -nodes so that no step asks for a passphrase.
    const QStringList ecKey = {u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s, u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s};
    QFile extensions(folder + u"/server.ext"_s);
    if (!extensions.open(QIODevice::WriteOnly)
        || extensions.write("subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n"
                            "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n")
            < 0)
        return false;
    // openssl reads this file in the third step, so it has to be complete on disk.
    extensions.close();
    // The order matters: the CA and the server's request must exist before the signing step, which
    // takes the address and usages from server.ext. The certificates last two days, so they are
    // made afresh for a run.
    return runOpenssl(folder, QStringList{u"req"_s, u"-x509"_s} + ecKey
                                  + QStringList{u"-keyout"_s, u"ca.key"_s, u"-out"_s, u"ca.crt"_s, u"-days"_s, u"2"_s,
                                                u"-subj"_s, u"/CN=Trimbo Test CA"_s, u"-addext"_s,
                                                u"basicConstraints=critical,CA:TRUE"_s, u"-addext"_s,
                                                u"keyUsage=critical,keyCertSign,cRLSign"_s})
        && runOpenssl(folder, QStringList{u"req"_s} + ecKey
                                  + QStringList{u"-keyout"_s, u"server.key"_s, u"-out"_s, u"server.csr"_s, u"-subj"_s,
                                                u"/CN=127.0.0.1"_s})
        && runOpenssl(folder, {u"x509"_s, u"-req"_s, u"-in"_s, u"server.csr"_s, u"-CA"_s, u"ca.crt"_s, u"-CAkey"_s,
                               u"ca.key"_s, u"-CAcreateserial"_s, u"-out"_s, u"server.crt"_s, u"-days"_s, u"2"_s,
                               u"-extfile"_s, u"server.ext"_s})
        && runOpenssl(folder, QStringList{u"req"_s, u"-x509"_s} + ecKey
                                  + QStringList{u"-keyout"_s, u"self.key"_s, u"-out"_s, u"self.crt"_s, u"-days"_s,
                                                u"2"_s, u"-subj"_s, u"/CN=127.0.0.1"_s, u"-addext"_s,
                                                u"subjectAltName=IP:127.0.0.1"_s});
}

void TestTls::trustInThisProcess() const
{
    // Adds to the CAs already there and changes the default for the whole process; connections
    // that took their configuration earlier keep the old one.
    auto client = QSslConfiguration::defaultConfiguration();
    client.addCaCertificates(QSslCertificate::fromData(readFile(caCertificatePath())));
    QSslConfiguration::setDefaultConfiguration(client);
}

std::unique_ptr<QSslServer> TestTls::makeServer(const QString& name) const
{
    auto configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(QSslCertificate(readFile(folder + u'/' + name + u".crt"_s)));
    // The algorithm has to be named and match the EC keys made by create(), or the key would be
    // null.
    configuration.setPrivateKey(QSslKey(readFile(folder + u'/' + name + u".key"_s), QSsl::Ec));
    // The server asks its clients for no certificate; how a client checks the server is not
    // affected.
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone);
    auto server = std::make_unique<QSslServer>();
    server->setSslConfiguration(configuration);
    // Not listening yet: that is left to the caller.
    return server;
}
