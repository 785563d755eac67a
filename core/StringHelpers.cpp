#include "core/StringHelpers.h"

#include "core/AppLocale.h"

#include <algorithm>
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
bool isAllowedLinkAddress(QStringView address)
{
    address = address.trimmed();
    // Whatever stands before a ":" that comes before any "/", "?" or "#" is a scheme.
    qsizetype colon = -1;
    for (qsizetype i = 0; i < address.size(); ++i) {
        const QChar c = address[i];
        if (c == u':') {
            colon = i;
            break;
        }
        if (c == u'/' || c == u'?' || c == u'#')
            break;
    }
    if (colon < 0)
        return true;
    const auto scheme = address.left(colon);
    return scheme.compare(u"http"_s, Qt::CaseInsensitive) == 0 || scheme.compare(u"https"_s, Qt::CaseInsensitive) == 0;
}

// Feed text is text: whatever markup it carries is shown, not rendered.
void escapeHtml(QString& text)
{
    const auto special = [](QChar c) { return c == u'<' || c == u'>' || c == u'&' || c == u'"'; };
    if (std::any_of(text.cbegin(), text.cend(), special))
        text = text.toHtmlEscaped();
}

// Each "[label](address)" as "\[(.+?)\]\((.+?)\)" finds it: from each "[",
// the first "](" after a label of at least one character, then the first
// ")" after an address of at least one. Scanning by hand keeps long feeds fast.
void convertLinks(QString& text)
{
    QString converted;
    qsizetype done = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u'[', done);
        const qsizetype middle = open < 0 ? -1 : text.indexOf(u"]("_s, open + 2);
        const qsizetype close = middle < 0 ? -1 : text.indexOf(u')', middle + 3);
        if (close < 0)
            break;
        const auto label = QStringView(text).mid(open + 1, middle - open - 1);
        const auto address = QStringView(text).mid(middle + 2, close - middle - 2);
        converted += QStringView(text).mid(done, open - done);
        if (isAllowedLinkAddress(address))
            converted.append(u"<a href=\""_s).append(address).append(u"\">"_s).append(label).append(u"</a>"_s);
        else
            converted += QStringView(text).mid(open, close - open + 1);
        done = close + 1;
    }
    if (done > 0)
        text = converted.append(QStringView(text).mid(done));
}

// Each "**text**" as "\*\*(.+?)\*\*" finds it.
void convertBold(QString& text)
{
    QString converted;
    qsizetype done = 0;
    for (;;) {
        const qsizetype open = text.indexOf(u"**"_s, done);
        const qsizetype close = open < 0 ? -1 : text.indexOf(u"**"_s, open + 3);
        if (close < 0)
            break;
        converted += QStringView(text).mid(done, open - done);
        converted.append(u"<b>"_s).append(QStringView(text).mid(open + 2, close - open - 2)).append(u"</b>"_s);
        done = close + 2;
    }
    if (done > 0)
        text = converted.append(QStringView(text).mid(done));
}

} // namespace

namespace StringHelpers {

QString FormatSize(const quint64& size, const AppLocale* locale)
{
    static const auto units = unitNames(locale);
    // The number is written as the language of the unit names writes it ("2,5 МБ").
    const QLocale numbers = locale ? locale->getLanguageLocale() : AppLocale::getTextLocale();
    constexpr quint64 kilo = 1024;
    QString number;
    QString unit;
    if (size <= kilo) {
        number = numbers.toString(size);
        unit = units[0];
    } else if (size <= kilo * kilo) {
        number = numbers.toString(static_cast<double>(size) / kilo, 'f', 0);
        unit = units[1];
    } else if (size <= kilo * kilo * kilo) {
        number = numbers.toString(static_cast<double>(size) / (kilo * kilo), 'f', 1);
        unit = units[2];
    } else {
        number = numbers.toString(static_cast<double>(size) / (kilo * kilo * kilo), 'f', 2);
        unit = units[3];
    }
    return u"%1 %2"_s.arg(number, unit).remove(numbers.decimalPoint() + u"00"_s);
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
    escapeHtml(text);
    // Both conversions match across line feeds, so those can wait until the end.
    convertLinks(text);
    convertBold(text);
    text.replace(u'\n', u"<br>"_s);
    text.replace(newlineToken, u"<br>"_s);
}

} // namespace StringHelpers
