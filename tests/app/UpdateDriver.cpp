// Built only into trimbo_update_driven, the copy of trimbo that the update
// tests install: it trusts this build tree's test key (also in its
// administrator step) and the test CA of TRIMBO_TEST_CA, reads the feed from
// TRIMBO_TEST_FEED and answers the update dialogs like a user who chose
// "Check for updates...", "Install Update" and "Install and Relaunch". Started
// again (after a rollback) it notes "<version> <argument count>" in
// TRIMBO_TEST_LAUNCH_LOG and quits.

#include "app/TrimboApp.h"
#include "core/UpdateChecker/QDownloadProgressDlg.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/QUpdatesDialog.h"
#include "core/UpdateChecker/PrivilegedUpdate.h"
#include "core/UpdateChecker/UpdateSignature.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QSslCertificate>
#include <QSslConfiguration>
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

// Before main, so that the administrator step trusts the key too.
const bool keyReplaced = [] {
    UpdateSignature::replaceBuiltInPublicKey(QByteArray::fromHex(TRIMBO_TEST_PUBLIC_KEY_HEX));
    return true;
}();

void trustTestCa()
{
    QFile file(qEnvironmentVariable("TRIMBO_TEST_CA"));
    if (!file.open(QIODevice::ReadOnly))
        return;
    auto configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(QSslCertificate::fromData(file.readAll()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// The first run drives the update; a later one (the old copy put back) only says it ran.
bool checkIsFirstRun()
{
    QFile mark(qEnvironmentVariable("TRIMBO_TEST_LAUNCH_LOG") + u".driver"_s);
    if (!mark.exists())
        return mark.open(QIODevice::WriteOnly);
    QFile log(qEnvironmentVariable("TRIMBO_TEST_LAUNCH_LOG"));
    if (log.open(QIODevice::Append))
        log.write(TrimboApp::versionString().toUtf8() + " 0\n");
    return false;
}

void installDriver()
{
    Q_UNUSED(keyReplaced);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.contains(QString::fromLatin1(PrivilegedUpdate::installSwitch))
        || arguments.contains(QString::fromLatin1(PrivilegedUpdate::rollbackSwitch)))
        return;
    trustTestCa();
    if (!checkIsFirstRun()) {
        QTimer::singleShot(0, [] { QCoreApplication::exit(0); });
        return;
    }
    // Once the application object is complete and its loop runs.
    QTimer::singleShot(0, [] {
        auto* timer = new QTimer(QCoreApplication::instance());
        QObject::connect(timer, &QTimer::timeout, &answer);
        timer->start(50);
    });
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(installDriver)
