/*
 * Checks that a pass run by ProfilesLoader leaves a BrowsersList in the same state as the same
 * steps called directly. initTestCase builds a home and its settings, runs those steps on the
 * test's own thread and keeps the outcome as text in expected; later tests let a loader fill a
 * fresh registry and compare its text with that. They share the home, the settings and expected,
 * so initTestCase must succeed first. The last test brings an empty home of its own.
 */
#include "app/ProfilesLoader.h"
#include "app/TrimboPreferences.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "core/AppSettings.h"

#include "DiscoveryFixture.h"
#include "TestHome.h"

#include <QSemaphore>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

/// Every profile of the registry in order, with what a pass fills in.
QStringList describeRegistry(const BrowsersList& registry)
{
    // Both sides of a comparison go through here, so a difference in order, owner, tick or file
    // list shows up as a differing line.
    QStringList lines;
    for (auto* const profile : registry.getAllProfiles()) {
        lines.append(u"%1 | %2 | %3 | %4 | %5"_s.arg(
            profile->getOwnerName(), profile->name, profile->path,
            profile->selected ? u"ticked"_s : u"-"_s,
            profile->getDatabaseFiles().join(u',')));
    }
    return lines;
}

/// Holds the global pool's only thread until released, so a started pass
/// stays queued.
class PoolBlocker
{
public:
    PoolBlocker()
        : savedMaximum(QThreadPool::globalInstance()->maxThreadCount())
    {
        // Threads of an earlier pass still ending while the limit drops can
        // all retire at once and strand the queued pass.
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(1);
        QThreadPool::globalInstance()->start([this] {
            started.release();
            gate.acquire();
        });
        // Returns only when the task has the thread, so whatever the caller starts next has to
        // queue.
        started.acquire();
    }
    ~PoolBlocker()
    {
        // Must come before waitForDone, which would otherwise wait for ever on the task behind the
        // gate.
        release();
        QThreadPool::globalInstance()->waitForDone();
        QThreadPool::globalInstance()->setMaxThreadCount(savedMaximum);
    }
    void release()
    {
        // The test and the destructor may both call this; exchange lets only the first call open
        // the gate.
        if (!released.exchange(true))
            gate.release();
    }

private:
    int savedMaximum;
    QSemaphore started;
    QSemaphore gate;
    std::atomic<bool> released{false};
};

} // namespace

class TestProfilesLoader : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void checkRegistryEqualsDirectPass();
    void checkSecondStartIgnored();
    void checkDestructorWaitsForPass();
    void checkEmptyHomeStillFinishes();

private:
    // Declared before settings, whose file lies inside this home, and so destroyed after it.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<AppSettings> settings;
    QStringList expected;
    // What a pass may still touch if the loader failed to wait for it: kept
    // alive with the test object, so such a fault fails the test instead of
    // corrupting memory.
    BrowsersList destructorRegistry;
    std::optional<ProfilesLoader> destructorLoader;
    // Set on whichever thread emits finished, hence atomic.
    std::atomic<bool> destructorPassEnded{false};
};

void TestProfilesLoader::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    QStringList customFolders;
    QVERIFY(DiscoveryFixture::buildHome(*home, 2, 1, customFolders));

    settings = std::make_unique<AppSettings>(home->path() + u"/settings.ini"_s);
    DiscoveryFixture::prepareSettings(*settings, customFolders);
    // Ticks on a few profiles only, so restoring them shows in the result.
    settings->setStringList(PREF_SELECTED_PROFILES,
                            {home->path() + u"/.config/google-chrome/Profile 3"_s,
                             home->path() + u"/.mozilla/firefox/p2.default"_s,
                             home->path() + u"/portable/profile"_s});

    BrowsersList direct;
    direct.populate();
    direct.restoreFromSettings(settings.get());
    direct.prefetchDatabaseFiles();
    expected = describeRegistry(direct);
    // Fixed counts keep the later comparisons meaningful: had discovery found nothing, two empty
    // lists would be equal. The 3 matches the three paths ticked above.
    QCOMPARE(expected.size(), 40);
    QCOMPARE(expected.filter(u"| ticked |"_s).size(), 3);
}

void TestProfilesLoader::checkRegistryEqualsDirectPass()
{
    BrowsersList registry;
    ProfilesLoader loader;
    // Connected before the start, so the signal cannot be missed.
    QSignalSpy finished(&loader, &ProfilesLoader::finished);
    loader.start(&registry, settings.get());
    QVERIFY(finished.wait());
    QVERIFY(!loader.isRunning());
    QCOMPARE(describeRegistry(registry), expected);
}

void TestProfilesLoader::checkSecondStartIgnored()
{
    BrowsersList registry;
    BrowsersList other;
    ProfilesLoader loader;
    QSignalSpy finished(&loader, &ProfilesLoader::finished);
    {
        // Keeps the first pass pending, so the second start surely meets a busy loader.
        PoolBlocker blocker;
        loader.start(&registry, settings.get());
        QVERIFY(loader.isRunning());
        loader.start(&other, settings.get());
        blocker.release();
        QVERIFY(finished.wait());
    }
    // A wrongly accepted second pass gets time to end and deliver its signal; only then does a
    // count of 1 prove anything.
    loader.waitForFinished();
    QCoreApplication::processEvents();
    QCOMPARE(finished.count(), 1);
    QVERIFY(other.getAllProfiles().empty());
    QCOMPARE(describeRegistry(registry), expected);

    // Idle again: a new start runs a new pass.
    BrowsersList again;
    loader.start(&again, settings.get());
    QVERIFY(finished.wait());
    // The same spy goes on counting: one signal from the first pass and one from this.
    QCOMPARE(finished.count(), 2);
    QCOMPARE(describeRegistry(again), expected);
}

void TestProfilesLoader::checkDestructorWaitsForPass()
{
    destructorLoader.emplace();
    // A direct connection needs no event loop, and none runs here before the flag is read.
    connect(&*destructorLoader, &ProfilesLoader::finished, this,
            [this] { destructorPassEnded = true; }, Qt::DirectConnection);
    destructorLoader->start(&destructorRegistry, settings.get());
    QVERIFY(destructorLoader->isRunning());
    destructorLoader.reset();
    // Read before waitForDone below, which would let a late pass finish and set the flag after
    // all.
    const bool endedBeforeReturn = destructorPassEnded;
    QThreadPool::globalInstance()->waitForDone();
    QVERIFY(endedBeforeReturn);
    QCOMPARE(describeRegistry(destructorRegistry), expected);
}

void TestProfilesLoader::checkEmptyHomeStillFinishes()
{
    const TestHome emptyHome;
    QVERIFY2(emptyHome.isValid(), qPrintable(emptyHome.errorString()));
    AppSettings emptySettings(emptyHome.path() + u"/settings.ini"_s);
    DiscoveryFixture::prepareSettings(emptySettings, {});

    BrowsersList registry;
    ProfilesLoader loader;
    QSignalSpy finished(&loader, &ProfilesLoader::finished);
    loader.start(&registry, &emptySettings);
    QVERIFY(finished.wait());
    QVERIFY(registry.getAllProfiles().empty());
}

QTEST_GUILESS_MAIN(TestProfilesLoader)
#include "tst_profilesloader.moc"
