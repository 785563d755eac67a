#include "core/UpdateChecker/AvailableUpdate.h"

#include "core/AppLocale.h"
#include "core/StringHelpers.h"
#include "core/Strings.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/UpdateInstaller.h"
#include "core/UpdateChecker/UpdateLog.h"

#include <QLocale>
#include <QRegularExpression>

#include <spdlog/fmt/fmt.h>
#include <tinyxml2.h>

#include <algorithm>

using namespace Qt::StringLiterals;
using spdlog::level::info;
using spdlog::level::warn;

namespace {

QString attribute(const tinyxml2::XMLElement* element, const char* name)
{
    const char* value = element->Attribute(name);
    return value ? QString::fromUtf8(value) : QString();
}

// "d.M.yyyy", day and month with or without a leading zero.
QDate parseFeedDate(QStringView text)
{
    const auto parts = text.split(u'.');
    const auto isNumber = [](QStringView part, qsizetype minimum, qsizetype maximum) {
        return part.size() >= minimum && part.size() <= maximum
            && std::all_of(part.begin(), part.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    };
    if (parts.size() != 3 || !isNumber(parts[0], 1, 2) || !isNumber(parts[1], 1, 2) || !isNumber(parts[2], 4, 4))
        return {};
    return QDate(parts[2].toInt(), parts[1].toInt(), parts[0].toInt());
}

// The text of an <html> element: its first child when that is text or CDATA.
QString elementText(const tinyxml2::XMLElement* html)
{
    const auto* first = html->FirstChild();
    const auto* text = first ? first->ToText() : nullptr;
    return text && text->Value() ? QString::fromUtf8(text->Value()) : QString();
}

const tinyxml2::XMLElement* htmlInLanguage(const tinyxml2::XMLElement* item, const QByteArray& code)
{
    for (auto html = item->FirstChildElement("html"); html; html = html->NextSiblingElement("html")) {
        const char* lang = html->Attribute("lang");
        if (lang && code == lang)
            return html;
    }
    return nullptr;
}

std::string utf8(const QString& text)
{
    return text.toStdString();
}

UpdateDownload readDownloadAttribute(const tinyxml2::XMLElement* download, const std::string& name);

// Only the icons the resources hold; anything else from the feed shows no icon.
bool checkIsKnownItemType(const QString& type)
{
    return type == "new"_L1 || type == "improved"_L1 || type == "fixed"_L1;
}

} // namespace

AvailableUpdate::AvailableUpdate(QUpdateChecker* checker)
    : checker(checker)
{
}

AvailableUpdate::~AvailableUpdate() = default;

void AvailableUpdate::setLogger(std::shared_ptr<spdlog::logger> newLogger)
{
    logger = std::move(newLogger);
}

bool AvailableUpdate::fromXML(const QByteArray& feed)
{
    m_download = {};
    m_package = {};
    generated = {};
    versions.clear();
    runningVersion = checker ? checker->getApplicationVersion() : fixedRunningVersion;
    today = QDate::currentDate();
    const AppLocale* locale = checker ? checker->getLocale() : nullptr;
    languageCode = locale && locale->GetLanguageName() == "Russian"_L1 ? "ru" : "en";
    UpdateLog::write(logger, info, fmt::format("Locale: {}", languageCode.constData()));

    // tinyxml2 knows no DTD entities and stops at a fixed element depth, so a
    // hostile feed costs at most time and memory in proportion to its size.
    tinyxml2::XMLDocument document;
    if (document.Parse(feed.constData(), static_cast<size_t>(feed.size())) != tinyxml2::XML_SUCCESS)
        return false;
    const auto* root = document.RootElement();
    if (!root)
        return true;

    if (const char* stamp = root->Attribute("generated")) {
        generated = QDateTime::fromString(QString::fromUtf8(stamp), Qt::ISODate);
        if (generated.isValid())
            generated = generated.toUTC();
    }

    const auto* download = root->FirstChildElement("download");
    const auto* history = root->FirstChildElement("history");
    bool usable = true;
    if (!download || !history) {
        UpdateLog::write(logger, warn, fmt::format("UpdateChecker: the feed has no <{}> element",
                                                   download ? "history" : "download"));
        usable = false;
    } else {
        readVersions(history, download);
    }
    thinOut();
    return usable;
}

void AvailableUpdate::readVersions(const tinyxml2::XMLElement* history, const tinyxml2::XMLElement* download)
{
    const std::string running = utf8(runningVersion);
    for (auto version = history->FirstChildElement("version"); version;
         version = version->NextSiblingElement("version")) {
        const char* name = version->Attribute("name");
        if (!name) {
            UpdateLog::write(logger, warn, "UpdateChecker: <version> without the name attribute, skipped");
            continue;
        }
        // Newest first: everything after the first version that is not newer is older.
        if (Strings::versioncmp(name, running) <= 0)
            break;
        if (m_download.url.isEmpty()) {
            m_download = getDownload(download, attribute(version, "legacy"), logger);
            m_package = readDownloadAttribute(download, utf8(QUpdateChecker::feedPlatformName()) + "_deb");
            UpdateLog::write(logger, info, fmt::format("UpdateChecker: download url is {}", utf8(m_download.url)));
        }
        if (isCurrentSystemInList(attribute(version, "unsupported"))) {
            UpdateLog::write(logger, info,
                             fmt::format("UpdateChecker: current system is not supported for version {}", name));
            continue;
        }
        versions.push_back(readEntry(version, QString::fromUtf8(name)));
        // A feed of thousands of versions costs no more than one of twenty.
        if (versions.size() >= maxVersions)
            break;
    }
}

UpdateVersionEntry AvailableUpdate::readEntry(const tinyxml2::XMLElement* version, const QString& name) const
{
    UpdateVersionEntry entry;
    entry.name = name;
    entry.date = version->Attribute("date") ? parseFeedDate(attribute(version, "date")) : today;
    const struct
    {
        const char* attribute;
        bool UpdateVersionEntry::*flag;
    } flags[] = {{"noInstall", &UpdateVersionEntry::noInstall},
                 {"tmpInstall", &UpdateVersionEntry::tmpInstall},
                 {"saveToDownloads", &UpdateVersionEntry::saveToDownloads}};
    for (const auto& [attributeName, flag] : flags) {
        entry.*flag = version->Attribute(attributeName) != nullptr;
        if (entry.*flag)
            UpdateLog::write(logger, info, fmt::format("UpdateChecker: {} is {}", utf8(name), attributeName));
    }
    entry.items = readItems(version);
    return entry;
}

QList<ReleaseNoteItem> AvailableUpdate::readItems(const tinyxml2::XMLElement* version) const
{
    QList<ReleaseNoteItem> items;
    for (auto item = version->FirstChildElement("item"); item; item = item->NextSiblingElement("item")) {
        const auto* html = htmlInLanguage(item, languageCode);
        const char* type = item->Attribute("type");
        QString text = html ? elementText(html) : QString();
        if (!type || text.isEmpty())
            continue;
        StringHelpers::processMarkdownToHtml(text);
        items.append({QString::fromUtf8(type), text});
    }
    return items;
}

void AvailableUpdate::thinOut()
{
    // A version that must not be installed is offered only when it is the only one.
    for (const auto flag : {&UpdateVersionEntry::noInstall, &UpdateVersionEntry::tmpInstall}) {
        if (versions.size() >= 2)
            std::erase_if(versions, [flag](const UpdateVersionEntry& entry) { return entry.*flag; });
    }
}

QString AvailableUpdate::getLatestVersion() const
{
    return versions.empty() ? QString() : versions.front().name;
}

bool AvailableUpdate::isNoInstall() const
{
    return versions.size() == 1 && versions.front().noInstall;
}

bool AvailableUpdate::isTmpInstall() const
{
    return versions.size() == 1 && versions.front().tmpInstall;
}

bool AvailableUpdate::isSaveToDownloads() const
{
    return !versions.empty() && versions.front().saveToDownloads;
}

QString AvailableUpdate::releaseLine(const QDate& date) const
{
    // A date the feed wrote in another form is left out rather than guessed.
    if (!date.isValid())
        return {};
    const QString dateText = u"%1 %2 %3"_s.arg(QString::number(date.day()),
                                               QLocale::system().monthName(date.month(), QLocale::LongFormat),
                                               QString::number(date.year()));
    const AppLocale* locale = checker ? checker->getLocale() : nullptr;
    const QString releasedOn = locale ? locale->getString(u"core/UpdateChecker/ReleasedOn"_s) : u"released on %1"_s;
    return releasedOn.arg(dateText);
}

QString AvailableUpdate::toHTML() const
{
    QString html = u"<html><body><table cellspacing='0' cellpadding='2' style='padding-top: 10px;'>"_s;
    for (const auto& version : versions) {
        html += u"<tr>"_s;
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
            if (i == 0)
                style = u"style='padding-top: 5px;'"_s;
            else if (i == count - 1)
                style = u"style='padding-bottom: 12px;'"_s;
            html += u"<tr>"_s;
            const QString icon = checkIsKnownItemType(item.type)
                ? u"<img src=':/UpdateChecker/%1.png'>"_s.arg(item.type)
                : QString();
            html += u"<td %1 width='20%' align='right'>%2</td>"_s.arg(style, icon);
            html += u"<td %1><p style='margin-left: 8'>%2</p></td>"_s.arg(style, item.html);
            html += u"</tr>"_s;
        }
    }
    html += u"</table></body></html>"_s;
    return html;
}

QStringList getOSListFromXMLParameter(const QString& value)
{
    static const QRegularExpression group(
        u"%1\\[(.+?)\\]"_s.arg(QRegularExpression::escape(QUpdateChecker::feedPlatformName())),
        QRegularExpression::CaseInsensitiveOption);
    if (!value.contains(u'['))
        return {}; // the common case, without a regular expression
    const auto match = group.match(value);
    if (!match.hasMatch())
        return {};
    return match.captured(1).split(u',', Qt::SkipEmptyParts);
}

bool isCurrentSystemInList(const QString& value)
{
    return getOSListFromXMLParameter(value).contains(QUpdateChecker::currentOSVersion());
}

namespace {

// The name of the <download> attribute that fits this system; empty when none does.
std::string downloadAttributeName(const tinyxml2::XMLElement* download, const QString& legacy,
                                  const std::shared_ptr<spdlog::logger>& logger)
{
    std::string name = utf8(QUpdateChecker::feedPlatformName());
    if (isCurrentSystemInList(legacy)) {
        UpdateLog::writeIfSet(logger, info,
                              fmt::format("UpdateChecker: legacy system detected {}",
                                          utf8(QUpdateChecker::currentOSVersion())));
        name += "_legacy";
    }
    const auto* installer = QUpdateChecker::m_pUpdateInstaller;
    if (installer && installer->supportsXZ()) {
        UpdateLog::writeIfSet(logger, info, "UpdateChecker: system supports XZ");
        if (download->Attribute((name + "_xz").c_str()))
            name += "_xz";
    }
    UpdateLog::writeIfSet(logger, info, fmt::format("UpdateChecker: download subsystem is {}", name));
    if (!download->Attribute(name.c_str())) {
        UpdateLog::writeIfSet(logger, warn, "No download link specified");
        return {};
    }
    return name;
}

} // namespace

namespace {

UpdateDownload readDownloadAttribute(const tinyxml2::XMLElement* download, const std::string& name)
{
    UpdateDownload result;
    const char* url = download ? download->Attribute(name.c_str()) : nullptr;
    const char* sha256 = url ? download->Attribute((name + "_sha256").c_str()) : nullptr;
    const char* size = url ? download->Attribute((name + "_size").c_str()) : nullptr;
    if (!url || !sha256 || !size)
        return result;
    const QByteArray hex(sha256);
    const bool isHex = hex.size() == 64 && std::all_of(hex.begin(), hex.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    });
    bool sizeOk = false;
    const qint64 bytes = QByteArray(size).toLongLong(&sizeOk);
    if (!isHex || !sizeOk || bytes <= 0)
        return result;
    result = {QString::fromUtf8(url), QByteArray::fromHex(hex), bytes};
    return result;
}

} // namespace

QString getDownloadUrl(const tinyxml2::XMLElement* download, const QString& legacy,
                       const std::shared_ptr<spdlog::logger>& logger)
{
    if (!download)
        return {};
    const std::string name = downloadAttributeName(download, legacy, logger);
    return name.empty() ? QString() : QString::fromUtf8(download->Attribute(name.c_str()));
}

UpdateDownload getDownload(const tinyxml2::XMLElement* download, const QString& legacy,
                           const std::shared_ptr<spdlog::logger>& logger)
{
    if (!download)
        return {};
    const std::string name = downloadAttributeName(download, legacy, logger);
    UpdateDownload result = name.empty() ? UpdateDownload() : readDownloadAttribute(download, name);
    if (!name.empty() && !result.isValid())
        UpdateLog::writeIfSet(logger, warn,
                              fmt::format("UpdateChecker: {} has no valid _sha256 and _size, not offered", name));
    return result;
}
