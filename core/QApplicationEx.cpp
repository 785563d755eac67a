#include "core/QApplicationEx.h"

#include "core/AppLocale.h"
#include "core/AppSettings.h"


QApplicationEx::QApplicationEx(int& argc, char** argv, const QString& applicationName)
    : QApplication(argc, argv)
{
    // The main thread keeps the process's name: naming it would rename the
    // process in ps, top and pgrep. Only worker threads are named.
    QCoreApplication::setApplicationName(applicationName);
    doOSInit();
}

QApplicationEx::~QApplicationEx()
{
    doOSQuit();
    // The language strings go first, the settings store (which writes out
    // pending changes) last, before the QApplication itself.
    m_locale.reset();
    m_settings.reset();
}

void QApplicationEx::enablePreferences(const QString& application, const QString& organization)
{
    // Delete the old store first, so its pending changes are written before
    // the new one reads the same file.
    m_settings.reset();
    m_settings = std::make_unique<AppSettings>(application, organization);
}

void QApplicationEx::enablePreferences(const QString& fileName)
{
    m_settings.reset();
    m_settings = std::make_unique<AppSettings>(fileName);
}

void QApplicationEx::enableLocalization(const QString& defaultLanguageFile)
{
    m_locale = std::make_unique<AppLocale>(defaultLanguageFile);
}

AppSettings* QApplicationEx::settings() const
{
    return m_settings.get();
}

AppLocale* QApplicationEx::locale() const
{
    return m_locale.get();
}
