/*
 * Fills a test home with made-up profiles of several programs and prepares settings that lead
 * discovery to one more folder outside the usual places. buildHome lays out the folders through
 * fillProfile and hands the portable folder's entry back in customFolders; prepareSettings then
 * stores that list, so buildHome has to run first.
 */
#include "DiscoveryFixture.h"

#include "SqliteFixture.h"
#include "TestHome.h"

#include "app/TrimboPreferences.h"
#include "browsers/BrowsersList.h"
#include "core/AppSettings.h"

using namespace Qt::StringLiterals;

namespace {

bool fillProfile(const TestHome& home, const QString& relative, const QStringList& markers,
                 int databases, int otherFiles)
{
    // The database helper takes this full path, while writeFile takes paths relative to the home.
    const auto folder = home.makeDir(relative);
    for (const auto& marker : markers) {
        if (!home.writeFile(relative + u'/' + marker, "{}"))
            return false;
    }
    for (int i = 0; i < databases; ++i) {
        if (!SqliteFixture::exec(folder + u"/store%1.sqlite"_s.arg(i),
                                 u"CREATE TABLE t(x); INSERT INTO t VALUES (randomblob(512))"_s))
            return false;
    }
    for (int i = 0; i < otherFiles; ++i) {
        if (!home.writeFile(relative + u"/cache%1.bin"_s.arg(i), QByteArray(2048, 'x')))
            return false;
    }
    return true;
}

} // namespace

namespace DiscoveryFixture {

bool buildHome(const TestHome& home, int databases, int otherFiles, QStringList& customFolders)
{
    const auto fill = [&](const QString& relative, const QStringList& markers) {
        return fillProfile(home, relative, markers, databases, otherFiles);
    };
    const auto chromiumMarkers = QStringList{u"Preferences"_s, u"Web Data"_s};
    // The &= below does not short-circuit: after a failure the remaining profiles are still made,
    // and the result stays false.
    bool ok = true;
    for (int i = 0; i < 12; ++i)
        ok &= fill(u".config/google-chrome/Profile %1"_s.arg(i), chromiumMarkers);
    for (int i = 0; i < 8; ++i)
        ok &= fill(u".config/BraveSoftware/Brave-Browser/Profile %1"_s.arg(i), chromiumMarkers);

    const auto addGecko = [&](const QString& dataFolder, int count) {
        QByteArray ini;
        for (int i = 0; i < count; ++i) {
            // For i = 0 this writes section [Profile0] with Path=p0.default, relative to
            // dataFolder; the next line fills exactly that folder, so the two names must stay in
            // step.
            ini += u"[Profile%1]\nName=p%1\nIsRelative=1\nPath=p%1.default\n\n"_s.arg(i).toUtf8();
            ok &= fill(dataFolder + u"/p%1.default"_s.arg(i), {u"prefs.js"_s, u"places.sqlite"_s});
        }
        ok &= home.writeFile(dataFolder + u"/profiles.ini"_s, ini);
    };
    addGecko(u".mozilla/firefox"_s, 10);
    addGecko(u".thunderbird"_s, 5);

    for (int i = 0; i < 4; ++i)
        ok &= fill(u".ViberPC/3069%1"_s.arg(i), {u"viber.db"_s});

    ok &= fill(u"portable/profile"_s, {});
    // The entry starts with a tab, leaving the field before the path empty.
    customFolders.append(u"\t"_s + home.path() + u"/portable/profile"_s);
    return ok;
}

void prepareSettings(AppSettings& settings, const QStringList& customFolders)
{
    // The keys are registered before a value is stored under one of them.
    BrowsersList::registerSettings(settings);
    settings.setStringList(PREF_CUSTOM_PROFILES, customFolders);
}

} // namespace DiscoveryFixture
