// The update layers' goals: decompressing a 50 MB xz archive streams in
// bounded memory (peak RSS under 2 x the 32 KiB output chunk + 30 MB) at no
// worse than 1.2 x the time of `xz -dc` on the same file; parsing a 1 MB feed
// takes under 20 ms. Also times the hostile feeds the reader must survive.
//
// Usage: bench_update [compressed MB] (default 50; 0 times the feeds only)
// The decompression runs in a child process (this program with
// --decompress), so its peak memory is its own.

#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/QCompress.h"
#include "core/UpdateChecker/QUpdateChecker.h"

#include "BenchMemory.h"
#include "CompressionFixture.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>

#include <spdlog/logger.h>
#include <spdlog/sinks/null_sink.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// Rounds of the decompression comparison only; benchFeed repeats each feed ten times on its own
// count.
constexpr int rounds = 3;
// In megabytes, to match the peak figures: 32 / 1024 = 0.03125, so the printed limit is 2 x
// 0.03125 + 30 = 30.0625, shown as 30.1.
constexpr double outputChunkMB = 32.0 / 1024;

/// The child: decompresses one file into another and prints its time and peak memory.
int decompressChild(const QString& input, const QString& output)
{
    QFile source(input);
    QFile destination(output);
    if (!source.open(QIODevice::ReadOnly) || !destination.open(QIODevice::WriteOnly))
        return 1;
    QElapsedTimer timer;
    timer.start();
    const qint64 written = QCompress::DecompressStream(&source, &destination, QCompress::Xz, nullptr, true);
    // Closed before the clock is read, so that writing out what the file still buffers counts as
    // part of the decompression.
    destination.close();
    // benchDecompression splits this line at single spaces and reads bytes, milliseconds and
    // megabytes by position; a change of order or separator has to be made there too.
    std::printf("%lld %.1f %.2f\n", static_cast<long long>(written), timer.nsecsElapsed() / 1e6, peakMemoryMB());
    return written < 0 ? 1 : 0;
}

/// Half incompressible bytes, half text, so the archive is about compressedMB.
bool writeRawFile(const QString& path, int compressedMB)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // A fixed seed gives the same noise on every run, so results can be compared between runs.
    std::mt19937_64 random(42);
    const qint64 piece = 1024 * 1024;
    // Each pass adds 1 MB of noise, which xz cannot shrink, and 1 MB of text, which it can. For 50
    // the integer arithmetic gives 50 * 9 / 10 = 45 passes, or 90 MB of content; the remaining
    // tenth of the archive is left for the compressed text.
    for (int i = 0; i < compressedMB * 9 / 10; ++i) {
        QByteArray noise(piece, '\0');
        // The piece is a multiple of 8 bytes, so the last copy ends exactly at the end of the
        // buffer.
        for (qint64 j = 0; j < piece; j += 8) {
            const auto value = random();
            std::memcpy(noise.data() + j, &value, 8);
        }
        file.write(noise);
        file.write(CompressionFixture::sampleText(piece, static_cast<unsigned>(i)));
    }
    return file.error() == QFile::NoError;
}

double runXz(const QString& archive, const QString& output)
{
    QProcess xz;
    // Straight into a file, as the child writes its output too, so nothing passes through a pipe
    // to this process.
    xz.setStandardOutputFile(output);
    QElapsedTimer timer;
    timer.start();
    xz.start(u"xz"_s, {u"-dc"_s, u"-T1"_s, archive});
    // -1 waits without a limit; the default of 30 seconds could cut off a large archive.
    if (!xz.waitForFinished(-1) || xz.exitCode() != 0)
        return -1;
    return timer.nsecsElapsed() / 1e6;
}

bool benchDecompression(const TestHome& home, int compressedMB)
{
    const QString raw = home.path() + u"/payload.bin"_s;
    const QString archive = raw + u".xz"_s;
    const QString output = home.path() + u"/out.bin"_s;
    if (!writeRawFile(raw, compressedMB))
        return false;
    // One block, one thread: the form an update archive has, decoded the same way by both.
    if (QProcess::execute(u"xz"_s, {u"-3"_s, u"-T1"_s, u"-k"_s, raw}) != 0)
        return false;
    std::printf("archive %.1f MB, content %.1f MB\n", QFile(archive).size() / 1048576.0,
                QFile(raw).size() / 1048576.0);

    double bestXz = 1e12;
    double bestOurs = 1e12;
    double peak = 0;
    for (int round = 0; round < rounds; ++round) {
        // Both decoders run in every round, so a slow spell of the machine is less likely to hit
        // just one of them.
        bestXz = std::min(bestXz, runXz(archive, output));
        QProcess child;
        child.start(QCoreApplication::applicationFilePath(), {u"--decompress"_s, archive, output});
        if (!child.waitForFinished(-1) || child.exitCode() != 0)
            return false;
        const QList<QByteArray> fields = child.readAllStandardOutput().trimmed().split(' ');
        // Only the length is compared, not the content. An empty reply fails here as well, because
        // a missing field reads as 0.
        if (fields.value(0).toLongLong() != QFile(raw).size())
            return false;
        bestOurs = std::min(bestOurs, fields.value(1).toDouble());
        // The highest peak is kept although the times are the lowest: memory has to stay within
        // its limit in every round.
        peak = std::max(peak, fields.value(2).toDouble());
    }
    std::printf("xz -dc: %.0f ms, DecompressStream: %.0f ms, ratio %.2f (goal <= 1.2)\n", bestXz, bestOurs,
                bestOurs / bestXz);
    std::printf("peak memory of the decompressing process: %.1f MB (goal < %.1f MB)\n", peak,
                2 * outputChunkMB + 30);
    return true;
}

QByteArray oneMegabyteFeed()
{
    QByteArray history;
    // Stops at the first entry that reaches 1,024,000 bytes, after a few thousand versions, so the
    // number counting down from 100000 stays positive and each name is distinct.
    for (int i = 0; history.size() < 1000 * 1024; ++i) {
        history += "<version name='9." + QByteArray::number(100000 - i) + "' date='1.2.2026'>"
                   "<item type='new'><html lang='ru'>Новая функция</html>"
                   "<html lang='en'>**New**: faster compaction of [large](https://example.org/n) profiles</html></item>"
                   "<item type='fixed'><html lang='en'>A crash when a profile folder\nwas removed</html></item>"
                   "</version>";
    }
    return "<?xml version='1.0' encoding='UTF-8'?><updates><download linux='https://dl/a.tar.gz' "
           "linux_xz='https://dl/a.tar.xz'/><history>"
        + history + "</history></updates>";
}

QByteArray deepNesting()
{
    // About 3.5 million opening tags (10,485,760 / 3) with no closing one, so the depth grows with
    // every tag read.
    return QByteArray("<a>").repeated(10 * 1024 * 1024 / 3);
}

QByteArray hugeVersionList()
{
    QByteArray history;
    for (int i = 100000; i > 0; --i)
        history += "<version name='4." + QByteArray::number(i)
            + "'><item type='new'><html lang='en'>v</html></item></version>";
    return "<x><download linux='u'/><history>" + history + "</history></x>";
}

void benchFeed(const QString& name, const QByteArray& feed, const char* goal)
{
    // No address, settings or window: the checker is here just to own the update, and no check is
    // started.
    QUpdateChecker checker(QString(), u"Trimbo"_s, u"3.0.4"_s, nullptr, nullptr, nullptr, nullptr);
    AvailableUpdate update(&checker);
    // A null sink drops the messages, so the time does not include printing them.
    update.setLogger(std::make_shared<spdlog::logger>("bench", std::make_shared<spdlog::sinks::null_sink_mt>()));
    double best = 1e12;
    bool usable = false;
    for (int round = 0; round < 10; ++round) {
        QElapsedTimer timer;
        timer.start();
        // The same object reads the feed in all ten rounds; the verdict and version count printed
        // below are those after the last. A refusal is reported, not treated as a failure.
        usable = update.fromXML(feed);
        best = std::min(best, timer.nsecsElapsed() / 1e6);
    }
    std::printf("%s (%.1f MB): %.1f ms, %s, %zu versions%s\n", qPrintable(name), feed.size() / 1048576.0, best,
                usable ? "read" : "refused", update.getVersions().size(), goal);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    // Tested before anything else is set up, so the child neither builds a test home nor runs the
    // feeds.
    if (arguments.value(1) == u"--decompress"_s)
        return decompressChild(arguments.value(2), arguments.value(3));

    TestHome home;
    if (!home.isValid())
        return 1;
    const int compressedMB = arguments.size() > 1 ? arguments.value(1).toInt() : 50;
    if (compressedMB > 0 && !benchDecompression(home, compressedMB)) {
        std::fprintf(stderr, "decompression benchmark failed\n");
        return 1;
    }
    benchFeed(u"1 MB feed"_s, oneMegabyteFeed(), " (goal < 20 ms)");
    benchFeed(u"10 MB of nesting"_s, deepNesting(), "");
    benchFeed(u"100,000 versions"_s, hugeVersionList(), "");
    // The decompressors ran in child processes, so their memory is not part of this figure.
    std::printf("peak memory of the feed runs: %.1f MB\n", peakMemoryMB());
    return 0;
}
