// Built only into trimbo_update_driven, the copy of trimbo that the update
// round-trip test installs: it trusts this build tree's test key, reads the
// feed from TRIMBO_TEST_FEED and answers the update dialogs like a user who
// chose "Check for updates...", "Install Update" and "Install and Relaunch".

#include "app/TrimboApp.h"
#include "core/UpdateChecker/QDownloadProgressDlg.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/QUpdatesDialog.h"
#include "core/UpdateChecker/UpdateInstallerLinux.h"

#include <QAction>
#include <QApplication>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>

#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool checkStarted = false;

void startCheckOnceWindowIsUp()
{
    auto* checker = TrimboApp::instance()->updateChecker();
    if (checker == nullptr)
        return;
    for (auto* widget : QApplication::topLevelWidgets()) {
        auto* action = widget->findChild<QAction*>(u"checkUpdatesAction"_s);
        if (action != nullptr && widget->isVisible()) {
            checker->setFeedUrl(qEnvironmentVariable("TRIMBO_TEST_FEED"));
            action->trigger();
            checkStarted = true;
            return;
        }
    }
}

void answer()
{
    if (!checkStarted) {
        startCheckOnceWindowIsUp();
        return;
    }
    auto* modal = QApplication::activeModalWidget();
    if (auto* dialog = qobject_cast<QUpdatesDialog*>(modal)) {
        dialog->findChild<QPushButton*>(u"installButton"_s)->click();
    } else if (auto* download = qobject_cast<QDownloadProgressDlg*>(modal)) {
        auto* install = download->findChild<QPushButton*>(u"installButton"_s);
        if (install->isVisible())
            install->click();
    } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
        // Anything else is a failure the test shows.
        std::fprintf(stderr, "message: %s %s\n", qPrintable(box->text()), qPrintable(box->informativeText()));
        QCoreApplication::exit(3);
    }
}

void installDriver()
{
    auto* installer = static_cast<UpdateInstallerLinux*>(QUpdateChecker::m_pUpdateInstaller);
    installer->setPublicKey(QByteArray::fromHex(TRIMBO_TEST_PUBLIC_KEY_HEX));
    // Once the application object is complete and its loop runs.
    QTimer::singleShot(0, [] {
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, &answer);
        timer->start(50);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installDriver)
