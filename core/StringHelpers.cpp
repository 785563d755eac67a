#include "core/StringHelpers.h"

#include "core/AppLocale.h"

#include <QRegularExpression>
#include <QUrl>

#include <array>

using namespace Qt::StringLiterals;

namespace {

const QString newlineToken = u"%newline%"_s;

std::array<QString, 4> unitNames(const AppLocale* locale)
{
    if (!locale)
        return {u"B"_s, u"KB"_s, u"MB"_s, u"GB"_s};
    return {locale->getString(u"core/UpdateChecker/UpdateProgressB"_s),
            locale->getString(u"core/UpdateChecker/UpdateProgressKB"_s),
            locale->getString(u"core/UpdateChecker/UpdateProgressMB"_s),
            locale->getString(u"core/UpdateChecker/UpdateProgressGB"_s)};
}

// A link may lead to a web page or stay relative; any other scheme (file:,
// a custom handler) could make a click in the release notes start something.
bool isAllowedLinkAddress(const QString& escapedAddress)
{
    const QUrl url(escapedAddress, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && (scheme.isEmpty() || scheme == "http"_L1 || scheme == "https"_L1);
}

void convertLinks(QString& text)
{
    static const QRegularExpression link(u"\\[(.+?)\\]\\((.+?)\\)"_s,
                                         QRegularExpression::DotMatchesEverythingOption);
    QString converted;
    qsizetype done = 0;
    auto matches = link.globalMatch(text);
    while (matches.hasNext()) {
        const auto match = matches.next();
        converted += QStringView(text).mid(done, match.capturedStart() - done);
        if (isAllowedLinkAddress(match.captured(2)))
            converted += u"<a href=\""_s + match.captured(2) + u"\">"_s + match.captured(1) + u"</a>"_s;
        else
            converted += match.captured(0);
        done = match.capturedEnd();
    }
    converted += QStringView(text).mid(done);
    text = converted;
}

} // namespace

namespace StringHelpers {

QString FormatSize(const quint64& size, const AppLocale* locale)
{
    static const auto units = unitNames(locale);
    constexpr quint64 kilo = 1024;
    QString number;
    QString unit;
    if (size <= kilo) {
        number = QString::number(size);
        unit = units[0];
    } else if (size <= kilo * kilo) {
        number = QString::number(static_cast<double>(size) / kilo, 'f', 0);
        unit = units[1];
    } else if (size <= kilo * kilo * kilo) {
        number = QString::number(static_cast<double>(size) / (kilo * kilo), 'f', 1);
        unit = units[2];
    } else {
        number = QString::number(static_cast<double>(size) / (kilo * kilo * kilo), 'f', 2);
        unit = units[3];
    }
    return u"%1 %2"_s.arg(number, unit).remove(u".00"_s);
}

QString numberWithFill(int number, int width)
{
    QString text = QString::number(number);
    while (text.size() < width)
        text.prepend(u'0');
    return text;
}

void processMarkdownToHtml(QString& text)
{
    static const QRegularExpression bold(u"\\*\\*(.+?)\\*\\*"_s, QRegularExpression::DotMatchesEverythingOption);
    // Feed text is text: whatever markup it carries is shown, not rendered.
    text = text.toHtmlEscaped();
    text.replace(u'\n', newlineToken);
    convertLinks(text);
    text.replace(bold, u"<b>\\1</b>"_s);
    text.replace(newlineToken, u"<br>"_s);
}

} // namespace StringHelpers
