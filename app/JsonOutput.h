#pragma once

#include "app/JobReport.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QStringList>

class BrowserProfile;
class BrowsersList;

/// The command line's --json documents, built from the registry and from the
/// optimizer's structured report, never from the text of the log. Their
/// schema is docs/trimbo-output.schema.json.
class JsonOutput
{
public:
    JsonOutput() = delete;

    /// "programs" and "customProfiles" of a /list document.
    static QJsonObject makeProfilesList(const BrowsersList& list, const QStringList& running);
    /// "programs", "totals" and "skippedFiles" of a run's document.
    static QJsonObject makeRunReport(const JobReport& report);
    /// The programs left alone because they ran: named at the start, or found holding a lock.
    static QJsonArray makeSkippedPrograms(const QStringList& running, const QStringList& locked);

    /// Compact UTF-8 with a final line feed. Every control character, C1 and
    /// DEL among them, is escaped, so no name from another program's files
    /// reaches a terminal raw.
    static QByteArray toBytes(const QJsonObject& document);

    static QString getResultName(JobReport::FileResult result);
};
