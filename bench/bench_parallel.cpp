// Measures parallel compaction and the scaling of discovery:
//  1. `trimbo --jobs=N /Firefox:all` and `--jobs=1` over ~400 MB (or the size
//     given) of fragmented databases, against VACUUM of the same files one
//     after another in this process (goal: --jobs=N at most 0.6 of it), and
//     the binary's peak memory (goal: under 120 MB);
//  2. "/list" minus "--help" at 400 and at 4,000 profiles of 46 files each
//     (goal: under 1.2 s at 4,000, and within 12 times the figure at 400);
//  3. the listing /list makes, in this process, with the estimates of what a
//     run would win and without them (goal: at most 1.5 times).
// Every measurement is a median of interleaved rounds.
// Usage: bench_parallel <path to trimbo> [total MB = 400] [rounds = 5] [jobs = 4]
//        [list profiles = 4000, 0 leaves the list part out]

#include "app/MinimumGain.h"
#include "app/ProfileEstimate.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"

#include "BenchFirefoxHome.h"
#include "BenchListHome.h"
#include "SqliteFixture.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

void benchCompaction(const QString& binary, int totalMb, int rounds, int jobs)
{
    const TestHome home;
    const QString pristine = home.path() + u"/pristine"_s;
    std::printf("building %d MB of fragmented databases in %d files...\n", totalMb, databaseCount);
    const QStringList files = buildLargeProfile(home, totalMb, pristine);
    const QStringList parallel{u"--jobs=%1"_s.arg(jobs), u"/Firefox:all"_s};
    const QStringList sequential{u"--jobs=1"_s, u"/Firefox:all"_s};

    std::vector<double> direct, one, many, peakOne, peakMany;
    for (int round = 0; round < rounds; ++round) {
        // Each round takes the three in another order, so none always goes first.
        for (int step = 0; step < 3; ++step) {
            // Written out to the disk, so that no run inherits another's dirty pages.
            restore(files, pristine);
            ::sync();
            switch ((round + step) % 3) {
            case 0:
                direct.push_back(vacuumInProcess(files));
                break;
            case 1: {
                const ChildRun run = runChild(binary, sequential);
                one.push_back(run.ms);
                peakOne.push_back(run.peakMb);
                break;
            }
            default: {
                const ChildRun run = runChild(binary, parallel);
                many.push_back(run.ms);
                peakMany.push_back(run.peakMb);
                break;
            }
            }
        }
        std::printf("  round %d: in process %.0f ms, --jobs=1 %.0f ms, --jobs=%d %.0f ms\n", round + 1,
                    direct.back(), one.back(), jobs, many.back());
    }
    const double directMs = median(direct);
    std::printf("compaction (median of %d): VACUUM in process %.0f ms; --jobs=1 %.0f ms, ratio %.3f; "
                "--jobs=%d %.0f ms, ratio %.3f (goal <= 0.6, aim 0.5)\n",
                rounds, directMs, median(one), median(one) / directMs, jobs, median(many),
                median(many) / directMs);
    std::printf("compaction: peak memory --jobs=1 %.1f MB, --jobs=%d %.1f MB (highest of the runs; "
                "goal < 120 MB)\n",
                *std::max_element(peakOne.cbegin(), peakOne.cend()), jobs,
                *std::max_element(peakMany.cbegin(), peakMany.cend()));
}

/// The listing behind /list, in this process: every profile listed side by
/// side, then the sizes, or the estimates, that its lines show.
double listInProcess(SqliteDatabase::ListingDetail detail)
{
    QElapsedTimer timer;
    timer.start();
    auto registry = std::make_unique<BrowsersList>();
    registry->populate();
    registry->prefetchDatabaseFiles(detail);
    const std::vector<BrowserProfile*> profiles = registry->getAllProfiles();
    if (detail == SqliteDatabase::ListingDetail::Estimates) {
        ProfileEstimate::ofProfiles(profiles, MinimumGain());
    } else {
        for (auto* const profile : profiles)
            profile->getListedSize();
    }
    const double ms = timer.nsecsElapsed() / 1e6;
    registry.reset(); // freeing is left out of the time: a process that ends does not
    return ms;
}

/// Medians of the listing with and without the estimates, run by turns.
std::pair<double, double> estimatesAgainstListing(int rounds)
{
    using Detail = SqliteDatabase::ListingDetail;
    std::vector<double> files, estimates;
    listInProcess(Detail::Estimates); // the pool's threads started, the files in the page cache
    for (int round = 0; round < rounds; ++round) {
        const bool estimatesFirst = round % 2;
        if (estimatesFirst)
            estimates.push_back(listInProcess(Detail::Estimates));
        files.push_back(listInProcess(Detail::Files));
        if (!estimatesFirst)
            estimates.push_back(listInProcess(Detail::Estimates));
    }
    return {median(files), median(estimates)};
}

void benchEstimates(const TestHome& small, const TestHome& large, int smallProfiles, int largeProfiles, int rounds)
{
    for (const auto& [home, profiles] : {std::pair{&small, smallProfiles}, std::pair{&large, largeProfiles}}) {
        useHome(*home);
        const auto [without, with] = estimatesAgainstListing(rounds);
        std::printf("listing in process, %d profiles (median of %d): without estimates %.1f ms, with them "
                    "%.1f ms, ratio %.2f (goal <= 1.5)\n",
                    profiles, rounds, without, with, with / without);
    }
}

void benchList(const QString& binary, int largeProfiles, int rounds)
{
    const int smallProfiles = largeProfiles / 10;
    const TestHome small;
    const TestHome large;
    std::printf("building homes of %d and %d profiles...\n", smallProfiles, largeProfiles);
    buildListHome(small, smallProfiles);
    buildListHome(large, largeProfiles);
    std::vector<double> smallMs, largeMs;
    for (int round = 0; round < rounds; ++round) {
        useHome(small);
        smallMs.push_back(listMinusHelp(binary, 3));
        useHome(large);
        largeMs.push_back(listMinusHelp(binary, 3));
        std::printf("  round %d: %d profiles %.1f ms, %d profiles %.1f ms\n", round + 1,
                    smallProfiles, smallMs.back(), largeProfiles, largeMs.back());
    }
    const double smallMedian = median(smallMs);
    const double largeMedian = median(largeMs);
    std::printf("list minus help (median of %d): %d profiles %.1f ms, %d profiles (%d files) %.1f ms "
                "(goal < 1200 ms), ratio %.1f (goal <= 12)\n",
                rounds, smallProfiles, smallMedian, largeProfiles, largeProfiles * 46, largeMedian,
                largeMedian / smallMedian);
    benchEstimates(small, large, smallProfiles, largeProfiles, std::max(rounds, 5));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path to trimbo> [total MB] [rounds] [jobs] [list profiles]\n",
                     argv[0]);
        return 2;
    }
    const QString binary = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int totalMb = argc > 2 ? std::atoi(argv[2]) : 400;
    const int rounds = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
    const int jobs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 4;
    const int listProfiles = argc > 5 ? std::atoi(argv[5]) : 4000;
    if (listProfiles > 0)
        benchList(binary, listProfiles, rounds);
    if (totalMb > 0)
        benchCompaction(binary, totalMb, rounds, jobs);
    return 0;
}
