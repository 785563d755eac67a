// Compares the Optimizer with plain VACUUM calls on the same files, measures
// how quickly a cancel request stops a large VACUUM and a large check, what
// the check costs on a cold and a warm page cache, and what the page cache
// of a connection changes.
//
//   bench_optimizer [total MB = 200] [files = 20] [cancel database MB = 500]

#include "app/Optimizer.h"
#include "app/SqliteDatabase.h"
#include "browsers/BrowserProfile.h"

#include "PageCache.h"
#include "SqliteFixture.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// createFragmented writes about this many bytes of file per row of 256 bytes.
constexpr qint64 bytesPerRow = 274;

int rowsFor(qint64 megabytes)
{
    return int(megabytes * 1024 * 1024 / bytesPerRow);
}

bool copyFolder(const QString& from, const QString& to)
{
    if (!QDir().mkpath(to))
        return false;
    const auto names = QDir(from).entryList(QDir::Files);
    return std::all_of(names.cbegin(), names.cend(), [&](const QString& name) {
        return QFile::copy(from + u'/' + name, to + u'/' + name);
    });
}

/// Plain SQLite: open, VACUUM and close each file in turn, as a baseline.
double vacuumPlain(const QString& folder)
{
    QElapsedTimer timer;
    timer.start();
    for (const auto& name : QDir(folder).entryList(QDir::Files, QDir::Name)) {
        sqlite3* db = nullptr;
        const QByteArray path = (folder + u'/' + name).toUtf8();
        if (sqlite3_open_v2(path.constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    return timer.nsecsElapsed() / 1e9;
}

/// The same files through the Optimizer, from start() to finished() on this thread.
double vacuumWithOptimizer(const QString& folder)
{
    BrowserProfile profile(u"Chromium"_s, u"bench"_s, folder);
    profile.getDatabaseFiles(); // listed beforehand, as the loading thread does
    Optimizer optimizer;
    QEventLoop loop;
    QObject::connect(&optimizer, &Optimizer::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    optimizer.start({&profile});
    loop.exec();
    return timer.nsecsElapsed() / 1e9;
}

/// Milliseconds of PRAGMA quick_check on the file, with the Optimizer's cache size.
double quickCheckMs(const QString& path)
{
    QElapsedTimer timer;
    timer.start();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
        sqlite3_exec(db, "PRAGMA cache_size = -16384; PRAGMA quick_check", nullptr, nullptr, nullptr);
    sqlite3_close(db);
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double elapsedMs(const std::function<void()>& work)
{
    QElapsedTimer timer;
    timer.start();
    work();
    return timer.nsecsElapsed() / 1e6;
}

/// A sequential read of the whole file, as cat does and as Trimbo does before its check.
void readThrough(const QString& path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    const auto buffer = std::make_unique<char[]>(256 * 1024);
    while (::read(fd, buffer.get(), 256 * 1024) > 0) {
    }
    ::close(fd);
}

/// VACUUM alone, on a fresh copy, the page cache cold or warm.
double plainVacuumMs(const QString& source, const QString& copy, bool cold)
{
    QFile::remove(copy);
    QFile::copy(source, copy);
    if (cold)
        dropCache(copy);
    return elapsedMs([&] {
        sqlite3* db = nullptr;
        if (sqlite3_open_v2(copy.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK)
            sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    });
}

/// What Trimbo does to one file (read ahead, check, VACUUM), on a fresh copy.
double trimboVacuumMs(const QString& source, const QString& copy, bool cold, int cacheKb)
{
    QFile::remove(copy);
    QFile::copy(source, copy);
    if (cold)
        dropCache(copy);
    return elapsedMs([&] { SqliteDatabase::vacuum(copy, nullptr, cacheKb); });
}

/// Milliseconds from requestCancel() to finished() arriving on this thread,
/// with the cancel sent delayMs after the file's line, while its check or
/// its VACUUM runs. The file is evicted from the page cache first when cold.
double cancelLatencyAt(const QString& folder, double delayMs, bool cold, bool& cancelled)
{
    BrowserProfile profile(u"Chromium"_s, u"cancel"_s, folder);
    profile.getDatabaseFiles();
    if (cold) {
        for (const auto& file : profile.getDatabaseFiles())
            dropCache(file);
    }
    Optimizer optimizer;
    optimizer.setJobCount(1);
    QEventLoop loop;
    QElapsedTimer sinceCancel;
    QObject::connect(&optimizer, &Optimizer::logLine, &loop, [&](const QString& text) {
        if (!text.endsWith("..."_L1))
            return;
        QTimer::singleShot(int(delayMs), &loop, [&] {
            sinceCancel.start();
            optimizer.requestCancel();
        });
    });
    double latencyMs = -1;
    QObject::connect(&optimizer, &Optimizer::finished, &loop, [&](bool wasCancelled) {
        latencyMs = sinceCancel.isValid() ? sinceCancel.nsecsElapsed() / 1e6 : -1;
        cancelled = wasCancelled;
        loop.quit();
    });
    optimizer.start({&profile});
    loop.exec();
    return latencyMs;
}

/// Milliseconds from requestCancel() to finished() arriving on this thread,
/// with the cancel sent while the VACUUM of a large database runs: well past
/// the quick_check that reads the file first.
double cancelLatency(const QString& folder, double checkMs, bool& cancelled)
{
    return cancelLatencyAt(folder, checkMs + 300, false, cancelled);
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const qint64 totalMb = args.size() > 1 ? args.at(1).toLongLong() : 200;
    const int fileCount = args.size() > 2 ? args.at(2).toInt() : 20;
    const qint64 cancelMb = args.size() > 3 ? args.at(3).toLongLong() : 500;
    if (totalMb <= 0 || fileCount <= 0 || cancelMb <= 0) {
        std::fprintf(stderr, "usage: bench_optimizer [total MB] [files] [cancel database MB]\n");
        return 2;
    }

    QTemporaryDir dir;
    if (!dir.isValid()) {
        std::fprintf(stderr, "no temporary folder: %s\n", qPrintable(dir.errorString()));
        return 1;
    }
    const QString source = dir.filePath(u"source"_s);
    QDir().mkpath(source);
    for (int i = 0; i < fileCount; ++i) {
        if (!SqliteFixture::createFragmented(u"%1/db%2.sqlite"_s.arg(source).arg(i, 2, 10, QLatin1Char('0')),
                                             rowsFor(totalMb) / fileCount)) {
            std::fprintf(stderr, "cannot create the databases\n");
            return 1;
        }
    }
    qint64 sourceBytes = 0;
    for (const auto& info : QDir(source).entryInfoList(QDir::Files))
        sourceBytes += info.size();
    std::printf("%d fragmented databases, %.1f MB in all\n", fileCount, sourceBytes / 1048576.0);

    // Fresh copies each round, and the order alternates, so neither side
    // profits from the other's cache or from going second.
    constexpr int rounds = 3;
    std::vector<double> plainTimes;
    std::vector<double> optimizerTimes;
    for (int round = 0; round < rounds; ++round) {
        const QString plain = dir.filePath(u"plain%1"_s.arg(round));
        const QString job = dir.filePath(u"job%1"_s.arg(round));
        if (!copyFolder(source, plain) || !copyFolder(source, job)) {
            std::fprintf(stderr, "cannot copy the databases\n");
            return 1;
        }
        if (round % 2 == 0) {
            plainTimes.push_back(vacuumPlain(plain));
            optimizerTimes.push_back(vacuumWithOptimizer(job));
        } else {
            optimizerTimes.push_back(vacuumWithOptimizer(job));
            plainTimes.push_back(vacuumPlain(plain));
        }
        QDir(plain).removeRecursively();
        QDir(job).removeRecursively();
    }
    const double plainTime = median(plainTimes);
    const double optimizerTime = median(optimizerTimes);
    std::printf("(a) plain VACUUM, one file after another: %.3f s (median of %d)\n", plainTime,
                rounds);
    std::printf("(b) Optimizer on the same files:          %.3f s (median of %d)\n",
                optimizerTime, rounds);
    std::printf("    ratio b/a: %.3f (goal <= 1.05)\n", optimizerTime / plainTime);

    const QString cancelFolder = dir.filePath(u"cancel"_s);
    QDir().mkpath(cancelFolder);
    const QString big = cancelFolder + u"/big.sqlite"_s;
    if (!SqliteFixture::createFragmented(big, rowsFor(cancelMb))) {
        std::fprintf(stderr, "cannot create the large database\n");
        return 1;
    }
    const QByteArray hashBefore = SqliteFixture::fileHash(big);
    const qint64 bigBytes = QFileInfo(big).size();
    bool cancelled = false;
    const double latency = cancelLatency(cancelFolder, quickCheckMs(big), cancelled);
    std::printf("(c) cancel during VACUUM of %.1f MB: finished %.1f ms after requestCancel"
                " (goal <= 100 ms)%s%s\n",
                bigBytes / 1048576.0, latency,
                cancelled ? "" : " -- NOT CANCELLED: VACUUM ended first",
                SqliteFixture::fileHash(big) == hashBefore ? "" : " -- FILE CHANGED");

    // The check: cold it walked the file in key order, a seek per page.
    dropCache(big);
    const double coldCheck = quickCheckMs(big);
    dropCache(big);
    const double coldReadAndCheck = elapsedMs([&] { readThrough(big); }) + quickCheckMs(big);
    const double warmCheck = quickCheckMs(big);
    std::printf("(d) check of %.1f MB: cold %.0f ms, cold after a sequential read %.0f ms (both together),"
                " warm %.0f ms\n",
                bigBytes / 1048576.0, coldCheck, coldReadAndCheck, warmCheck);

    const QString copy = dir.filePath(u"copy.sqlite"_s);
    for (const bool cold : {true, false}) {
        std::vector<double> plain;
        std::vector<double> trimbo;
        for (int round = 0; round < 3; ++round) {
            if (round % 2 == 0)
                plain.push_back(plainVacuumMs(big, copy, cold));
            trimbo.push_back(trimboVacuumMs(big, copy, cold, SqliteDatabase::defaultCacheKb));
            if (round % 2 == 1)
                plain.push_back(plainVacuumMs(big, copy, cold));
        }
        std::printf("(e) %s: plain VACUUM %.0f ms, Trimbo (read ahead, check, VACUUM) %.0f ms, ratio %.2f"
                    " (median of 3)\n",
                    cold ? "cold" : "warm", median(plain), median(trimbo), median(trimbo) / median(plain));
    }
    QFile::remove(copy);

    // The page cache of each connection, the old 16 MiB against today's, on the fixture's files.
    for (const int cacheKb : {16384, SqliteDatabase::defaultCacheKb, 16384, SqliteDatabase::defaultCacheKb}) {
        double total = 0;
        for (const auto& name : QDir(source).entryList(QDir::Files, QDir::Name))
            total += trimboVacuumMs(source + u'/' + name, copy, false, cacheKb);
        std::printf("(f) page cache %d KiB: %d files, read ahead, check and VACUUM %.0f ms\n", cacheKb,
                    fileCount, total);
    }
    QFile::remove(copy);

    // A cancel that lands in the read ahead or the check, which calls no
    // progress handler. Cold, Trimbo reads the file through first. Each
    // measurement starts from the fragmented file, should one have ended first.
    const QString pristine = dir.filePath(u"pristine.sqlite"_s);
    QFile::copy(big, pristine);
    for (const bool cold : {false, true}) {
        const double runMs = cold ? coldReadAndCheck : warmCheck;
        for (const double share : {0.25, 0.5, 0.75}) {
            QFile::remove(big);
            QFile::copy(pristine, big);
            bool checkCancelled = false;
            const double checkLatency = cancelLatencyAt(cancelFolder, runMs * share, cold, checkCancelled);
            std::printf("(g) cancel %.0f ms into the %s read ahead and check (%.0f ms): finished %.1f ms after"
                        " requestCancel (goal <= 500 ms)%s%s\n",
                        runMs * share, cold ? "cold" : "warm", runMs, checkLatency,
                        checkCancelled ? "" : " -- NOT CANCELLED",
                        SqliteFixture::fileHash(big) == hashBefore ? "" : " -- FILE CHANGED");
        }
    }
    return 0;
}
