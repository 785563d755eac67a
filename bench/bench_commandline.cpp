// Measures the console mode end to end against its goals:
//  1. `trimbo /Firefox:all` over ~400 MB of fragmented databases, against VACUUM
//     of the same files one after another in this process (goal: ratio <= 1.05),
//     and the binary's peak memory (goal: under 80 MB);
//  2. "/list" on a home with 40 profiles and 2,000 files, against `--help`
//     (goal: at most 50 ms more).
// Usage: bench_commandline <path to trimbo> [total MB, default 400]

#include "BenchFirefoxHome.h"
#include "SqliteFixture.h"
#include "BenchTiming.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <sqlite3.h>
#include <sys/resource.h>
#include <vector>

using namespace Qt::StringLiterals;

namespace {


// Takes its own copy, so sorting leaves the caller's list in the order of the runs. The list must
// hold at least one value, because index 0 of an empty one is out of range. Of 15 values it
// returns index 7, the eighth smallest.
double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// No cold run is dropped here; a slow first start is just one value that the median outvotes. runs
// must be at least 1.
double medianOfRuns(const QString& binary, const QStringList& arguments, int runs)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i)
        times.push_back(runTrimbo(binary, arguments));
    return median(times);
}

void benchCompaction(const QString& binary, int totalMb)
{
    const TestHome home;
    const QString pristine = home.path() + u"/pristine"_s;
    std::printf("building %d MB of fragmented databases...\n", totalMb);
    const QStringList files = buildLargeProfile(home, totalMb, pristine);

    std::vector<double> direct, trimbo;
    for (int round = 0; round < 3; ++round) {
        // Each timing rewrites the files, so they are put back before both sides; otherwise the
        // second would compact files that are already compact.
        restore(files, pristine);
        direct.push_back(vacuumInProcess(files));
        restore(files, pristine);
        trimbo.push_back(runTrimbo(binary, {u"/Firefox:all"_s}));
    }
    // ru_maxrss for RUSAGE_CHILDREN is the peak of the largest child waited for so far, not a sum.
    // The children of benchList count too, as main runs it first. Linux reports KiB, hence the
    // division by 1024 below.
    rusage usage = {};
    getrusage(RUSAGE_CHILDREN, &usage);

    const double directMs = median(direct);
    const double trimboMs = median(trimbo);
    std::printf("compaction: VACUUM in process %.0f ms, trimbo /Firefox:all %.0f ms, ratio %.3f "
                "(goal <= 1.05)\n",
                directMs, trimboMs, trimboMs / directMs);
    std::printf("compaction: trimbo peak memory %.1f MB (goal < 80 MB)\n", usage.ru_maxrss / 1024.0);
}

void benchList(const QString& binary)
{
    const TestHome home;
    constexpr int profiles = 40;
    constexpr int filesPerProfile = 50;
    writeProfilesIni(home, profiles);
    for (int p = 0; p < profiles; ++p) {
        const QString folder = home.makeDir(u".mozilla/firefox/p%1"_s.arg(p));
        home.writeFile(u".mozilla/firefox/p%1/prefs.js"_s.arg(p), "");
        // Starts at 1 because prefs.js is the first of the 50 files. The odd numbers 1 to 49 give
        // 25 databases, the even ones 24 JSON files.
        for (int f = 1; f < filesPerProfile; ++f) {
            const QString file = folder + u"/file%1"_s.arg(f) + (f % 2 ? u".sqlite"_s : u".json"_s);
            if (f % 2)
                SqliteFixture::exec(file, u"CREATE TABLE t(x)"_s);
            else
                home.writeFile(QDir(home.path()).relativeFilePath(file), "{}");
        }
    }

    constexpr int runs = 15;
    // --help stands for the bare cost of starting the process, so the difference leaves the work
    // of the listing.
    const double helpMs = medianOfRuns(binary, {u"--help"_s}, runs);
    const double listMs = medianOfRuns(binary, {u"/list"_s}, runs);
    std::printf("list: --help %.1f ms, /list %.1f ms, difference %.1f ms (goal <= 50 ms), "
                "%d profiles, %d files\n",
                helpMs, listMs, listMs - helpMs, profiles, profiles * filesPerProfile);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <path to trimbo> [total MB]\n", argv[0]);
        return 2;
    }
    const QString binary = QFileInfo(QString::fromLocal8Bit(argv[1])).absoluteFilePath();
    // atoi gives 0 for text that is no number, which max raises to 8 MB.
    const int totalMb = argc > 2 ? std::max(8, std::atoi(argv[2])) : 400;
    benchList(binary);
    benchCompaction(binary, totalMb);
    return 0;
}
