// Compares the Optimizer with plain VACUUM calls on the same files, and
// measures how quickly a cancel request stops a large VACUUM.
//
//   bench_optimizer [total MB = 200] [files = 20] [cancel database MB = 500]

#include "app/Optimizer.h"
#include "browsers/BrowserProfile.h"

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
#include <vector>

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

/// Milliseconds from requestCancel() to finished() arriving on this thread,
/// with the cancel sent while the VACUUM of a large database runs.
double cancelLatency(const QString& folder, double checkMs, bool& cancelled)
{
    BrowserProfile profile(u"Chromium"_s, u"cancel"_s, folder);
    profile.getDatabaseFiles();
    Optimizer optimizer;
    QEventLoop loop;
    QElapsedTimer sinceCancel;
    QObject::connect(&optimizer, &Optimizer::logLine, &loop, [&](const QString& text) {
        if (!text.endsWith("..."_L1))
            return;
        // Give VACUUM time to get well into its work, past the quick_check
        // that reads the file first, before stopping it.
        QTimer::singleShot(int(checkMs) + 300, &loop, [&] {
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
    return 0;
}
