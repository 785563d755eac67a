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
#include "SqliteFixture.h"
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

/// Fills a profile folder with its marker files, SQLite files and other files.
bool fillProfile(const TestHome& home, const QString& relative, const QStringList& markers)
{
    const auto folder = home.makeDir(relative);
    for (const auto& marker : markers) {
        if (!home.writeFile(relative + u'/' + marker, "{}"))
            return false;
    }
    for (int i = 0; i < databasesPerProfile; ++i) {
        if (!SqliteFixture::exec(folder + u"/store%1.sqlite"_s.arg(i),
                                 u"CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(512))"_s))
            return false;
    }
    for (int i = 0; i < otherFilesPerProfile; ++i) {
        if (!home.writeFile(relative + u"/cache%1.bin"_s.arg(i), QByteArray(2048, 'x')))
            return false;
    }
    return true;
}

/// 40 profiles: Chrome 12, Brave 8, Firefox 10, Thunderbird 5, Viber 4, one custom folder.
bool buildHome(const TestHome& home, QStringList& customFolders)
{
    const auto chromiumMarkers = QStringList{u"Preferences"_s, u"Web Data"_s};
    bool ok = true;
    for (int i = 0; i < 12; ++i)
        ok &= fillProfile(home, u".config/google-chrome/Profile %1"_s.arg(i), chromiumMarkers);
    for (int i = 0; i < 8; ++i)
        ok &= fillProfile(home, u".config/BraveSoftware/Brave-Browser/Profile %1"_s.arg(i),
                          chromiumMarkers);

    const auto addGecko = [&](const QString& dataFolder, int count) {
        QByteArray ini;
        for (int i = 0; i < count; ++i) {
            ini += QStringLiteral("[Profile%1]\nName=p%1\nIsRelative=1\nPath=p%1.default\n\n")
                       .arg(i)
                       .toUtf8();
            ok &= fillProfile(home, dataFolder + u"/p%1.default"_s.arg(i),
                              {u"prefs.js"_s, u"places.sqlite"_s});
        }
        ok &= home.writeFile(dataFolder + u"/profiles.ini"_s, ini);
    };
    addGecko(u".mozilla/firefox"_s, 10);
    addGecko(u".thunderbird"_s, 5);

    for (int i = 0; i < 4; ++i)
        ok &= fillProfile(home, u".ViberPC/3069%1"_s.arg(i), {u"viber.db"_s});

    ok &= fillProfile(home, u"portable/profile"_s, {});
    customFolders.append(u"\t"_s + home.path() + u"/portable/profile"_s);
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const TestHome home;
    QStringList customFolders;
    if (!home.isValid() || !buildHome(home, customFolders)) {
        std::fprintf(stderr, "could not build the fixture home\n");
        return 1;
    }

    AppSettings settings(home.path() + u"/settings.ini"_s);
    settings.registerValueStringList(PREF_SELECTED_PROFILES, {});
    settings.registerValueStringList(PREF_CUSTOM_PROFILES, {});
    settings.setStringList(PREF_CUSTOM_PROFILES, customFolders);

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

    const double passMs = measureRounds(rounds, [&] {
        BrowsersList registry;
        registry.populate();
        registry.restoreFromSettings(&settings);
        registry.prefetchDatabaseFiles();
    }).best;

    QStringList files;
    for (const auto& folder : std::as_const(folders)) {
        for (const auto& entry : QDir(folder).entryInfoList(QDir::Files))
            files.append(entry.filePath());
    }
    const auto fileCount = files.size();

    const double listingMs = measureRounds(rounds, [&] {
        for (const auto& folder : std::as_const(folders))
            SqliteDatabase::findInFolder(folder, false);
    }).best;
    const double headersMs = measureRounds(rounds, [&] {
        for (const auto& file : std::as_const(files))
            SqliteDatabase::checkFileIsDatabase(file);
    }).best;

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
