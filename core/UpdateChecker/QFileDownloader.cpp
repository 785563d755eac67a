/*
 * Holds the parts of a downloader that need no network: the factory, the stored request settings
 * and the conversion between HTTP dates and QDateTime. The two date functions serve the
 * If-Modified-Since and Last-Modified headers. Parsing picks one of three forms by the position of
 * the comma.
 */
#include "core/UpdateChecker/QFileDownloader.h"

#include "core/UpdateChecker/QFileDownloaderDefault.h"

#include <QLocale>

#include <array>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

// Gives 1 to 12, so "Nov" at index 10 becomes 11. An unknown name gives 0, which makes the QDate
// built from it invalid.
int monthFromName(const char* name)
{
    static constexpr std::array<const char*, 12> months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                           "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    for (std::size_t i = 0; i < months.size(); ++i) {
        if (qstrcmp(months[i], name) == 0)
            return static_cast<int>(i) + 1;
    }
    return 0;
}

// The preferred form: Sun, 06 Nov 1994 08:49:37 GMT
QDateTime fromPreferredForm(const QByteArray& text)
{
    int day = 0, year = 0, hour = 0, minute = 0, second = 0;
    char month[4] = {};
    // The weekday is skipped and not counted, which leaves six fields. "%3s" stores at most three
    // letters and a terminator, just filling month[4].
    const int fields = std::sscanf(text.constData(), "%*3s, %d %3s %d %d:%d:%d GMT", &day, month, &year, &hour,
                                   &minute, &second);
    const QDate date(year, monthFromName(month), day);
    const QTime time(hour, minute, second);
    if (fields != 6 || !date.isValid() || !time.isValid())
        return {};
    return QDateTime(date, time);
}

} // namespace

QFileDownloader* QFileDownloader::create(const QString& url, QObject* parent, const QString& userAgent)
{
    // Callers see only the base class; the choice of network backend is made here alone.
    return new QFileDownloaderDefault(url, parent, userAgent);
}

QFileDownloader::QFileDownloader(const QString& url, QObject* parent, const QString& userAgent)
    : QObject(parent)
    , url(url)
    , userAgent(userAgent)
{
}

QFileDownloader::~QFileDownloader() = default;

QByteArray QFileDownloader::toHttpDate(const QDateTime& time)
{
    // HTTP dates are GMT; a local time is converted rather than mislabelled.
    return QLocale::c().toString(time.toUTC(), u"ddd, dd MMM yyyy hh:mm:ss 'GMT'"_s).toLatin1();
}

QDateTime QFileDownloader::fromHttpDate(const QByteArray& text)
{
    // "Sun," has its comma at 3 and "Sunday," at 6, while the asctime form has none. Empty text,
    // as from an absent header, also has none and ends as an invalid time.
    const auto comma = text.indexOf(',');
    QDateTime time;
    if (comma < 0) {
        // Also the asctime form: Sun Nov  6 08:49:37 1994
        time = QDateTime::fromString(QString::fromLatin1(text), Qt::TextDate);
    } else if (comma == 3) {
        time = fromPreferredForm(text);
    } else {
        // The older form: Sunday, 06-Nov-94 08:49:37 GMT
        time = QLocale::c().toDateTime(QString::fromLatin1(text.mid(comma + 2)), u"dd-MMM-yy hh:mm:ss 'GMT'"_s);
    }
    if (!time.isValid())
        return {};
    // The time is marked as UTC, not converted from the local zone.
    return QDateTime(time.date(), time.time(), Qt::UTC);
}
