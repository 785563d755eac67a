#pragma once

#include <QObject>
#include <QString>

class AppLocale;
class AppSettings;
class QMainWindow;
class UpdateInstaller;

/// Looks for new versions of the application in the maker's update feed.
class QUpdateChecker : public QObject
{
    Q_OBJECT

public:
    QUpdateChecker(const QString& feedUrl, const QString& applicationName, const QString& applicationVersion,
                   AppSettings* settings, AppLocale* locale, QObject* parent, QMainWindow* mainWindow);
    ~QUpdateChecker() override;

    QString getFeedUrl() const { return feedUrl; }
    QString getApplicationName() const { return applicationName; }
    /// The running version, compared with the feed's versions.
    QString getApplicationVersion() const { return applicationVersion; }
    AppLocale* getLocale() const { return locale; }

    /// The major version of the running system ("12" for Debian 12.5), "unknown" when it has none.
    static QString currentOSVersion();
    /// The word that names this platform in the feed's download attributes and OS lists.
    static QString feedPlatformName();
    /// https://<host>/update/trimbo.xml.gz, the host fixed at configure time.
    static QString defaultFeedUrl();

    /// The platform installer, created at program start.
    static UpdateInstaller* m_pUpdateInstaller;

private:
    QString feedUrl;
    QString applicationName;
    QString applicationVersion;
    AppSettings* settings;
    AppLocale* locale;
    QMainWindow* mainWindow;
};
