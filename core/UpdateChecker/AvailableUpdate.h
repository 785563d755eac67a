#pragma once

#include "core/UpdateChecker/UpdateVersionEntry.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

class QUpdateChecker;
class QXmlStreamAttributes;
class QXmlStreamReader;

namespace spdlog {
class logger;
}

/// One file the feed offers: its address and what the signed feed says it holds.
struct UpdateDownload
{
    QString url;
    /// 32 raw bytes.
    QByteArray sha256;
    qint64 size = -1;

    bool isValid() const { return !url.isEmpty() && sha256.size() == 32 && size > 0; }
    /// The bytes are the file the signed feed names: its size and SHA-256.
    /// The user's process and the administrator step both ask this.
    bool matches(const QByteArray& body) const;
};

/// The versions of the update feed that are newer than the running one and
/// run on this system, with the download link and release notes for them.
class AvailableUpdate
{
public:
    /// The checker gives the running version and the language; it is not owned.
    explicit AvailableUpdate(QUpdateChecker* checker);
    ~AvailableUpdate();

    AvailableUpdate(const AvailableUpdate&) = delete;
    AvailableUpdate& operator=(const AvailableUpdate&) = delete;

    void setLogger(std::shared_ptr<spdlog::logger> logger);
    /// The version the feed's entries are compared with when there is no checker.
    void setRunningVersion(const QString& version) { fixedRunningVersion = version; }

    /// At most this many versions are kept, the newest; older ones add nothing a user reads.
    static constexpr std::size_t maxVersions = 20;

    /// Reads a decompressed feed, replacing all earlier results. False when it
    /// is not XML or lacks its <download> or <history> element.
    bool fromXML(const QByteArray& feed);

    bool isAvailable() const { return !versions.empty(); }
    /// The newest kept version; empty when there is none.
    QString getLatestVersion() const;
    /// Only one version is kept and it carries the flag.
    bool isNoInstall() const;
    bool isTmpInstall() const;
    /// The newest kept version carries the flag.
    bool isSaveToDownloads() const;
    /// The release notes of all kept versions as one HTML document.
    QString toHTML() const;
    /// The archive to download for this system; empty when the feed names none
    /// (or names it without its size and checksum).
    QString downloadUrl() const { return m_download.url; }
    const UpdateDownload& download() const { return m_download; }
    /// The system package (the "<platform>_deb" attribute) for installations
    /// that the package manager updates; invalid when the feed names none.
    const UpdateDownload& package() const { return m_package; }
    /// When the feed was made (its root's "generated", UTC); invalid when it says nothing.
    QDateTime getGenerated() const { return generated; }
    /// The feed says not when it was made, or was made more than
    /// QUpdateChecker::maxFeedAgeDays before now: it offers nothing to install.
    bool isOutOfDate(const QDateTime& now) const;
    /// Forgets every version, so that nothing is offered.
    void clearVersions() { versions.clear(); }
    /// Newest first.
    const std::vector<UpdateVersionEntry>& getVersions() const { return versions; }

private:
    void readGenerated(const QXmlStreamAttributes& rootAttributes);
    /// The <version> children of the <history> element the reader stands at.
    void readVersions(QXmlStreamReader& xml, const QXmlStreamAttributes& download);
    UpdateVersionEntry readEntry(QXmlStreamReader& xml, const QXmlStreamAttributes& attributes,
                                 const QString& name) const;
    QList<ReleaseNoteItem> readItems(QXmlStreamReader& xml) const;
    void thinOut();
    QString releaseLine(const QDate& date) const;

    std::shared_ptr<spdlog::logger> logger;
    UpdateDownload m_download;
    UpdateDownload m_package;
    QDateTime generated;
    QString fixedRunningVersion;
    std::vector<UpdateVersionEntry> versions;
    QUpdateChecker* checker;
    QString runningVersion;
    QByteArray languageCode;
    QDate today;
};

/// The entries of the first "<platform>[a,b,...]" group of an attribute value;
/// empty when there is none.
QStringList getOSListFromXMLParameter(const QString& value);
/// The running system's major version is in the attribute's OS list.
bool isCurrentSystemInList(const QString& value);
