#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

class QTemporaryDir;

/// Turns a downloaded update into the installed application. One instance
/// per process, kept in QUpdateChecker::m_pUpdateInstaller. Diagnostics go
/// to the system log.
class UpdateInstaller
{
public:
    UpdateInstaller();
    virtual ~UpdateInstaller();

    /// The unpacked bundle (or the downloaded file when nothing is unpacked).
    void setInstallSource(const QString& path) { installSource = path; }
    QString getInstallSource() const { return installSource; }
    bool hasInstallSource() const { return !installSource.isEmpty(); }
    void setPending(bool value) { pending = value; }
    bool isPending() const { return pending; }
    void setTemporaryInstall(bool value) { temporaryInstall = value; }
    bool isTemporaryInstall() const { return temporaryInstall; }
    /// The private folder the download went to; removed with the install or the cancel.
    void setDownloadFolder(std::unique_ptr<QTemporaryDir> folder);
    /// The verified feed and its signature, saved for a privileged install to check again.
    void setVerifiedFeed(const QString& feedPath, const QString& signaturePath)
    {
        verifiedFeedPath = feedPath;
        verifiedSignaturePath = signaturePath;
    }

    /// Forgets an update the user did not install, and removes what it left.
    virtual void discardInstallSource();
    /// The path of the unpacked bundle of that version, tried and ready to
    /// swap in; empty on failure, with the reason in getLastError().
    virtual QString unpackUpdate(const QString& archivePath, const QString& version);
    /// Replaces the running installation with the install source and starts
    /// the new one. False with a reason in getLastError() when it failed.
    virtual bool install() = 0;
    /// The downloaded archive has to be unpacked before it can be installed.
    virtual bool requiresUnpacking() const;
    /// The platform can unpack XZ-compressed archives, so the feed's "_xz" links apply.
    virtual bool supportsXZ() const;
    /// The running installation is one the installer may replace.
    virtual bool canReplaceInstallation() const;
    /// The installation belongs to the system's package manager, which updates it.
    virtual bool isPackagedInstallation() const;
    /// The last unpack stopped because another copy is updating the same installation.
    bool isAnotherUpdateRunning() const { return anotherUpdateRunning; }

    /// Why the last step failed; empty when it did not or nothing can be said.
    QString getLastError() const { return lastError; }

    /// The installer of this platform; the caller owns it.
    static UpdateInstaller* createInstaller();

protected:
    QString installSource;
    QString lastError;
    QString verifiedFeedPath;
    QString verifiedSignaturePath;
    std::unique_ptr<QTemporaryDir> downloadFolder;
    bool pending = false;
    bool temporaryInstall = false;
    bool anotherUpdateRunning = false;
};
