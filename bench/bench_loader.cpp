// Measures how free the main thread stays while ProfilesLoader runs a
// discovery pass over 40 profiles and 2,000 files: the longest gap between
// two turns of the event loop, from start() until finished() has arrived.
// Goal: under 16 ms, one frame at 60 Hz.

#include "app/ProfilesLoader.h"
#include "app/TrimboPreferences.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "core/AppSettings.h"

#include "DiscoveryFixture.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int databasesPerProfile = 20;
constexpr int otherFilesPerProfile = 30;
constexpr int rounds = 15;

struct Round
{
    double longestGapMs = 0;
    double passMs = 0;
    int turns = 0;
};

/// One pass with a 0 ms timer ticking on every turn of the event loop.
Round measurePass(AppSettings& settings)
{
    BrowsersList registry;
    ProfilesLoader loader;
    QEventLoop loop;
    QObject::connect(&loader, &ProfilesLoader::finished, &loop, &QEventLoop::quit,
                     Qt::QueuedConnection);

    Round round;
    QElapsedTimer sinceLastTurn;
    QElapsedTimer pass;
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, &loop, [&] {
        round.longestGapMs = std::max(round.longestGapMs, sinceLastTurn.nsecsElapsed() / 1e6);
        ++round.turns;
        sinceLastTurn.restart();
    });

    pass.start();
    sinceLastTurn.start();
    loader.start(&registry, &settings);
    ticker.start();
    loop.exec();
    // The turn that delivered finished() counts too.
    round.longestGapMs = std::max(round.longestGapMs, sinceLastTurn.nsecsElapsed() / 1e6);
    round.passMs = pass.nsecsElapsed() / 1e6;
    return round;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const TestHome home;
    QStringList customFolders;
    if (!home.isValid()
        || !DiscoveryFixture::buildHome(home, databasesPerProfile, otherFilesPerProfile,
                                        customFolders)) {
        std::fprintf(stderr, "could not build the fixture home\n");
        return 1;
    }

    AppSettings settings(home.path() + u"/settings.ini"_s);
    DiscoveryFixture::prepareSettings(settings, customFolders);
    qsizetype profileCount = 0;
    {
        BrowsersList registry;
        registry.populate();
        registry.restoreFromSettings(&settings);
        profileCount = registry.getAllProfiles().size();
    }

    std::vector<double> gaps;
    std::vector<double> passes;
    int fewestTurns = -1;
    // The first (cold) round is measured too: it is the one a user sees at start-up.
    for (int i = 0; i <= rounds; ++i) {
        const Round round = measurePass(settings);
        gaps.push_back(round.longestGapMs);
        passes.push_back(round.passMs);
        fewestTurns = fewestTurns < 0 ? round.turns : std::min(fewestTurns, round.turns);
    }

    std::printf("profiles: %lld, files per profile: %d (%d rounds after a cold one)\n",
                static_cast<long long>(profileCount), databasesPerProfile + otherFilesPerProfile,
                rounds);
    std::printf("cold round: longest gap %8.3f ms, pass %8.2f ms\n", gaps.front(), passes.front());
    std::printf("longest gap between event-loop turns: worst %8.3f ms, median %8.3f ms (goal < 16 ms)\n",
                *std::max_element(gaps.cbegin(), gaps.cend()), median(gaps));
    std::printf("pass from start() to finished() received: median %8.2f ms\n", median(passes));
    std::printf("fewest event-loop turns during a pass: %d\n", fewestTurns);
    return 0;
}
