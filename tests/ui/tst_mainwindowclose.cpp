// Closing the window and starting it over damaged settings. The final save
// runs once per process and the settings file is read once, so CTest runs
// every function of this file in a process of its own (see CMakeLists.txt),
// with TRIMBO_TEST_SETTINGS telling main() how to spoil the settings first.
#include "app/Optimizer.h"
#include "app/TrimboApp.h"
#include "app/TrimboPreferences.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "core/AppSettings.h"
#include "ui/MainWindow.h"
#include "ui/ProfilesTree.h"

#include "SqliteFixture.h"
#include "TestHome.h"
#include "WindowFixture.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QSettings>
#include <QThreadPool>
#include <QTemporaryDir>
#include <QNetworkProxy>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <atomic>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

const QByteArray unreadableSettings = "[General]\nSelectedProfiles=@StringList(\x01\xff\n[[[\n";

QString settingsFile()
{
    return QDir::homePath() + u"/.config/quellix/Trimbo.conf"_s;
}

/// What the settings file on disk holds now. Read from a copy: QSettings
/// objects of one process share their view of a file, written or not.
QStringList stored(const QString& key)
{
    const QTemporaryDir folder;
    const QString copy = folder.path() + u"/copy.conf"_s;
    if (!QFile::copy(settingsFile(), copy))
        return {u"(unreadable)"_s};
    QSettings reader(copy, QSettings::IniFormat);
    return reader.value(key).toStringList();
}

QStringList shownProfiles(MainWindow& window)
{
    QStringList paths;
    auto* const tree = window.findChild<ProfilesTree*>(u"profilesTree"_s);
    for (int i = 0; i < tree->topLevelItemCount(); ++i) {
        for (int j = 0; j < tree->topLevelItem(i)->childCount(); ++j) {
            tree->setCurrentItem(tree->topLevelItem(i)->child(j));
            paths.append(tree->getCurrentProfile()->path);
        }
    }
    return paths;
}

/// Ticks the one profile at folder in the window's tree.
void tickOnly(MainWindow& window, const QString& folder)
{
    auto* const list = TrimboApp::instance()->browsersList();
    for (auto* const profile : list->getAllProfiles())
        profile->selected = profile->path == folder;
    window.findChild<ProfilesTree*>(u"profilesTree"_s)->populate(list);
}

} // namespace

class tst_MainWindowClose : public QObject
{
    Q_OBJECT

public:
    explicit tst_MainWindowClose(const WindowFixture::Home& paths) : paths(paths) {}

private Q_SLOTS:
    void checkCloseDuringRunWaitsThenSavesOnce();
    void checkCloseDuringUnstoppableStepStaysResponsive();
    void checkCloseDuringFirstDiscoveryKeepsTicks();
    void checkCloseDuringHungDiscoveryHidesAtOnce();
    void checkVanishedCustomFolderKept();
    void checkUnreadableSettingsKeptAside();
    void checkUnwritableSettingsTold();

private:
    const WindowFixture::Home& paths;
};

void tst_MainWindowClose::checkCloseDuringRunWaitsThenSavesOnce()
{
    MainWindow window;
    window.show();
    QVERIFY(WindowFixture::waitForDiscovery(window));
    tickOnly(window, paths.chromeDefault);
    const auto rows = SqliteFixture::dump(paths.largeDatabase);

    auto* const button = window.findChild<QPushButton*>(u"optimizeButton"_s);
    button->click();
    QCOMPARE(button->text(), u"&Stop"_s);
    QVERIFY(window.close());
    // close() returned only after the run had stopped, then saved.
    QCOMPARE(stored(u"SelectedProfiles"_s), QStringList(paths.chromeDefault));
    QVERIFY(!TrimboApp::instance()->settings()->getByteArray(u"WindowGeometry"_s).isEmpty());
    QCOMPARE(SqliteFixture::dump(paths.largeDatabase), rows);

    // Later ways of quitting do not save again.
    for (auto* const profile : TrimboApp::instance()->browsersList()->getAllProfiles())
        profile->selected = true;
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit"));
    window.closeQuit();
    QVERIFY(window.close());
    QCOMPARE(stored(u"SelectedProfiles"_s), QStringList(paths.chromeDefault));
}

// VACUUM copying the compacted file back cannot be stopped, and closing the
// window then froze it for up to 20 s. Here the worker is held just after it
// started the files: the close waits with the window alive, says which file
// it finishes, then closes and saves.
void tst_MainWindowClose::checkCloseDuringUnstoppableStepStaysResponsive()
{
    MainWindow window;
    window.show();
    QVERIFY(WindowFixture::waitForDiscovery(window));
    tickOnly(window, paths.chromeDefault);
    QSemaphore release;
    std::atomic<bool> held{false};
    connect(window.getOptimizer(), &Optimizer::logLine, window.getOptimizer(),
            [&](const QString& text) {
                if (text.startsWith("Optimizing "_L1) && !held.exchange(true))
                    release.acquire();
            },
            Qt::DirectConnection);

    window.findChild<QPushButton*>(u"optimizeButton"_s)->click();
    QTRY_VERIFY(held);
    QString shownWhileWaiting;
    QTimer::singleShot(100, &window, [&] {
        shownWhileWaiting = window.findChild<QLabel*>(u"infoLabel"_s)->text();
        release.release();
    });
    QVERIFY(window.close());

    QCOMPARE(shownWhileWaiting,
             u"Stopping: finishing %1..."_s.arg(QFileInfo(paths.largeDatabase).fileName()));
    QVERIFY(!window.isVisible());
    QCOMPARE(stored(u"SelectedProfiles"_s), QStringList(paths.chromeDefault));
}

void tst_MainWindowClose::checkCloseDuringFirstDiscoveryKeepsTicks()
{
    // Nothing stored yet: discovery ticks every profile, which must not be saved unseen.
    TrimboApp::instance()->settings()->setStringList(PREF_SELECTED_PROFILES, {});
    const auto customBefore = stored(u"CustomProfiles"_s);
    MainWindow window;
    window.show();
    QVERIFY(window.close()); // the loader's result has not reached the window yet
    QCOMPARE(stored(u"SelectedProfiles"_s), QStringList());
    QCOMPARE(stored(u"CustomProfiles"_s), customBefore);
    QVERIFY(!TrimboApp::instance()->settings()->getByteArray(u"WindowGeometry"_s).isEmpty());
}

// A discovery stuck on a dead mount: here the pool's threads are all taken,
// so the loader cannot even start until the test lets it.
void tst_MainWindowClose::checkCloseDuringHungDiscoveryHidesAtOnce()
{
    auto* const settings = TrimboApp::instance()->settings();
    settings->setStringList(PREF_SELECTED_PROFILES, {paths.firefox});
    settings->setBool(PREF_SELECTION_STORED, true);
    QSemaphore unblock;
    auto* const pool = QThreadPool::globalInstance();
    const int threads = pool->maxThreadCount();
    for (int i = 0; i < threads; ++i)
        pool->start([&unblock] { unblock.acquire(); });

    auto window = std::make_unique<MainWindow>();
    window->show();
    QVERIFY(window->close()); // returns although the discovery cannot end
    QVERIFY(!window->isVisible());
    QVERIFY(!TrimboApp::instance()->settings()->getByteArray(u"WindowGeometry"_s).isEmpty());

    unblock.release(threads);
    window.reset(); // waits for the discovery
    QCOMPARE(stored(u"SelectedProfiles"_s), QStringList(paths.firefox));
    QCOMPARE(stored(u"SelectedProfilesStored"_s), QStringList(u"true"_s));
}

// An unplugged drive: its custom profile is not shown, and it is not forgotten.
void tst_MainWindowClose::checkVanishedCustomFolderKept()
{
    const QString gone = u"/media/no-such-drive/profile"_s;
    auto* const settings = TrimboApp::instance()->settings();
    const auto custom = settings->getStringList(PREF_CUSTOM_PROFILES) << u"\t"_s + gone;
    settings->setStringList(PREF_CUSTOM_PROFILES, custom);
    settings->setStringList(PREF_SELECTED_PROFILES, {gone, paths.portable});

    MainWindow window;
    window.show();
    QVERIFY(WindowFixture::waitForDiscovery(window));
    QVERIFY(!shownProfiles(window).contains(gone));
    QVERIFY(shownProfiles(window).contains(paths.portable));
    QVERIFY(window.close());
    const auto customAfter = stored(u"CustomProfiles"_s);
    QCOMPARE(customAfter.size(), 2);
    QVERIFY(customAfter.contains(u"\t"_s + gone));
    QCOMPARE(stored(u"SelectedProfiles"_s), QStringList({paths.portable, gone}));
}

void tst_MainWindowClose::checkUnreadableSettingsKeptAside()
{
    const QString copy = settingsFile() + u".unreadable"_s;
    QFile kept(copy);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), unreadableSettings);

    BoxAnswerer answerer({QMessageBox::Ok});
    MainWindow window;
    window.move(137, 61);
    window.show();
    QVERIFY(WindowFixture::waitForDiscovery(window));
    QTRY_COMPARE(answerer.texts.size(), 1);
    QVERIFY2(answerer.texts[0].contains(copy), qPrintable(answerer.texts[0]));
    // Centred on the window, wherever the window is.
    QVERIFY2(answerer.centreOffsets[0].manhattanLength() <= 2,
             qPrintable(u"%1, %2"_s.arg(answerer.centreOffsets[0].x()).arg(answerer.centreOffsets[0].y())));
    QCOMPARE(shownProfiles(window).size(), 3); // the garbage replaced the custom profile
    QVERIFY(window.close());
    QCOMPARE(answerer.texts.size(), 1);
}

void tst_MainWindowClose::checkUnwritableSettingsTold()
{
    const bool readOnlyFile = qgetenv("TRIMBO_TEST_SETTINGS") == "read-only";
    if (readOnlyFile && geteuid() == 0)
        QSKIP("root may write a read-only file");
    BoxAnswerer answerer({QMessageBox::Ok});
    MainWindow window;
    window.show();
    QVERIFY(WindowFixture::waitForDiscovery(window));
    QTRY_COMPARE(answerer.texts.size(), 1);
    QCOMPARE(answerer.texts,
             QStringList(u"Trimbo cannot save its settings in "_s + settingsFile()
                         + u". The profiles ticked and added now will not be remembered next "_s
                           u"time."_s));
    // A folder in the file's place holds no stored custom profile; a read-only file does.
    QCOMPARE(shownProfiles(window).size(), readOnlyFile ? 4 : 3);
    QVERIFY(window.close());
    if (readOnlyFile)
        QCOMPARE(stored(u"SelectedProfiles"_s), QStringList()); // nothing written
}

int main(int argc, char** argv)
{
    const TestHome home;
    WindowFixture::Home paths;
    if (!home.isValid() || !WindowFixture::build(home, paths))
        return 1;
    const auto spoil = qgetenv("TRIMBO_TEST_SETTINGS");
    if (spoil == "unreadable" && !home.writeFile(u".config/quellix/Trimbo.conf"_s, unreadableSettings))
        return 1;
    // A folder where the file belongs: not writable even for root.
    if (spoil == "unwritable"
        && !(QFile::remove(settingsFile()) && QDir().mkpath(settingsFile())))
        return 1;
    if (spoil == "read-only" && !QFile::setPermissions(settingsFile(), QFile::ReadOwner))
        return 1;
    TrimboApp app(argc, argv, TrimboApp::Mode::Window);
    // An update check (automatic ones are on with spoiled settings) reaches no real server.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, 1));
    app.doInit();
    tst_MainWindowClose test(paths);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_mainwindowclose.moc"
