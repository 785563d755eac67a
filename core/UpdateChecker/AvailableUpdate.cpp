/*
 * Reads an XML update feed and works out which versions newer than the running one to offer, with
 * their release notes, and which download fits this system. fromXML must run first: it clears the
 * previous result, checks the whole document in one pass, collects the versions in a second and
 * then thins them out. The queries and toHTML only read what it left in the members. The version
 * list keeps the feed's order, newest first, so its front is the latest version.
 */
#include "core/UpdateChecker/AvailableUpdate.h"

#include "core/AppLocale.h"
#include "core/StringHelpers.h"
#include "core/Strings.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/UpdateInstaller.h"
#include "core/UpdateChecker/UpdateLog.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QLocale>
#include <QRegularExpression>
#include <QXmlStreamReader>

#include <spdlog/fmt/fmt.h>

#include <algorithm>
#include <functional>
#include <optional>

using namespace Qt::StringLiterals;
using spdlog::level::info;
using spdlog::level::warn;

namespace {

// "d.M.yyyy", day and month with or without a leading zero.
QDate parseFeedDate(QStringView text)
{
    const auto parts = text.split(u'.');
    // Length and ASCII digits are checked before toInt, which alone would also take a sign such as
    // "+5". An empty part, as in "1..2024", fails the minimum length.
    const auto isNumber = [](QStringView part, qsizetype minimum, qsizetype maximum) {
        return part.size() >= minimum && part.size() <= maximum
            && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    if (parts.size() != 3 || !isNumber(parts[0], 1, 2) || !isNumber(parts[1], 1, 2) || !isNumber(parts[2], 4, 4))
        return {};
    // A day the calendar lacks, such as 31.2., gives an invalid QDate here, which releaseLine
    // later leaves out.
    return QDate(parts[2].toInt(), parts[1].toInt(), parts[0].toInt());
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

// The value of a <download> element's attribute, or nothing when it has none of that name.
std::optional<QString> attributeValue(const QXmlStreamAttributes& download, const std::string& name)
{
    // An attribute that is present but empty yields an empty string, not nullopt, so callers can
    // tell it from a missing one.
    const QString key = QString::fromStdString(name);
    return download.hasAttribute(key) ? std::optional<QString>(download.value(key).toString()) : std::nullopt;
}

// Declared ahead because readVersions calls both, while their definitions stand in the second
// unnamed namespace at the end.
UpdateDownload readDownloadAttribute(const QXmlStreamAttributes& download, const std::string& name);
UpdateDownload chooseDownload(const QXmlStreamAttributes& download, const QString& legacy,
                              const std::shared_ptr<spdlog::logger>& logger);

// Deeper than any feed goes: a document nested further is refused, not walked.
constexpr qsizetype maxDepth = 100;

// Reads the whole document, as a check that it is well formed, and calls
// visit(depth) at each start of an element (the root at depth 1).
bool walkDocument(const QByteArray& feed, const std::function<bool(QXmlStreamReader&, qsizetype)>& visit,
                  bool& sawRoot)
{
    // Through a device the reader decodes a piece at a time, not the whole feed at once.
    QBuffer source;
    source.setData(feed);
    source.open(QIODevice::ReadOnly);
    QXmlStreamReader xml(&source);
    xml.setNamespaceProcessing(false);
    qsizetype depth = 0;
    sawRoot = false;
    // depth must match the reader's position at each turn. A visitor may therefore return true
    // only while still on the start tag it was given or on that element's own end tag.
    while (!xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            sawRoot = true;
            if (++depth > maxDepth)
                return false;
            if (!visit(xml, depth))
                return !xml.hasError(); // the visitor has all it needs
            // After skipCurrentElement the reader stands on the end tag, which the loop will not
            // see again. Without this decrement each skipped sibling would add a level and soon
            // reach maxDepth.
            if (xml.tokenType() == QXmlStreamReader::EndElement)
                --depth; // the visitor read the element to its end
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        }
    }
    // A document of only a declaration and comments has no root, and nothing to offer.
    return !xml.hasError() || (!sawRoot && xml.error() == QXmlStreamReader::PrematureEndOfDocumentError);
}

// The text of an <html> element: its first child when that is text or CDATA
// (blanks before a first element or CDATA do not count), read to the element's end.
QString readFirstText(QXmlStreamReader& xml)
{
    QString text;
    bool done = false;
    // The <html> element itself counts as level 1, so the loop ends on its end tag, where the
    // caller's readNextStartElement can go on to the next sibling.
    qsizetype depth = 1;
    while (depth > 0 && !xml.atEnd()) {
        const auto token = xml.readNext();
        if (token == QXmlStreamReader::StartElement) {
            ++depth;
            done = true;
        } else if (token == QXmlStreamReader::EndElement) {
            --depth;
        } else if (token == QXmlStreamReader::Characters && !done && depth == 1) {
            // CDATA is taken only when no text came before it, and it ends the search either way:
            // "ab" followed by a CDATA "cd" gives "ab".
            if (xml.isCDATA()) {
                if (text.isEmpty())
                    text = xml.text().toString();
                done = true;
            } else if (!text.isEmpty() || !xml.isWhitespace()) {
                // Text may arrive in several pieces, so it is appended. Blanks are dropped only
                // until the first real text, after which they belong to it.
                text += xml.text();
            }
        } else if (token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction) {
            // A comment or processing instruction is a child too: as the first one it leaves the
            // result empty, and after some text it ends that text.
            done = done || !text.isEmpty() || depth == 1;
        }
    }
    return text;
}

// Only the icons the resources hold; anything else from the feed shows no icon.
bool checkIsKnownItemType(const QString& type)
{
    // The type becomes part of a resource path in toHTML, so it is compared with fixed names
    // instead of being inserted as the feed wrote it.
    return type == "new"_L1 || type == "improved"_L1 || type == "fixed"_L1;
}

} // namespace

bool UpdateDownload::matches(const QByteArray& body) const
{
    // The cheap size comparison comes first, so a body of the wrong length is refused without
    // hashing it.
    return isValid() && body.size() == size && QCryptographicHash::hash(body, QCryptographicHash::Sha256) == sha256;
}

AvailableUpdate::AvailableUpdate(QUpdateChecker* checker)
    : checker(checker)
{
}

AvailableUpdate::~AvailableUpdate() = default;

void AvailableUpdate::setLogger(std::shared_ptr<spdlog::logger> newLogger)
{
    logger = std::move(newLogger);
}

// Returns false for an empty or malformed feed and for one without <download> or <history>. True
// does not mean there is an update: the version list may still be empty.
bool AvailableUpdate::fromXML(const QByteArray& feed)
{
    m_download = {};
    m_package = {};
    generated = {};
    versions.clear();
    // Without a checker the fixed version stands in for the application's, and the locale below
    // falls back to English notes.
    runningVersion = checker ? checker->getApplicationVersion() : fixedRunningVersion;
    today = QDate::currentDate();
    const AppLocale* locale = checker ? checker->getLocale() : nullptr;
    // This code is matched against the lang attribute of the <html> elements, so every language
    // but Russian gets the English notes.
    languageCode = locale && locale->GetLanguageName() == "Russian"_L1 ? "ru" : "en";
    UpdateLog::write(logger, info, fmt::format("Locale: {}", languageCode.constData()));

    // Two passes of a stream reader, which builds no document in memory: the
    // first checks the whole feed and finds <download>, the second walks the
    // history only as far as it needs. Entities expand within Qt's limit.
    if (feed.trimmed().isEmpty())
        return false; // no document at all
    // Kept outside the lambda because the second pass needs these attributes after the first
    // reader is gone. Collecting them beforehand also lets <download> stand after <history> in the
    // feed.
    QXmlStreamAttributes download;
    bool hasDownload = false, hasHistory = false, sawRoot = false;
    const bool wellFormed = walkDocument(feed, [&](QXmlStreamReader& xml, qsizetype depth) {
        if (depth == 1) {
            readGenerated(xml.attributes());
        } else if (depth == 2) {
            if (xml.name() == "download"_L1 && !hasDownload) {
                download = xml.attributes();
                hasDownload = true;
            }
            hasHistory = hasHistory || xml.name() == "history"_L1;
        }
        return true; // on through every element, so that none lies deeper than allowed
    }, sawRoot);
    if (!wellFormed)
        return false;
    if (!sawRoot)
        return true;
    bool usable = true;
    if (!hasDownload || !hasHistory) {
        UpdateLog::write(logger, warn, fmt::format("UpdateChecker: the feed has no <{}> element",
                                                   hasDownload ? "history" : "download"));
        usable = false;
    } else {
        // The result is not needed, since the first pass has already proved the same bytes well
        // formed.
        walkDocument(feed, [&](QXmlStreamReader& xml, qsizetype depth) {
            if (depth == 2 && xml.name() == "history"_L1) {
                readVersions(xml, download);
                return false; // only the first history counts
            }
            // Skipping the other children of the root keeps the walk from descending into them.
            // The root itself, at depth 1, must not be skipped, or its <history> would go with it.
            if (depth == 2)
                xml.skipCurrentElement();
            return true;
        }, sawRoot);
    }
    thinOut();
    return usable;
}

void AvailableUpdate::readGenerated(const QXmlStreamAttributes& attributes)
{
    if (!attributes.hasAttribute(u"generated"_s))
        return;
    // Kept in UTC so that isOutOfDate compares like with like: 12:00+03:00 is stored as 09:00. A
    // text that cannot be parsed leaves an invalid time, which counts as out of date.
    generated = QDateTime::fromString(attributes.value(u"generated"_s).toString(), Qt::ISODate);
    if (generated.isValid())
        generated = generated.toUTC();
}

void AvailableUpdate::readVersions(QXmlStreamReader& xml, const QXmlStreamAttributes& download)
{
    const std::string running = utf8(runningVersion);
    // Expects the reader on the <history> start tag. Each child must be read or skipped to its end
    // tag before the next turn, because readNextStartElement would otherwise step into the child
    // and end the loop at the child's end tag.
    while (xml.readNextStartElement()) {
        if (xml.name() != "version"_L1) {
            xml.skipCurrentElement();
            continue;
        }
        const QXmlStreamAttributes attributes = xml.attributes();
        // A missing attribute gives an empty string, which the system lists below treat as naming
        // no system.
        const auto value = [&attributes](const char* name) { return attributes.value(QLatin1StringView(name)).toString(); };
        if (!attributes.hasAttribute(u"name"_s)) {
            UpdateLog::write(logger, warn, "UpdateChecker: <version> without the name attribute, skipped");
            xml.skipCurrentElement();
            continue;
        }
        // With 3.0 running and a feed of 3.2, 3.1, 3.0 and 2.9, the first two are read and 3.0
        // ends the walk.
        const QString name = value("name");
        // Newest first: everything after the first version that is not newer is older.
        if (Strings::versioncmp(utf8(name), running) <= 0)
            return;
        // The first newer version's legacy list decides which download is used. A later version
        // gets a say only while the url is still empty, for instance because the chosen attribute
        // was missing or lacked a valid hash.
        if (m_download.url.isEmpty()) {
            m_download = chooseDownload(download, value("legacy"), logger);
            m_package = readDownloadAttribute(download, utf8(QUpdateChecker::feedPlatformName()) + "_deb");
            UpdateLog::write(logger, info, fmt::format("UpdateChecker: download url is {}", utf8(m_download.url)));
        }
        // Only this version is passed over; an older one that is still newer than the running
        // version can be offered in its place.
        if (isCurrentSystemInList(value("unsupported"))) {
            UpdateLog::write(logger, info,
                             fmt::format("UpdateChecker: current system is not supported for version {}", utf8(name)));
            xml.skipCurrentElement();
            continue;
        }
        versions.push_back(readEntry(xml, attributes, name));
        // A feed of thousands of versions costs no more than one of twenty.
        if (versions.size() >= maxVersions)
            return;
    }
}

UpdateVersionEntry AvailableUpdate::readEntry(QXmlStreamReader& xml, const QXmlStreamAttributes& attributes,
                                              const QString& name) const
{
    UpdateVersionEntry entry;
    entry.name = name;
    // A version without a date counts as released today, while a date that cannot be read stays
    // invalid and is not shown.
    entry.date = attributes.hasAttribute(u"date"_s) ? parseFeedDate(attributes.value(u"date"_s)) : today;
    const struct
    {
        const char* attribute;
        bool UpdateVersionEntry::*flag;
    } flags[] = {{"noInstall", &UpdateVersionEntry::noInstall},
                 {"tmpInstall", &UpdateVersionEntry::tmpInstall},
                 {"saveToDownloads", &UpdateVersionEntry::saveToDownloads}};
    for (const auto& [attributeName, flag] : flags) {
        // The mere presence of the attribute sets the flag, whatever its value: noInstall="0"
        // counts as well.
        entry.*flag = attributes.hasAttribute(QLatin1StringView(attributeName));
        if (entry.*flag)
            UpdateLog::write(logger, info, fmt::format("UpdateChecker: {} is {}", utf8(name), attributeName));
    }
    // This moves the reader to the end tag of <version>, as the loop in readVersions needs. The
    // attributes passed in are a copy and remain valid.
    entry.items = readItems(xml);
    return entry;
}

QList<ReleaseNoteItem> AvailableUpdate::readItems(QXmlStreamReader& xml) const
{
    QList<ReleaseNoteItem> items;
    while (xml.readNextStartElement()) {
        if (xml.name() != "item"_L1) {
            xml.skipCurrentElement();
            continue;
        }
        // Copied now because the inner loop moves the reader on, and the type is needed after it.
        const QXmlStreamAttributes attributes = xml.attributes();
        QString text;
        bool found = false;
        while (xml.readNextStartElement()) {
            // Only the first <html> in the wanted language counts; the rest are skipped, and an
            // item without one is dropped below.
            if (!found && xml.name() == "html"_L1
                && xml.attributes().value(u"lang"_s) == QLatin1StringView(languageCode)) {
                text = readFirstText(xml);
                found = true;
            } else {
                xml.skipCurrentElement();
            }
        }
        if (!attributes.hasAttribute(u"type"_s) || text.isEmpty())
            continue;
        // Escapes the feed's text and adds the markup, which is why toHTML can insert the item's
        // html as it is. Doing it a second time would escape the tags made here.
        StringHelpers::processMarkdownToHtml(text);
        items.append({attributes.value(u"type"_s).toString(), text});
    }
    return items;
}

void AvailableUpdate::thinOut()
{
    // A version that must not be installed is offered only when it is the only one.
    for (const auto flag : {&UpdateVersionEntry::noInstall, &UpdateVersionEntry::tmpInstall}) {
        // The size is tested anew for each flag. With one noInstall and one tmpInstall version,
        // the first pass removes the former, and the latter then stays because it is alone.
        if (versions.size() >= 2)
            std::erase_if(versions, [flag](const UpdateVersionEntry& entry) { return entry.*flag; });
    }
}

bool AvailableUpdate::isOutOfDate(const QDateTime& now) const
{
    // A feed without a valid generation time counts as out of date, since its age cannot be told.
    return !generated.isValid() || generated < now.toUTC().addDays(-QUpdateChecker::maxFeedAgeDays);
}

QString AvailableUpdate::getLatestVersion() const
{
    return versions.empty() ? QString() : versions.front().name;
}

bool AvailableUpdate::isNoInstall() const
{
    // The count matters: thinOut removes flagged versions from a longer list, so the flag has a
    // meaning only for a version left alone. isTmpInstall follows the same rule.
    return versions.size() == 1 && versions.front().noInstall;
}

bool AvailableUpdate::isTmpInstall() const
{
    return versions.size() == 1 && versions.front().tmpInstall;
}

bool AvailableUpdate::isSaveToDownloads() const
{
    // Looks at the newest version however many there are, as thinOut does not remove versions for
    // this flag.
    return !versions.empty() && versions.front().saveToDownloads;
}

QString AvailableUpdate::releaseLine(const QDate& date) const
{
    // A date the feed wrote in another form is left out rather than guessed.
    if (!date.isValid())
        return {};
    const AppLocale* locale = checker ? checker->getLocale() : nullptr;
    // The month in the language of the sentence around it.
    const QLocale language = locale ? locale->getLanguageLocale() : AppLocale::getTextLocale();
    // monthName gives the form used inside a date, which in Russian differs from the standalone
    // name of the month.
    const QString dateText = u"%1 %2 %3"_s.arg(QString::number(date.day()),
                                               language.monthName(date.month(), QLocale::LongFormat),
                                               QString::number(date.year()));
    const QString releasedOn = locale ? locale->getString(u"core/UpdateChecker/ReleasedOn"_s) : u"released on %1"_s;
    return releasedOn.arg(dateText);
}

QString AvailableUpdate::toHTML() const
{
    QString html = u"<html><body><table cellspacing='0' cellpadding='2' style='padding-top: 10px;'>"_s;
    for (const auto& version : versions) {
        html += u"<tr>"_s;
        // The name comes straight from the feed and must be escaped here, unlike the item texts,
        // which readItems has already converted.
        html += u"<td style='height:10px;' bgcolor='#EEEEEE' width='20%' align='right'>"
                u"<font color='#1E51BE'><b>%1</b></font></td>"_s.arg(version.name.toHtmlEscaped());
        html += u"<td style='height:10px;' bgcolor='#EEEEEE' width='80%'>"
                u"<font color='#8A8A8A'><p style='margin-left: 8'>%1</p></font></td>"_s.arg(
                    releaseLine(version.date).toHtmlEscaped());
        html += u"</tr>"_s;
        const auto count = version.items.size();
        for (qsizetype i = 0; i < count; ++i) {
            const auto& item = version.items[i];
            QString style;
            // The first item gets space above and the last one space below; a single item is both
            // but takes only the first style.
            if (i == 0)
                style = u"style='padding-top: 5px;'"_s;
            else if (i == count - 1)
                style = u"style='padding-bottom: 12px;'"_s;
            html += u"<tr>"_s;
            const QString icon = checkIsKnownItemType(item.type)
                ? u"<img src=':/UpdateChecker/%1.png'>"_s.arg(item.type)
                : QString();
            html += u"<td %1 width='20%' align='right'>%2</td>"_s.arg(style, icon);
            // Passing both values in one arg call keeps a "%1" inside a release note as text;
            // chained calls would treat it as a place to fill.
            html += u"<td %1><p style='margin-left: 8'>%2</p></td>"_s.arg(style, item.html);
            html += u"</tr>"_s;
        }
    }
    html += u"</table></body></html>"_s;
    return html;
}

QStringList getOSListFromXMLParameter(const QString& value)
{
    // Captures what stands between the brackets after this platform's name, up to the first "]".
    // For a platform "p", the value "q[7]p[1,2]" gives "1" and "2".
    static const QRegularExpression group(
        u"%1\\[(.+?)\\]"_s.arg(QRegularExpression::escape(QUpdateChecker::feedPlatformName())),
        QRegularExpression::CaseInsensitiveOption);
    if (!value.contains(u'['))
        return {}; // the common case, without a regular expression
    const auto match = group.match(value);
    if (!match.hasMatch())
        return {};
    // Entries are not trimmed and isCurrentSystemInList compares them exactly, so a blank after a
    // comma becomes part of the entry and prevents a match.
    return match.captured(1).split(u',', Qt::SkipEmptyParts);
}

bool isCurrentSystemInList(const QString& value)
{
    return getOSListFromXMLParameter(value).contains(QUpdateChecker::currentOSVersion());
}

namespace {

// The name of the <download> attribute that fits this system; empty when none does.
std::string downloadAttributeName(const QXmlStreamAttributes& download, const QString& legacy,
                                  const std::shared_ptr<spdlog::logger>& logger)
{
    // Builds the name step by step: for a platform "p", a legacy system with XZ support gets
    // "p_legacy_xz" if the feed has it, else "p_legacy". There is no way back from "p_legacy" to
    // plain "p"; without that attribute the result is empty.
    std::string name = utf8(QUpdateChecker::feedPlatformName());
    if (isCurrentSystemInList(legacy)) {
        UpdateLog::writeIfSet(logger, info,
                              fmt::format("UpdateChecker: legacy system detected {}",
                                          utf8(QUpdateChecker::currentOSVersion())));
        name += "_legacy";
    }
    // The installer may be null, in which case the XZ variant is not considered.
    const auto* installer = QUpdateChecker::m_pUpdateInstaller;
    if (installer && installer->supportsXZ()) {
        UpdateLog::writeIfSet(logger, info, "UpdateChecker: system supports XZ");
        if (attributeValue(download, name + "_xz"))
            name += "_xz";
    }
    UpdateLog::writeIfSet(logger, info, fmt::format("UpdateChecker: download subsystem is {}", name));
    if (!attributeValue(download, name)) {
        UpdateLog::writeIfSet(logger, warn, "No download link specified");
        return {};
    }
    return name;
}

UpdateDownload readDownloadAttribute(const QXmlStreamAttributes& download, const std::string& name)
{
    const auto url = attributeValue(download, name);
    const auto sha256 = attributeValue(download, name + "_sha256");
    const auto size = attributeValue(download, name + "_size");
    // All three attributes are required, such as p, p_sha256 and p_size, because
    // UpdateDownload::matches needs the hash and the size to check the body.
    if (!url || !sha256 || !size)
        return {};
    const QByteArray hex = sha256->toLatin1();
    // Checked before decoding because QByteArray::fromHex skips characters that are not
    // hexadecimal without reporting them. The 64 digits become the 32 bytes of a SHA-256 hash.
    const bool isHex = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    bool sizeOk = false;
    // Text that is no number and a value beyond 64 bits both clear sizeOk; zero and negative sizes
    // are refused below.
    const qint64 bytes = size->toLongLong(&sizeOk);
    if (!isHex || !sizeOk || bytes <= 0)
        return {};
    return {*url, QByteArray::fromHex(hex), bytes};
}

UpdateDownload chooseDownload(const QXmlStreamAttributes& download, const QString& legacy,
                              const std::shared_ptr<spdlog::logger>& logger)
{
    const std::string name = downloadAttributeName(download, legacy, logger);
    UpdateDownload result = name.empty() ? UpdateDownload() : readDownloadAttribute(download, name);
    // Warns only when an attribute was chosen but its data is unusable; a missing attribute has
    // already been logged by downloadAttributeName.
    if (!name.empty() && !result.isValid())
        UpdateLog::writeIfSet(logger, warn,
                              fmt::format("UpdateChecker: {} has no valid _sha256 and _size, not offered", name));
    return result;
}

} // namespace
