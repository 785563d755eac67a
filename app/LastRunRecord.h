#pragma once

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

/// What the last background run (trimbo --scheduled) did, kept in
/// $XDG_STATE_HOME/trimbo/last-run.json for the window to tell.
struct LastRunRecord
{
    QDateTime start;
    QDateTime end;
    int filesCompacted = 0;
    int filesSkipped = 0;
    qint64 sizeBefore = 0;
    qint64 sizeAfter = 0;
    /// Left alone because they ran, at the start or by a lock found later.
    QStringList skippedPrograms;
    int exitCode = 0;

    /// $XDG_STATE_HOME/trimbo/last-run.json, ~/.local/state without the variable.
    static QString getFilePath();
    /// Replaces the record in one step: a reader sees the old one or the new one.
    bool save() const;
    /// Nothing when there is no record or it cannot be read.
    static std::optional<LastRunRecord> load();

    /// "Last background run: <date>, saved <size>; Firefox was skipped because it was running".
    QString getSummary() const;
};
