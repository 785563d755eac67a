/*
 * Exercises both ways in which BrowseLocalFile can show an item: through a file manager service on
 * D-Bus and, without one, by opening the parent folder through QDesktopServices. main() prepares
 * the home and the bus before the application object exists, and the tests reach both through
 * global pointers. Two receivers record what arrives, and init() empties them before each test.
 * The first test must take its service off the bus again, since the later ones need it absent.
 */
#include "core/FileSystemHelpers.h"

#include "PrivateBus.h"
#include "TestHome.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDesktopServices>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTest>
#include <QUrl>

using namespace Qt::StringLiterals;

// The file manager is reached over a private session bus that this test
// starts, with a stand-in for the file manager's service: nothing of the
// desktop the test runs on is used or changed.

namespace {

const QString fileManagerService = u"org.freedesktop.FileManager1"_s;
const QString fileManagerPath = u"/org/freedesktop/FileManager1"_s;

// Both pointers refer to locals of main(), which outlive the test run.
PrivateBus* privateBus = nullptr;
const TestHome* home = nullptr;

} // namespace

/// Plays the desktop's file manager on the private bus.
class FileManagerStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    QStringList shown;

public Q_SLOTS:
    // Called over D-Bus by name and argument types, so the unused second parameter has to stay.
    void ShowItems(const QStringList& uris, const QString& /*startupId*/) { shown += uris; }
};

/// Receives what would go to QDesktopServices' default handler.
class OpenedUrls : public QObject
{
    Q_OBJECT

public:
    QList<QUrl> urls;

public Q_SLOTS:
    // QDesktopServices invokes this by the name given to setUrlHandler(), so it must remain a slot
    // called "open".
    void open(const QUrl& url) { urls.append(url); }
};

class TestBrowseLocalFile : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();
    void checkShowsItemThroughFileManager();
    void checkFallbackWithoutFileManager();
    void checkMissingItem();

private:
    QString item;
    OpenedUrls opened;
    FileManagerStandIn standIn;
};

void TestBrowseLocalFile::initTestCase()
{
    QVERIFY(privateBus != nullptr && !privateBus->address.isEmpty());
    QVERIFY(QDBusConnection::sessionBus().isConnected());
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    // A profile folder with characters a URL must encode.
    item = home->makeDir(u"profiles/my profile #1"_s);
    QDesktopServices::setUrlHandler(u"file"_s, &opened, "open");
}

void TestBrowseLocalFile::init()
{
    opened.urls.clear();
    standIn.shown.clear();
}

void TestBrowseLocalFile::cleanupTestCase()
{
    // The handler points to a member of this object and must be gone before the object is.
    QDesktopServices::unsetUrlHandler(u"file"_s);
}

void TestBrowseLocalFile::checkShowsItemThroughFileManager()
{
    auto bus = QDBusConnection::connectToBus(privateBus->address, u"standin"_s);
    // The object is exported before the name is claimed, so whoever sees the service can already
    // call it.
    QVERIFY(bus.registerObject(fileManagerPath, &standIn, QDBusConnection::ExportAllSlots));
    QVERIFY(bus.registerService(fileManagerService));

    FileSystemHelpers::BrowseLocalFile(item, true);
    // "my profile #1" becomes "my%20profile%20%231"; a bare # would start a URL fragment.
    const QString expected = u"file://"_s + QString(item).replace(u' ', u"%20"_s).replace(u'#', u"%23"_s);
    QTRY_COMPARE(standIn.shown, QStringList{expected});
    // Leaves time for a fallback that wrongly follows the successful call.
    QTest::qWait(50);
    QVERIFY(opened.urls.isEmpty());

    QVERIFY(bus.unregisterService(fileManagerService));
    bus.unregisterObject(fileManagerPath);
    QDBusConnection::disconnectFromBus(u"standin"_s);
}

void TestBrowseLocalFile::checkFallbackWithoutFileManager()
{
    // Fails early if the previous test left its service registered.
    QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(fileManagerService));
    FileSystemHelpers::BrowseLocalFile(item, false);
    QTRY_COMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(home->path() + u"/profiles"_s)});
    QVERIFY(standIn.shown.isEmpty());
}

void TestBrowseLocalFile::checkMissingItem()
{
    const QString missing = home->path() + u"/profiles/gone"_s;
    FileSystemHelpers::BrowseLocalFile(missing, false);
    // For a missing item the flag decides: false opens nothing, true still opens the parent
    // folder.
    QVERIFY(opened.urls.isEmpty());
    FileSystemHelpers::BrowseLocalFile(missing, true);
    QCOMPARE(opened.urls, QList<QUrl>{QUrl::fromLocalFile(home->path() + u"/profiles"_s)});
}

int main(int argc, char** argv)
{
    const TestHome testHome;
    home = &testHome;
    PrivateBus bus;
    if (!bus.start()) {
        qCritical("could not start a private dbus-daemon");
        return 1;
    }
    privateBus = &bus;
    // Created after the bus and therefore destroyed before it, so the bus outlasts the
    // application.
    QApplication app(argc, argv);
    TestBrowseLocalFile test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_browselocalfile.moc"
