#pragma once

/// Turns a downloaded update into the installed application. One instance
/// per process, kept in QUpdateChecker::m_pUpdateInstaller.
class UpdateInstaller
{
public:
    virtual ~UpdateInstaller();

    /// The downloaded archive has to be unpacked before it can be installed.
    virtual bool requiresUnpacking() const;
    /// The platform can unpack XZ-compressed archives, so the feed's "_xz" links apply.
    virtual bool supportsXZ() const;

    /// The installer of this platform; the caller owns it.
    static UpdateInstaller* createInstaller();
};
