#pragma once

#include "core/UpdateChecker/UpdateInstaller.h"

#include <QByteArray>
#include <QString>

/// The installer of a Trimbo bundle folder ("*.trimbo" holding bin/trimbo)
/// unpacked from a signed .tar.xz archive. Diagnostics go to the system log.
class UpdateInstallerLinux : public UpdateInstaller
{
public:
    UpdateInstallerLinux();

    QString unpackUpdate(const QString& archivePath) const override;
    bool install() override;
    void discardInstallSource() override;
    bool requiresUnpacking() const override;
    bool supportsXZ() const override;
    bool verifyDownload(const QByteArray& data, const QByteArray& signature) const override;
    bool canReplaceInstallation() const override { return checkIsReplaceableBundle(bundlePath); }
    /// dpkg-query knows the bundle's bin/trimbo.
    bool isPackagedInstallation() const override;

    /// The installation to replace; the running one unless set.
    void setBundlePath(const QString& path) { bundlePath = path; }
    QString getBundlePath() const { return bundlePath; }
    /// The key the archive's signature must verify with; the built-in one unless set.
    void setPublicKey(const QByteArray& rawKey) { publicKey = rawKey; }

    /// The bundle can replace itself: a folder named "*.trimbo" holding bin/trimbo,
    /// so that no other program's files are ever swapped out with it.
    static bool checkIsReplaceableBundle(const QString& bundle);
    static bool systemNeedsAuthorizationAccessForBundlePath(const QString& bundle);
    /// "uid:gid" of the installed bundle when the new one has other owners.
    static bool shouldChangeOwnerAndGroupOfItemAtRootURL(const QString& installed, const QString& newBundle,
                                                         QString& ownerAndGroup);
    static bool installWithoutAuthorization(const QString& newBundle, const QString& installed, QString& error);
    static bool installWithAuthorization(const QString& newBundle, const QString& installed, QString& error);
    static bool installLegacy(const QString& newBundle, const QString& installed, QString& error);

    /// Moves, copying across file systems; the destination must not exist.
    static bool moveItem(const QString& source, const QString& destination, QString& error);
    /// A new, empty folder beside the path (so moves into it are renames); empty on failure.
    static QString makeTemporaryFolderBeside(const QString& path);

private:
    /// Moves the installed bundle into a folder beside it, the new one into its
    /// place, and back when that fails.
    static bool moveAside(const QString& newBundle, const QString& installed, QString& backup, QString& error);
    QString makeUnpackFolder() const;
    bool verifySignature(const QString& archivePath) const;
    void relaunch(const QString& bundle);

    QString bundlePath;
    QByteArray publicKey;
};
