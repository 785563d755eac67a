#pragma once

#include <QElapsedTimer>
#include <QProcess>
#include <QStringList>

#include <algorithm>
#include <functional>
#include <vector>

/// The best and the median of repeated timings, in milliseconds.
struct BenchTiming
{
    double best = 0;
    double median = 0;
};

/// Runs work rounds + 1 times and drops the first (cold) round.
inline BenchTiming measureRounds(int rounds, const std::function<void()>& work)
{
    std::vector<double> times;
    for (int round = 0; round <= rounds; ++round) {
        QElapsedTimer timer;
        timer.start();
        work();
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    times.erase(times.begin());
    std::sort(times.begin(), times.end());
    return {times.front(), times[times.size() / 2]};
}

/// Milliseconds of one run of a program, its output thrown away.
inline double runTrimbo(const QString& binary, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(binary, arguments);
    process.waitForFinished(-1);
    return double(timer.nsecsElapsed()) / 1e6;
}
