#pragma once

// The trimbo child processes and the many-profile Firefox homes of the
// listing benchmarks.

#include "BenchFirefoxHome.h"
#include "SqliteFixture.h"
#include "TestHome.h"

#include <QElapsedTimer>
#include <QFile>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <vector>

#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace {

struct ChildRun
{
    double ms = 0;
    double peakMb = 0;
};

/// Runs the binary with its output thrown away; time and peak memory of that one process.
ChildRun runChild(const QString& binary, const QStringList& arguments)
{
    std::vector<QByteArray> storage{QFile::encodeName(binary)};
    for (const auto& argument : arguments)
        storage.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (auto& item : storage)
        argv.push_back(item.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    QElapsedTimer timer;
    timer.start();
    pid_t pid = 0;
    ChildRun run;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ) == 0) {
        int status = 0;
        rusage usage{};
        ::wait4(pid, &status, 0, &usage);
        run.ms = timer.nsecsElapsed() / 1e6;
        run.peakMb = usage.ru_maxrss / 1024.0;
    }
    posix_spawn_file_actions_destroy(&actions);
    return run;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[values.size() / 2];
}

/// A Firefox home of `profiles` profiles of 46 files, half of them small databases.
void buildListHome(const TestHome& home, int profiles)
{
    // 512-byte pages keep 92,000 databases small on disk; the header test reads 16 bytes.
    const QString templatePath = home.path() + u"/template.sqlite"_s;
    SqliteFixture::exec(templatePath, u"PRAGMA page_size = 512; CREATE TABLE t(x)"_s);
    QFile templateFile(templatePath);
    templateFile.open(QIODevice::ReadOnly);
    const QByteArray database = templateFile.readAll();
    QFile::remove(templatePath);

    writeProfilesIni(home, profiles);
    constexpr int filesPerProfile = 46;
    for (int p = 0; p < profiles; ++p) {
        const QString folder = u".mozilla/firefox/p%1"_s.arg(p);
        home.makeDir(folder);
        home.writeFile(folder + u"/prefs.js"_s, "");
        for (int f = 1; f < filesPerProfile; ++f) {
            if (f % 2)
                home.writeFile(folder + u"/file%1.sqlite"_s.arg(f), database);
            else
                home.writeFile(folder + u"/file%1.json"_s.arg(f), "{}");
        }
    }
}

/// Points the children's home and XDG folders into the home.
void useHome(const TestHome& home)
{
    const QString root = home.path();
    const QList<std::pair<const char*, QString>> variables{
        {"HOME", root}, {"XDG_CONFIG_HOME", home.configHome()}, {"XDG_DATA_HOME", home.dataHome()},
        {"XDG_STATE_HOME", home.stateHome()}, {"XDG_CACHE_HOME", root + u"/.cache"_s},
        {"XDG_RUNTIME_DIR", home.runtimeDir()}, {"XDG_DATA_DIRS", root + u"/usr/share"_s},
        {"XDG_CONFIG_DIRS", root + u"/etc/xdg"_s}};
    for (const auto& [name, value] : variables)
        qputenv(name, QFile::encodeName(value));
}

/// Medians of --help and /list, run by turns.
inline double listMinusHelp(const QString& binary, int runs)
{
    std::vector<double> help, list;
    for (int i = 0; i < runs; ++i) {
        help.push_back(runChild(binary, {u"--help"_s}).ms);
        list.push_back(runChild(binary, {u"/list"_s}).ms);
    }
    return median(list) - median(help);
}

} // namespace
