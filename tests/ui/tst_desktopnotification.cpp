// The notification reaches the desktop's notification service over the
// session bus: here a private bus with a stand-in service, so nothing of the
// desktop the test runs on is used.
#include "ui/DesktopNotification.h"

#include "NotificationsStandIn.h"
#include "PrivateBus.h"
#include "TestHome.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString notificationsService = u"org.freedesktop.Notifications"_s;
PrivateBus* privateBus = nullptr;

} // namespace

class TestDesktopNotification : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkSentToService();
    void checkNothingWithoutService();
};

void TestDesktopNotification::checkSentToService()
{
    NotificationsStandIn standIn;
    QVERIFY(standIn.registerOn(privateBus->address));

    DesktopNotification::show(u"Trimbo: optimization finished"_s,
                              u"Total: optimized 2 files, saved 1.0 MB (50 %)"_s);
    QTRY_COMPARE(standIn.received,
                 QStringList(u"trimbo|Trimbo: optimization finished|"
                             "Total: optimized 2 files, saved 1.0 MB (50 %)|com.quellix.Trimbo"_s));
}

void TestDesktopNotification::checkNothingWithoutService()
{
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(notificationsService));
    // Neither blocks nor fails loudly: the call's error answer is dropped.
    DesktopNotification::show(u"Trimbo"_s, u"nobody listens"_s);
    QTest::qWait(50);
}

int main(int argc, char** argv)
{
    const TestHome home;
    PrivateBus bus;
    privateBus = &bus;
    if (!bus.start())
        return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationName(u"trimbo"_s);
    TestDesktopNotification test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_desktopnotification.moc"
