#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

/// Signed update archives and stand-in bundles made at test time.
namespace UpdateFixture {

/// An Ed25519 key pair made with openssl in a folder.
struct SigningKey
{
    QString privateKeyPath;
    /// The 32 raw bytes the installer takes.
    QByteArray rawPublicKey;
};
bool makeSigningKey(const QString& folder, const QString& name, SigningKey& key);
/// The detached signature of the file, base64, as the server offers it.
QByteArray sign(const SigningKey& key, const QString& file);
/// The same for bytes (written to a scratch file in the folder).
QByteArray signData(const SigningKey& key, const QByteArray& data, const QString& folder);

/// What is wrong with a stand-in bundle's bin/trimbo.
enum class BundleFault { None, NotExecutable, HelpFails, StartFails };
/// A bundle folder whose bin/trimbo is a shell script that answers --help
/// with "Trimbo <version>" and otherwise appends "<version> <argument count>"
/// to the file named by TRIMBO_TEST_LAUNCH_LOG.
bool makeBundle(const QString& path, const QString& version, BundleFault fault = BundleFault::None);

/// A feed (XML) offering version, its linux_xz archive at url with the size
/// and SHA-256 of archive, made at generated.
QByteArray makeFeed(const QString& version, const QByteArray& url, const QByteArray& archive,
                    const QDateTime& generated = QDateTime::currentDateTimeUtc());
/// The version a bundle made by makeBundle holds; empty when it is none.
QString bundleVersion(const QString& path);

/// tar -cJf archive -C folder members...
bool makeTarXz(const QString& archive, const QString& folder, const QStringList& members,
               const QStringList& extraOptions = {});

/// One member of a hand-made archive, for names that tar would not write.
struct TarMember
{
    QByteArray name;
    char type = '0'; // '0' file, '2' symlink, '1' hard link, '5' folder, '3' device
    QByteArray data;
    QByteArray linkTarget;
    /// 0: 0644 for files, 0755 for folders.
    int mode = 0;
};
/// An ustar archive, xz-compressed.
QByteArray makeRawTarXz(const QList<TarMember>& members);

bool writeFile(const QString& path, const QByteArray& data);

} // namespace UpdateFixture
