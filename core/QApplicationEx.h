#pragma once

#include <QApplication>
#include <QString>

#include <memory>

class AppLocale;
class AppSettings;
class QWidget;

/// The application base shared by the components: a QApplication that owns
/// the application-wide services, creates each on request and deletes them
/// in a fixed order at exit (the language strings, then the settings store).
class QApplicationEx : public QApplication
{
    Q_OBJECT

public:
    QApplicationEx(int& argc, char** argv, const QString& applicationName);
    ~QApplicationEx() override;

    /// Creates the native settings store, replacing (and deleting) an earlier one.
    void enablePreferences(const QString& application, const QString& organization);
    /// Creates an INI-file settings store, replacing (and deleting) an earlier one.
    void enablePreferences(const QString& fileName);
    /// Creates the language strings for the built-in file (a resource path),
    /// replacing earlier ones; nothing is loaded yet.
    void enableLocalization(const QString& defaultLanguageFile);

    /// The settings store; null before enablePreferences().
    AppSettings* settings() const;
    /// The language strings; null before enableLocalization().
    AppLocale* locale() const;

    /// Brings the application to the front: the widget's window, or the
    /// active window when the widget is null.
    static void activateAppTopmost(QWidget* widget);
    /// The build number of this build; 0 when none was set.
    static quint32 applicationVersionBuild();

private:
    // Platform hooks: end of construction, start of destruction.
    void doOSInit();
    void doOSQuit();

    std::unique_ptr<AppSettings> m_settings;
    std::unique_ptr<AppLocale> m_locale;
};
