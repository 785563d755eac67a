/*
 * Runs the discovery steps in order on the global thread pool, one pass at a time, guarded by an
 * atomic flag. The worker uses this object, so the destructor waits for it.
 */
#include "app/ProfilesLoader.h"

#include "browsers/BrowsersList.h"

#include <QThreadPool>
#include <QtConcurrent>

ProfilesLoader::ProfilesLoader(QObject* parent)
    : QObject(parent)
{
}

ProfilesLoader::~ProfilesLoader()
{
    waitForFinished();
}

void ProfilesLoader::start(BrowsersList* list, AppSettings* settings)
{
    // Tests and sets in one step: of two simultaneous calls, only one starts a pass.
    if (running.exchange(true))
        return;
    future = QtConcurrent::run(QThreadPool::globalInstance(), &ProfilesLoader::run, this, list,
                               settings);
}

bool ProfilesLoader::isRunning() const
{
    return running;
}

void ProfilesLoader::waitForFinished()
{
    future.waitForFinished();
}

void ProfilesLoader::run(BrowsersList* list, AppSettings* settings)
{
    list->populate();
    list->restoreFromSettings(settings);
    list->prefetchDatabaseFiles();
    // Cleared first: a receiver of finished() may start the next pass.
    running = false;
    Q_EMIT finished();
}
