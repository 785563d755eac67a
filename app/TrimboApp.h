#pragma once

#include "core/QApplicationExSingle.h"

#include <memory>
#include <utility>

class BrowsersList;
class CommandLine;
class QMainWindow;
class QUpdateChecker;

/// The application object: Trimbo's identity, its declared settings, and the
/// two objects every mode needs, the program registry and the parsed command line.
class TrimboApp : public QApplicationExSingle
{
    Q_OBJECT

public:
    enum class Mode { Window, CommandLine };

    TrimboApp(int& argc, char** argv, Mode mode);
    ~TrimboApp() override;

    /// The running application object.
    static TrimboApp* instance();

    BrowsersList* browsersList() const { return m_browsersList.get(); }
    CommandLine* commandLine() const { return m_commandLine.get(); }
    /// The update checker of the window; null until createUpdateChecker().
    QUpdateChecker* updateChecker() const { return m_updateChecker.get(); }
    /// Creates the update checker for the window (replacing an earlier one),
    /// handing it the name, version, icon, settings and language strings, and
    /// the way this application shows message boxes. A downloaded update it
    /// leaves pending is installed when the application object goes; one not
    /// installed is removed then.
    QUpdateChecker* createUpdateChecker(QMainWindow* window);

    /// Start-up hook of the windowed mode, run before the first window.
    void doInit();
    /// Opens the product home page in the default browser.
    static void goToHomePage();
    /// The product home page, its "ref" query naming where the visit came from.
    static QString homePageUrl();
    /// The platform's "ref" value of the home page link.
    static QString homePageReferrer();

    static QString applicationDisplayName() { return QStringLiteral("Trimbo"); }
    static QString versionString() { return QStringLiteral("3.0.4"); }
    static QString singleInstanceServerName() { return QStringLiteral("trimbo_single_instance"); }

    /// What the window must tell once about the settings file read at start;
    /// empty when all was well or once it has been taken.
    QString takeSettingsProblem() { return std::exchange(settingsProblem, {}); }

private:
    void declareSettings();
    /// Copies a settings file that cannot be parsed aside before it is rewritten.
    void keepUnreadableSettings();

    std::unique_ptr<BrowsersList> m_browsersList;
    std::unique_ptr<CommandLine> m_commandLine;
    std::unique_ptr<QUpdateChecker> m_updateChecker;
    QString settingsProblem;
};
