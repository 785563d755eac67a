#include "core/UpdateChecker/QUpdateChecker.h"

#include "core/UpdateChecker/UpdateInstaller.h"

#include <QSysInfo>

using namespace Qt::StringLiterals;

UpdateInstaller* QUpdateChecker::m_pUpdateInstaller = UpdateInstaller::createInstaller();

QUpdateChecker::QUpdateChecker(const QString& feedUrl, const QString& applicationName,
                               const QString& applicationVersion, AppSettings* settings, AppLocale* locale,
                               QObject* parent, QMainWindow* mainWindow)
    : QObject(parent)
    , feedUrl(feedUrl)
    , applicationName(applicationName)
    , applicationVersion(applicationVersion)
    , settings(settings)
    , locale(locale)
    , mainWindow(mainWindow)
{
}

QUpdateChecker::~QUpdateChecker() = default;

QString QUpdateChecker::currentOSVersion()
{
    static const QString version = [] {
        const QString major = QSysInfo::productVersion().section(u'.', 0, 0);
        return major.isEmpty() ? u"unknown"_s : major;
    }();
    return version;
}

QString QUpdateChecker::defaultFeedUrl()
{
    return u"https://%1/update/trimbo.xml.gz"_s.arg(QString::fromUtf8(TRIMBO_UPDATE_HOST));
}
