#pragma once

#include <QByteArray>
#include <QString>

#include <memory>

namespace spdlog {
class logger;
}

/// Turns a downloaded update into the installed application. One instance
/// per process, kept in QUpdateChecker::m_pUpdateInstaller.
class UpdateInstaller
{
public:
    virtual ~UpdateInstaller();

    void setLogger(std::shared_ptr<spdlog::logger> newLogger) { logger = std::move(newLogger); }
    /// The unpacked bundle (or the downloaded file when nothing is unpacked).
    void setInstallSource(const QString& path) { installSource = path; }
    QString getInstallSource() const { return installSource; }
    bool hasInstallSource() const { return !installSource.isEmpty(); }
    void setPending(bool value) { pending = value; }
    bool isPending() const { return pending; }
    void setTemporaryInstall(bool value) { temporaryInstall = value; }
    bool isTemporaryInstall() const { return temporaryInstall; }

    /// Forgets an unpacked update the user did not install, and removes it.
    virtual void discardInstallSource() { installSource.clear(); }
    /// The path of the unpacked, verified bundle; empty on failure.
    virtual QString unpackUpdate(const QString& archivePath) const;
    /// Replaces the running installation with the install source and starts
    /// the new one. False with a reason in getLastError() when it failed.
    virtual bool install() = 0;
    /// The downloaded archive has to be unpacked before it can be installed.
    virtual bool requiresUnpacking() const;
    /// The platform can unpack XZ-compressed archives, so the feed's "_xz" links apply.
    virtual bool supportsXZ() const;
    /// The data carries a valid signature of the maker (detached, base64).
    virtual bool verifyDownload(const QByteArray& data, const QByteArray& signature) const;
    /// The running installation is one the installer may replace.
    virtual bool canReplaceInstallation() const;
    /// The installation belongs to the system's package manager, which updates it.
    virtual bool isPackagedInstallation() const;

    /// Why the last install failed; empty when it did not or nothing can be said.
    QString getLastError() const { return lastError; }

    /// The installer of this platform; the caller owns it.
    static UpdateInstaller* createInstaller();

protected:
    std::shared_ptr<spdlog::logger> logger;
    QString installSource;
    QString lastError;
    bool pending = false;
    bool temporaryInstall = false;
};
