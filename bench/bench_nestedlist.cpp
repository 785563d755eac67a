// Measures "/list" over Firefox profiles with site storage: 400 profiles of
// 46 top-level files, once as they are and once with 50 origins each below
// storage/default (LocalStorage in each, IndexedDB in every fifth). Goal: the
// listing with the origins within 1.5 times the listing without them.
// Every figure is a median of interleaved rounds. Given the trimbo of an
// older build as well, its "/list" without the origins is timed by turns
// beside them, the listing as it was before site storage was walked.
// Usage: bench_nestedlist <path to trimbo> [profiles = 400] [origins = 50] [rounds = 5] [older trimbo]

#include "BenchListHome.h"
#include "NestedStorageFixture.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <cstdlib>

namespace {

double medianRun(const QString& binary, const QStringList& arguments, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(runChild(binary, arguments).ms);
    return median(times);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path to trimbo> [profiles] [origins] [rounds] [older trimbo]\n", argv[0]);
        return 2;
    }
    const QString binary = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    const int profiles = argc > 2 ? std::max(1, std::atoi(argv[2])) : 400;
    const int origins = argc > 3 ? std::max(0, std::atoi(argv[3])) : 50;
    const int rounds = argc > 4 ? std::max(1, std::atoi(argv[4])) : 5;
    const QString older = argc > 5 ? QFileInfo(QString::fromLocal8Bit(argv[5])).absoluteFilePath() : QString();

    const TestHome plain;
    const TestHome nested;
    std::printf("building two homes of %d profiles, one with %d origins each...\n", profiles, origins);
    buildListHome(plain, profiles);
    buildListHome(nested, profiles);
    for (int p = 0; p < profiles; ++p)
        NestedStorageFixture::addOrigins(nested.path() + u"/.mozilla/firefox/p%1"_s.arg(p), origins);

    std::vector<double> helpMs, plainMs, nestedMs, olderMs;
    for (int round = 0; round < rounds; ++round) {
        useHome(plain);
        helpMs.push_back(medianRun(binary, {u"--help"_s}, 3));
        plainMs.push_back(medianRun(binary, {u"/list"_s}, 3));
        if (!older.isEmpty())
            olderMs.push_back(medianRun(older, {u"/list"_s}, 3));
        useHome(nested);
        nestedMs.push_back(medianRun(binary, {u"/list"_s}, 3));
        std::printf("  round %d: --help %.1f ms, /list %.1f ms, /list with origins %.1f ms\n", round + 1,
                    helpMs.back(), plainMs.back(), nestedMs.back());
    }
    const double help = median(helpMs);
    const double plainList = median(plainMs);
    const double nestedList = median(nestedMs);
    std::printf("/list (median of %d): %d profiles %.1f ms, with %d origins each %.1f ms, "
                "ratio %.2f (goal <= 1.5); minus --help (%.1f ms): %.1f and %.1f ms\n",
                rounds, profiles, plainList, origins, nestedList, nestedList / plainList, help,
                plainList - help, nestedList - help);
    if (!older.isEmpty())
        std::printf("/list of the older build: %.1f ms; with the origins, this build takes %.2f times as long\n",
                    median(olderMs), nestedList / median(olderMs));
    return 0;
}
