// Measures the window against its goals:
//  1. process start to the window shown (mapped on Xvfb): under 300 ms;
//  2. the tree filled for 40 profiles and 2,000 files: under discovery's own
//     time plus 50 ms;
//  3. peak memory after a run over ~400 MB of fragmented databases: under 90 MB;
//  4. the longest main-thread stall while the run works: under 16 ms.
// Usage: bench_window <path to trimbo> [total MB, default 400]
// Part 1 is left out where Xvfb is not installed.

#include "app/ProfilesLoader.h"
#include "app/TrimboApp.h"
#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "ui/MainWindow.h"
#include "ui/ProfilesTree.h"

#include "DiscoveryFixture.h"
#include "SqliteFixture.h"
#include "TestHome.h"
#include "XcbDisplay.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QPushButton>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Takes its own copy, so sorting leaves the caller's samples in the order they were measured. The
// list must not be empty. With 9 values the index is 4, the fifth smallest; an even count gives
// the upper of the two middle values.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// Works from nanoseconds to keep fractions of a millisecond: 1,500,000 ns gives 1.5.
double elapsedMs(const QElapsedTimer& timer)
{
    return timer.nsecsElapsed() / 1e6;
}

void benchStartup(const QString& binary)
{
    QProcess xvfb;
    const QByteArray display = XcbDisplay::startXvfb(xvfb);
    if (display.isEmpty()) {
        std::puts("startup: skipped, Xvfb is missing or cannot start");
        return;
    }
    XcbDisplay x11(display);
    if (!x11.isValid()) {
        std::puts("startup: skipped, no connection to Xvfb");
        return;
    }
    // Set up before the first process starts, so that its window cannot be mapped before the
    // watching begins.
    x11.watchTopLevels();
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DISPLAY"_s, QString::fromLatin1(display));
    environment.insert(u"QT_QPA_PLATFORM"_s, u"xcb"_s);

    std::vector<double> times;
    for (int run = 0; run < 9; ++run) {
        QProcess trimbo;
        trimbo.setProcessEnvironment(environment);
        QElapsedTimer timer;
        // Started ahead of the process, so the cost of creating it is part of the figure.
        timer.start();
        trimbo.start(binary, {});
        const quint32 window = x11.waitForMapped(10000);
        // Taken before the window is asked to close, so shutdown time stays out of the sample.
        times.push_back(elapsedMs(timer));
        // Tested in this order: without a window there is nothing to close, and without a close
        // request no exit to wait for. Waiting for the exit also keeps two runs from overlapping.
        if (window == 0 || !x11.sendDeleteWindow(window) || !trimbo.waitForFinished(10000)) {
            std::puts("startup: the window did not appear or close");
            trimbo.kill();
            trimbo.waitForFinished();
            return;
        }
    }
    std::printf("startup: process start to window shown %.1f ms (median of %zu, goal < 300 ms)\n",
                median(times), times.size());
    xvfb.terminate();
    xvfb.waitForFinished();
}

// Empties the application's registry between window runs. Profiles left in it would be found as
// already known by the next discovery, which would then have less to do than the first.
void clearRegistry(BrowsersList* list)
{
    // Each removal shrinks the vector being read, so the loops take the front element until none
    // is left instead of iterating over it.
    for (const auto& program : list->getBrowsers()) {
        while (!program->getProfiles().empty())
            program->removeProfile(program->getProfiles().front().get());
    }
    while (!list->getCustomProfiles().empty())
        list->removeCustomProfile(list->getCustomProfiles().front().get());
}

// Times discovery into a new, empty list of its own, so no run profits from profiles found earlier
// and the application's registry stays untouched. The event loop blocks here until the loader
// reports that it has finished.
double timeDiscovery()
{
    BrowsersList list;
    ProfilesLoader loader;
    QEventLoop loop;
    QObject::connect(&loader, &ProfilesLoader::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    loader.start(&list, TrimboApp::instance()->settings());
    loop.exec();
    return elapsedMs(timer);
}

// Times from before the window is constructed until the tree first reports its checked count,
// which stands for the tree being filled. The registry must be empty on entry, and is emptied
// again before returning.
double timeWindowFilled()
{
    QEventLoop loop;
    QElapsedTimer timer;
    timer.start();
    MainWindow window;
    QObject::connect(window.findChild<ProfilesTree*>(), &ProfilesTree::checkedCountChanged, &loop,
                     &QEventLoop::quit);
    window.show();
    loop.exec();
    const double ms = elapsedMs(timer);
    window.closeQuit(); // as at a real close; the next window starts from the same settings
    clearRegistry(TrimboApp::instance()->browsersList());
    return ms;
}

void benchTreeFill()
{
    std::vector<double> discovery;
    std::vector<double> window;
    timeDiscovery(); // warm the file-system cache
    // The two measurements alternate, so a slow spell of the machine touches both series and not
    // just one side of the difference.
    for (int run = 0; run < 9; ++run) {
        discovery.push_back(timeDiscovery());
        window.push_back(timeWindowFilled());
    }
    const double discoveryMs = median(discovery);
    const double windowMs = median(window);
    std::printf("tree: discovery alone %.1f ms, window built to tree filled %.1f ms, "
                "difference %.1f ms (goal < 50 ms), 40 profiles, 2000 files\n",
                discoveryMs, windowMs, windowMs - discoveryMs);
}

// Reads one number from the process status. For the field "VmHWM:" a line "VmHWM:   87040 kB" is
// cut to "87040 kB" and gives 87040. The result is -1 when the file cannot be opened or has no
// such field.
qint64 readStatusKb(const QByteArray& field)
{
    QFile status(u"/proc/self/status"_s);
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(field.size()).trimmed().split(' ').front().toLongLong();
    }
    return -1;
}

// Times one real run, started through the window's own button, over a folder of large databases.
// It needs the TrimboApp instance and an event loop, since the run, the stall ticker and the check
// for the end all share the main thread's loop.
void benchRun(const TestHome& home, int totalMb)
{
    std::printf("building %d MB of fragmented databases...\n", totalMb);
    const QString folder = home.makeDir(u"large"_s);
    constexpr int databases = 8;
    // Reckons 1,100 bytes per row: 400 MB over 8 files is 52,428,800 bytes each, so 47,662 rows.
    // The 64-bit product matters from 2,048 MB on, where an int would overflow.
    const int rows = static_cast<int>(qint64(totalMb) * 1024 * 1024 / databases / 1100);
    for (int i = 0; i < databases; ++i)
        SqliteFixture::createFragmented(folder + u"/db%1.sqlite"_s.arg(i), rows, 1000);

    MainWindow window;
    window.show();
    QEventLoop loop;
    auto* const tree = window.findChild<ProfilesTree*>();
    const auto filled
        = QObject::connect(tree, &ProfilesTree::checkedCountChanged, &loop, &QEventLoop::quit);
    loop.exec();
    // The same loop later waits for the run to end; left connected, a change of the checked count
    // could end that wait early.
    QObject::disconnect(filled);
    window.slotCustomProfileDropped(folder);
    // Only the large folder stays selected, so the fixture's small profiles take no part in the
    // run. The flags are set on the profiles directly, hence the tree is filled again afterwards.
    for (auto* const profile : TrimboApp::instance()->browsersList()->getAllProfiles())
        profile->selected = profile->path == folder;
    tree->populate(TrimboApp::instance()->browsersList());

    // Peak memory from here on: the fixture's building is not the window's.
    QFile clearRefs(u"/proc/self/clear_refs"_s);
    if (clearRefs.open(QIODevice::WriteOnly))
        clearRefs.write("5");
    // QFile buffers the write, so closing is what hands it to the kernel, and it has to happen
    // before the run starts.
    clearRefs.close();

    QElapsedTimer sinceTick;
    double longestStall = 0;
    QTimer ticker;
    ticker.setTimerType(Qt::PreciseTimer);
    // The ticker fires on the main thread, so work that blocks the thread for 20 ms delays the
    // next tick by as much, and the gap between two ticks shows it. The figure includes the
    // ticker's own 1 ms interval.
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, elapsedMs(sinceTick));
        sinceTick.restart();
    });
    auto* const button = window.findChild<QPushButton*>(u"optimizeButton"_s);
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        // Both conditions together mark the end of the run. The text is compared without its
        // mnemonic '&', so a changed button label has to be changed here too, or the loop never
        // quits.
        if (button->isEnabled() && button->text().remove(u'&') == "Optimize again"_L1)
            loop.quit();
    });
    QElapsedTimer runTimer;
    runTimer.start();
    button->click();
    // Must be running before the first tick reads it.
    sinceTick.start();
    ticker.start(1);
    // The end is noticed at the next poll, so the run time can come out about 20 ms long.
    poll.start(20);
    loop.exec();
    ticker.stop();
    std::printf("run: %.0f ms over %d MB, peak memory %.1f MB (goal < 90 MB), longest main-thread "
                "stall %.1f ms (goal < 16 ms)\n",
                elapsedMs(runTimer), totalMb, readStatusKb("VmHWM:") / 1024.0, longestStall);
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path to trimbo> [total MB]\n", argv[0]);
        return 2;
    }
    const QString binary = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    // At least 8 MB, which is 1 MB for each database; text that is not a number reads as 0 and so
    // becomes 8 as well.
    const int totalMb = argc > 2 ? std::max(8, std::atoi(argv[2])) : 400;

    const TestHome home;
    QStringList custom;
    DiscoveryFixture::buildHome(home, 25, 25, custom);
    // No automatic update check: a benchmark never reaches the real feed.
    home.writeFile(u".config/quellix/Trimbo.conf"_s, "[General]\nUpdateChecker_Auto=0\n");
    benchStartup(binary);

    // Qt picks its platform when the application object is created, so this has to come before
    // TrimboApp. The startup runs set their own platform in the child's environment.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    TrimboApp app(argc, argv, TrimboApp::Mode::Window);
    app.doInit();
    benchTreeFill();
    benchRun(home, totalMb);
    return 0;
}
