// Times one discovery pass (populate, restoreFromSettings, prefetchDatabaseFiles)
// over a home with 40 profiles and 2,000 files, and separately the cost of
// listing the same folders and reading their file headers. The difference is
// what discovery itself costs; it should stay under 20 ms.

#include "app/SqliteDatabase.h"
#include "app/TrimboPreferences.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "core/AppSettings.h"

#include "BenchTiming.h"
#include "DiscoveryFixture.h"
#include "TestHome.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int databasesPerProfile = 20;
constexpr int otherFilesPerProfile = 30;
constexpr int rounds = 15;

/// The smallest of several timings, in milliseconds; the first (cold) round is dropped.
double bestOf(const std::function<void()>& work)
{
    return measureRounds(rounds, work).best;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const TestHome home;
    QStringList customFolders;
    if (!home.isValid() || !DiscoveryFixture::buildHome(home, databasesPerProfile, otherFilesPerProfile,
                                                            customFolders)) {
        std::fprintf(stderr, "could not build the fixture home\n");
        return 1;
    }

    AppSettings settings(home.path() + u"/settings.ini"_s);
    DiscoveryFixture::prepareSettings(settings, customFolders);

    // A first pass names the folders; ticking them all makes restoring match every path.
    QStringList folders;
    int databaseCount = 0;
    {
        BrowsersList registry;
        registry.populate();
        registry.restoreFromSettings(&settings);
        for (auto* const profile : registry.getAllProfiles()) {
            folders.append(profile->path);
            databaseCount += profile->getDatabaseFiles().size();
        }
    }
    settings.setStringList(PREF_SELECTED_PROFILES, folders);

    const double passMs = bestOf([&] {
        BrowsersList registry;
        registry.populate();
        registry.restoreFromSettings(&settings);
        registry.prefetchDatabaseFiles();
    });

    QStringList files;
    for (const auto& folder : std::as_const(folders)) {
        for (const auto& entry : QDir(folder).entryInfoList(QDir::Files))
            files.append(entry.filePath());
    }
    const auto fileCount = files.size();

    const double listingMs = bestOf([&] {
        for (const auto& folder : std::as_const(folders))
            SqliteDatabase::findInFolder(folder);
    });
    const double headersMs = bestOf([&] {
        for (const auto& file : std::as_const(files))
            SqliteDatabase::checkFileIsDatabase(file);
    });

    std::printf("profiles: %lld, files: %lld, databases: %d (best of %d rounds)\n",
                static_cast<long long>(folders.size()), static_cast<long long>(fileCount),
                databaseCount, rounds);
    std::printf("discovery pass:                     %8.2f ms\n", passMs);
    std::printf("findInFolder over the profiles:     %8.2f ms\n", listingMs);
    std::printf("checkFileIsDatabase on every file:  %8.2f ms\n", headersMs);
    std::printf("pass minus findInFolder:            %8.2f ms (goal < 20 ms)\n", passMs - listingMs);
    std::printf("pass minus header reading:          %8.2f ms\n", passMs - headersMs);
    return 0;
}
