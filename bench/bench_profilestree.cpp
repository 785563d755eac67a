// Times filling the profiles tree from a filled registry of 400 profiles
// (goal: under 50 ms) and refreshSizes over them (goal: under 20 ms).
// The tree is shown on the offscreen platform, so the view sees every change.

#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"
#include "ui/ProfilesTree.h"

#include "BenchTiming.h"
#include "SqliteFixture.h"
#include "TestHome.h"

#include <QApplication>
#include <cstdio>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

constexpr int rounds = 20;
constexpr int customProfiles = 20;

/// A Chromium profile: two marker files, three of them databases.
bool fillProfile(const TestHome& home, const QString& relative)
{
    const auto folder = home.makeDir(relative);
    bool ok = home.writeFile(relative + u"/Preferences"_s, "{}");
    for (const auto& name : {u"History"_s, u"Cookies"_s, u"Web Data"_s})
        ok &= SqliteFixture::exec(folder + u'/' + name, u"CREATE TABLE t(x)"_s);
    return ok;
}

/// 380 profiles over seven Chromium programs and 20 custom folders.
bool buildHome(const TestHome& home, QStringList& customFolders)
{
    const std::vector<std::pair<QString, int>> programs{
        {u".config/google-chrome"_s, 100},     {u".config/google-chrome-beta"_s, 50},
        {u".config/google-chrome-unstable"_s, 50}, {u".config/microsoft-edge"_s, 50},
        {u".config/BraveSoftware/Brave-Browser"_s, 50}, {u".config/vivaldi"_s, 40},
        {u".config/chromium"_s, 40}};
    bool ok = true;
    for (const auto& [data, count] : programs) {
        for (int i = 0; i < count; ++i)
            ok &= fillProfile(home, data + u"/Profile %1"_s.arg(i));
    }
    for (int i = 0; i < customProfiles; ++i) {
        const auto relative = u"portable/copy %1"_s.arg(i);
        ok &= SqliteFixture::exec(home.makeDir(relative) + u"/places.sqlite"_s,
                                  u"CREATE TABLE t(x)"_s);
        customFolders.append(home.path() + u'/' + relative);
    }
    return ok;
}

} // namespace

int main(int argc, char** argv)
{
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const TestHome home;
    QStringList customFolders;
    if (!home.isValid() || !buildHome(home, customFolders)) {
        std::fprintf(stderr, "could not build the fixture home\n");
        return 1;
    }

    // Filled as the window gets it from the loader: discovered, custom folders added, files listed.
    BrowsersList registry;
    registry.populate();
    for (const auto& folder : std::as_const(customFolders))
        registry.addCustomProfile(folder);
    registry.prefetchDatabaseFiles();
    const auto profiles = registry.getAllProfiles();
    qsizetype databases = 0;
    for (auto* const profile : profiles)
        databases += profile->getDatabaseFiles().size();

    ProfilesTree tree;
    tree.resize(900, 700);
    tree.show();
    QApplication::processEvents();

    const auto populate = measureRounds(rounds, [&] { tree.populate(&registry); });
    // Populating and the first paint that lays out and resizes the columns to their contents.
    const auto populateAndPaint = measureRounds(rounds, [&] {
        tree.populate(&registry);
        tree.viewport()->repaint();
    });
    const auto refresh = measureRounds(rounds, [&] { tree.refreshSizes(); });

    std::printf("profiles: %lld, databases: %lld, programs: %d (best / median of %d rounds)\n",
                static_cast<long long>(profiles.size()), static_cast<long long>(databases),
                tree.topLevelItemCount(), rounds);
    std::printf("populate:                 %8.2f / %8.2f ms (goal < 50 ms)\n", populate.best,
                populate.median);
    std::printf("populate and first paint: %8.2f / %8.2f ms\n", populateAndPaint.best,
                populateAndPaint.median);
    std::printf("refreshSizes:             %8.2f / %8.2f ms (goal < 20 ms)\n", refresh.best,
                refresh.median);
    return 0;
}
