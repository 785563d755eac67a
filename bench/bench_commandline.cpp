// Measures the console mode end to end against its goals:
//  1. `trimbo /Firefox:all` over ~400 MB of fragmented databases, against VACUUM
//     of the same files one after another in this process (goal: ratio <= 1.05),
//     and the binary's peak memory (goal: under 80 MB);
//  2. "/list" on a home with 40 profiles and 2,000 files, against `--help`
//     (goal: at most 50 ms more).
// Usage: bench_commandline <path to trimbo> [total MB, default 400]

#include "SqliteFixture.h"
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

constexpr int databaseCount = 8;

QString firefoxFolder(const TestHome& home)
{
    return home.path() + u"/.mozilla/firefox"_s;
}

void writeProfilesIni(const TestHome& home, int profiles)
{
    QByteArray ini;
    for (int i = 0; i < profiles; ++i)
        ini += "[Profile" + QByteArray::number(i) + "]\nName=p" + QByteArray::number(i)
             + "\nIsRelative=1\nPath=p" + QByteArray::number(i) + "\n\n";
    home.writeFile(u".mozilla/firefox/profiles.ini"_s, ini);
}

/// One Firefox profile holding `databaseCount` fragmented databases of about
/// totalMb in all; a pristine copy is kept to restore between runs.
QStringList buildLargeProfile(const TestHome& home, int totalMb, const QString& pristine)
{
    writeProfilesIni(home, 1);
    const QString profile = home.makeDir(u".mozilla/firefox/p0"_s);
    home.writeFile(u".mozilla/firefox/p0/prefs.js"_s, "");
    QDir().mkpath(pristine);
    QStringList files;
    // Rows of 1000 bytes (about 1100 on disk); every other one is deleted afterwards.
    const int rowsPerFile = static_cast<int>(qint64(totalMb) * 1024 * 1024 / databaseCount / 1100);
    for (int i = 0; i < databaseCount; ++i) {
        const QString name = u"db%1.sqlite"_s.arg(i);
        SqliteFixture::createFragmented(pristine + u'/' + name, rowsPerFile, 1000);
        files << profile + u'/' + name;
    }
    return files;
}

void restore(const QStringList& files, const QString& pristine)
{
    for (const QString& file : files) {
        QFile::remove(file);
        QFile::copy(pristine + u'/' + QFileInfo(file).fileName(), file);
    }
}

double vacuumInProcess(const QStringList& files)
{
    QElapsedTimer timer;
    timer.start();
    for (const QString& file : files) {
        sqlite3* db = nullptr;
        sqlite3_open_v2(file.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
        sqlite3_exec(db, "VACUUM", nullptr, nullptr, nullptr);
        sqlite3_close(db);
    }
    return timer.nsecsElapsed() / 1e6;
}

double runTrimbo(const QString& binary, const QStringList& arguments)
{
    QProcess process;
    process.setStandardOutputFile(QProcess::nullDevice());
    QElapsedTimer timer;
    timer.start();
    process.start(binary, arguments);
    process.waitForFinished(-1);
    return timer.nsecsElapsed() / 1e6;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
        restore(files, pristine);
        direct.push_back(vacuumInProcess(files));
        restore(files, pristine);
        trimbo.push_back(runTrimbo(binary, {u"/Firefox:all"_s}));
    }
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
        for (int f = 1; f < filesPerProfile; ++f) {
            const QString file = folder + u"/file%1"_s.arg(f) + (f % 2 ? u".sqlite"_s : u".json"_s);
            if (f % 2)
                SqliteFixture::exec(file, u"CREATE TABLE t(x)"_s);
            else
                home.writeFile(QDir(home.path()).relativeFilePath(file), "{}");
        }
    }

    constexpr int runs = 15;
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
    const int totalMb = argc > 2 ? std::max(8, std::atoi(argv[2])) : 400;
    benchList(binary);
    benchCompaction(binary, totalMb);
    return 0;
}
