#pragma once

// The Firefox home of the command-line benchmarks: a profiles.ini of numbered
// profiles, and one profile of large fragmented databases kept pristine.

#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <sqlite3.h>

using namespace Qt::StringLiterals;

namespace {

constexpr int databaseCount = 8;

inline void writeProfilesIni(const TestHome& home, int profiles)
{
    QByteArray ini;
    for (int i = 0; i < profiles; ++i)
        ini += "[Profile" + QByteArray::number(i) + "]\nName=p" + QByteArray::number(i)
             + "\nIsRelative=1\nPath=p" + QByteArray::number(i) + "\n\n";
    home.writeFile(u".mozilla/firefox/profiles.ini"_s, ini);
}

/// One Firefox profile holding `databaseCount` fragmented databases of about
/// totalMb in all; a pristine copy is kept to restore between runs.
inline QStringList buildLargeProfile(const TestHome& home, int totalMb, const QString& pristine)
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

inline void restore(const QStringList& files, const QString& pristine)
{
    for (const QString& file : files) {
        QFile::remove(file);
        QFile::copy(pristine + u'/' + QFileInfo(file).fileName(), file);
    }
}

inline double vacuumInProcess(const QStringList& files)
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

} // namespace
