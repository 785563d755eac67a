#include "app/TrimboApp.h"

#include "app/CommandLine.h"
#include "app/TrimboPreferences.h"
#include "browsers/BrowsersList.h"
#include "core/AppLocale.h"
#include "core/AppSettings.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "ui/AppIcon.h"

#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

using namespace Qt::StringLiterals;

// A command-line run (cron, a script) must not take the window's single-instance
// name, or a window opened meanwhile would take itself for a second copy and exit.
TrimboApp::TrimboApp(int& argc, char** argv, Mode mode)
    : QApplicationExSingle(argc, argv, applicationDisplayName(),
                           mode == Mode::Window ? singleInstanceServerName() : QString())
{
    setApplicationVersion(versionString());
    setOrganizationName(u"Quellix Software"_s);

    enablePreferences(u"Trimbo"_s, u"quellix"_s);
    if (mode == Mode::Window)
        keepUnreadableSettings();
    declareSettings();

    // The window's dialogs speak the system's language when a file for it is
    // installed. The command line's report is English, and so are its numbers.
    enableLocalization(u":/English.xml"_s);
    locale()->LoadLanguage(mode == Mode::Window ? QString() : u"English.xml"_s);

    m_browsersList = std::make_unique<BrowsersList>();
    m_commandLine = std::make_unique<CommandLine>();
}

// The command line and the registry go before the base tears down the
// language strings and the settings store.
TrimboApp::~TrimboApp()
{
    // A downloaded update replaces the installation only now that nothing of
    // it runs any more; the relaunched copy must not find this one answering.
    // One not installed is removed here.
    if (m_updateChecker) {
        stopAnswering();
        m_updateChecker->stopAndWaitForFinished();
        m_updateChecker->installUpdateIfNeeded();
        m_updateChecker.reset();
    }
    m_commandLine.reset();
    m_browsersList.reset();
}

QUpdateChecker* TrimboApp::createUpdateChecker(QMainWindow* window)
{
    m_updateChecker.reset();
    m_updateChecker = std::make_unique<QUpdateChecker>(QUpdateChecker::defaultFeedUrl(), applicationDisplayName(),
                                                       versionString(), settings(), locale(), nullptr, window);
    m_updateChecker->setApplicationIcon(windowIcon());
    m_updateChecker->setMessagePresenter([](QMessageBox& box) { box.exec(); });
    m_updateChecker->setBringToFront([] { activateAppTopmost(nullptr); });
    return m_updateChecker.get();
}

TrimboApp* TrimboApp::instance()
{
    return static_cast<TrimboApp*>(QCoreApplication::instance());
}

// The icon and desktop entry name are only needed by windows, so the
// command line does not pay for drawing the icon.
void TrimboApp::doInit()
{
    setWindowIcon(AppIcon::create());
    setDesktopFileName(u"com.quellix.Trimbo"_s);
}

void TrimboApp::goToHomePage()
{
    QDesktopServices::openUrl(QUrl(homePageUrl(), QUrl::TolerantMode));
}

QString TrimboApp::homePageUrl()
{
    return u"https://www.quellix.com/trimbo/?ref="_s + homePageReferrer();
}

// Qt reads what it can of a damaged file and writes the rest back on the
// first change, so the original goes aside first; the command line writes
// nothing and needs no copy.
void TrimboApp::keepUnreadableSettings()
{
    if (settings()->checkIsReadable())
        return;
    const QString fileName = settings()->getFileName();
    QString copy = fileName + u".unreadable"_s;
    for (int n = 1; QFileInfo::exists(copy); ++n)
        copy = fileName + u".unreadable.%1"_s.arg(n);
    if (QFile::copy(fileName, copy)) {
        settingsProblem = u"Trimbo could not read all of its settings file %1. The file was "_s
                          u"kept as %2, and the settings that could be read are used."_s.arg(
                              QDir::toNativeSeparators(fileName), QDir::toNativeSeparators(copy));
    } else {
        settingsProblem = u"Trimbo could not read all of its settings file %1. Only the settings "_s
                          u"that could be read are used."_s.arg(QDir::toNativeSeparators(fileName));
    }
}

void TrimboApp::declareSettings()
{
    BrowsersList::registerSettings(*settings());
    settings()->registerValueString(PREF_LAST_BROWSED_DIR, {});
    settings()->registerValueString(PREF_MINIMUM_GAIN, {});
}
