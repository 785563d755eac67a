#pragma once

#include <QFuture>
#include <QObject>

#include <atomic>

class AppSettings;
class BrowsersList;

/// Runs one discovery pass on a worker thread, so the window stays
/// responsive: the programs look for their profiles, the stored custom
/// folders and ticks are applied, and every profile lists its databases.
class ProfilesLoader : public QObject
{
    Q_OBJECT

public:
    explicit ProfilesLoader(QObject* parent = nullptr);
    /// Waits for a running pass.
    ~ProfilesLoader() override;

    /// Starts a pass over the registry; ignored while one runs. Until
    /// finished() has been received, the caller must not touch the registry,
    /// its profiles, or the settings keys of the ticks and custom folders.
    void start(BrowsersList* list, AppSettings* settings);
    bool isRunning() const;
    void waitForFinished();

Q_SIGNALS:
    /// Emitted from the worker once at the end of every pass.
    void finished();

private:
    void run(BrowsersList* list, AppSettings* settings);

    std::atomic<bool> running{false};
    QFuture<void> future;
};
