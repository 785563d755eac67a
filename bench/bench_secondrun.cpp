// A second run on a home compacted a moment ago: it should look and leave
// everything alone (goal: at most 0.1 of the first run's time).
// Usage: bench_secondrun <path to trimbo> [aged History files, default 4]

#include "AgedDatabase.h"
#include "BenchTiming.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <cstdio>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2) {
        std::fprintf(stderr, "usage: bench_secondrun <path to trimbo> [profiles]\n");
        return 1;
    }
    const QString binary = args.at(1);
    const int profiles = args.value(2, u"4"_s).toInt();
    const TestHome home;
    QString cache;
    for (int i = 0; i < profiles; ++i)
        cache += u"%1\"Profile %2\":{\"name\":\"P%2\"}"_s.arg(i > 0 ? u","_s : QString()).arg(i + 1);
    home.writeFile(u".config/chromium/Local State"_s, (u"{\"profile\":{\"info_cache\":{"_s + cache + u"}}}"_s).toUtf8());
    qint64 total = 0;
    for (int i = 0; i < profiles; ++i) {
        const QString folder = home.makeDir(u".config/chromium/Profile %1"_s.arg(i + 1));
        home.writeFile(u".config/chromium/Profile %1/Preferences"_s.arg(i + 1), "{}");
        AgedDatabase::Options options;
        options.seed = unsigned(i + 1);
        options.visitsPerDay = 1500;
        AgedDatabase::create(folder + u"/History"_s, options);
        total += QFile(folder + u"/History"_s).size();
    }
    std::printf("%d aged History files, %.1f MB\n", profiles, double(total) / 1048576);
    // The first run compacts; the second finds every file already compact.
    const double first = runTrimbo(binary, {u"/Chromium:all"_s});
    const double second = runTrimbo(binary, {u"/Chromium:all"_s});
    std::printf("first run %.1f ms, second run %.1f ms, ratio %.3f (goal <= 0.1)\n", first, second,
                second / first);
    return 0;
}
