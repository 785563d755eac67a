#pragma once

#include "core/UpdateChecker/UpdateInstaller.h"

#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace BundleSwap {
class Lock;
}

/// The installer of a Trimbo bundle folder ("*.trimbo" holding bin/trimbo)
/// unpacked from an archive the signed feed names. One update at a time: the
/// installation's update lock is held from unpacking to relaunch. A bundle
/// the user may not change is installed by its own root-owned bin/trimbo
/// under pkexec, which checks everything again. Diagnostics go to the system log.
class UpdateInstallerLinux : public UpdateInstaller
{
public:
    UpdateInstallerLinux();
    ~UpdateInstallerLinux() override;

    QString unpackUpdate(const QString& archivePath, const QString& version) override;
    bool install() override;
    void discardInstallSource() override;
    bool requiresUnpacking() const override;
    bool supportsXZ() const override;
    bool canReplaceInstallation() const override { return checkIsReplaceableBundle(bundlePath); }
    /// dpkg-query knows the bundle's bin/trimbo; asked once for the bundle
    /// path, since the answer can take seconds and does not change.
    bool isPackagedInstallation() const override;

    /// The installation to replace; the running one unless set.
    void setBundlePath(const QString& path)
    {
        bundlePath = path;
        packaged.reset();
    }
    /// The pkexec to run; /usr/bin/pkexec unless set (tests use a stand-in).
    void setPkexecProgram(const QString& program) { pkexecProgram = program; }
    /// Whether the install needs administrator rights; the file system decides unless set.
    void setAuthorizationRequired(std::optional<bool> required) { authorizationRequired = required; }

    static bool checkIsReplaceableBundle(const QString& bundle);
    static bool systemNeedsAuthorizationAccessForBundlePath(const QString& bundle);
    /// Swaps the new bundle in (atomically where the file system can), keeping the previous version beside it.
    static bool installWithoutAuthorization(const QString& newBundle, const QString& installed, QString& error);

private:
    bool installWithAuthorization(QString& error);
    /// Starts the new version; when it does not start, puts the previous one back and starts that.
    bool relaunchOrRollBack(bool authorized);
    /// pkexec with the arguments: 0 done, 1 cancelled, -1 failed; the reason is in error unless done.
    int runPkexec(const QStringList& arguments, QString& error) const;
    void removeLeftovers();

    QString bundlePath;
    QString pkexecProgram = QStringLiteral("/usr/bin/pkexec");
    QString archivePath;
    QString unpackFolder;
    std::unique_ptr<BundleSwap::Lock> lock;
    std::optional<bool> authorizationRequired;
    mutable std::optional<bool> packaged;
};
