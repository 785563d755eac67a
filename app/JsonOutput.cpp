/*
 * Shapes the registry's profiles and a job's report into JSON objects, and turns a finished object
 * into output bytes. The list and the report both start a profile's entry with profileFields() and
 * then add their own keys: estimates taken while listing for the one, the recorded results for the
 * other. A report's profiles are built flat first and grouped by program afterwards, while the
 * list follows the registry's own grouping. No state is kept between calls. toBytes() comes last,
 * because its escaping works on the serialized text.
 */
#include "app/JsonOutput.h"

#include "app/CompactionTally.h"
#include "app/DatabaseEstimate.h"
#include "app/MinimumGain.h"
#include "app/ProfileEstimate.h"
#include "browsers/Browser.h"
#include "browsers/BrowserProfile.h"
#include "browsers/BrowsersList.h"

#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

QJsonObject profileFields(const BrowserProfile& profile)
{
    return {{u"name"_s, profile.name},
            {u"displayName"_s, profile.getDisplayName()},
            {u"program"_s, profile.getOwnerName()},
            {u"path"_s, profile.path},
            {u"custom"_s, profile.custom}};
}

QJsonObject listedProfile(BrowserProfile& profile)
{
    QJsonObject entry = profileFields(profile);
    QJsonArray files;
    // What a run would do with each file, where it could be estimated.
    const ProfileEstimate estimates = ProfileEstimate::of(profile, MinimumGain(), true);
    // The listed sizes and the estimates run parallel to getDatabaseFiles(): index i means the
    // same file in all three. Filtering or sorting one of them means doing the same to the others.
    const QList<qint64>& sizes = profile.getListedSizes();
    for (qsizetype i = 0; i < profile.getDatabaseFiles().size(); ++i) {
        const QString& path = profile.getDatabaseFiles().at(i);
        QJsonObject file{{u"path"_s, path}, {u"size"_s, sizes.at(i)}};
        const DatabaseEstimate& estimate = estimates.files.at(std::size_t(i));
        // Without an estimate the keys are left out rather than written as 0, which would read as
        // a file with nothing to win.
        if (estimate.isValid()) {
            file.insert(u"win"_s, estimate.getWin());
            file.insert(u"unusedShare"_s, estimate.getUnusedShare());
            file.insert(u"outOfOrderShare"_s, estimate.getOutOfOrderShare());
            file.insert(u"preallocated"_s, estimate.getPreallocated());
            file.insert(u"alreadyCompact"_s, MinimumGain().checkIsAlreadyCompact(estimate));
        }
        files.append(file);
    }
    // Equals the length of "files", as the loop appends one entry per path. Unreachable names go
    // into an array of their own and are not added to this count.
    entry.insert(u"databases"_s, qint64(profile.getDatabaseFiles().size()));
    entry.insert(u"size"_s, profile.getListedSize());
    entry.insert(u"files"_s, files);
    entry.insert(u"unreachableFiles"_s, QJsonArray::fromStringList(profile.getUnreachableFiles()));
    return entry;
}

// The owner must be the profile that holds the file, since the display name of the database is
// asked of it by path.
QJsonObject reportedFile(const BrowserProfile& owner, const JobReport::File& file)
{
    QJsonObject entry{{u"path"_s, file.path},
                      {u"name"_s, owner.getDatabaseName(file.path)},
                      {u"sizeBefore"_s, file.sizeBefore},
                      {u"sizeAfter"_s, file.sizeAfter},
                      {u"result"_s, JsonOutput::getResultName(file.result)},
                      {u"message"_s, file.message}};
    // Known only where the file could be estimated before the job.
    if (file.unusedShare >= 0) {
        // The share starts at -1, so a file with exactly 0 unused bytes still gets its keys. This
        // one test decides for all three, because preallocated defaults to 0 and cannot tell
        // "unknown" by itself.
        entry.insert(u"unusedShare"_s, file.unusedShare);
        entry.insert(u"outOfOrderShare"_s, file.outOfOrderShare);
        entry.insert(u"preallocated"_s, file.preallocated);
    }
    return entry;
}

// The profile pointer must be set: it is null by default and is dereferenced here without a check.
QJsonObject reportedProfile(const JobReport::Profile& profile)
{
    QJsonObject entry = profileFields(*profile.profile);
    QJsonArray files;
    for (const auto& file : profile.files)
        files.append(reportedFile(*profile.profile, file));
    // The sizes of the profile's line in the text report.
    const CompactionTally tally = CompactionTally::of(profile);
    entry.insert(u"sizeBefore"_s, tally.sizeBefore);
    entry.insert(u"sizeAfter"_s, tally.sizeNow);
    entry.insert(u"files"_s, files);
    return entry;
}

/// Groups the profiles by program, programs in the order they first appear.
QJsonArray groupByProgram(const std::vector<std::pair<QString, QJsonObject>>& profiles)
{
    // Two parallel lists: groups[i] holds the profiles of names[i]. Profiles p1, p2, p3 of
    // programs A, B, A give the names A, B and the groups [p1, p3], [p2].
    QStringList names;
    std::vector<QJsonArray> groups;
    for (const auto& [program, profile] : profiles) {
        auto at = names.indexOf(program);
        if (at < 0) {
            // Taken before the append, so it is the index the new name and its new group both get.
            at = names.size();
            names.append(program);
            groups.emplace_back();
        }
        groups.at(at).append(profile);
    }
    QJsonArray programs;
    for (qsizetype i = 0; i < names.size(); ++i)
        programs.append(QJsonObject{{u"name"_s, names.at(i)}, {u"profiles"_s, groups.at(i)}});
    return programs;
}

// U+0085 is one, U+00A0 just past the range is not, and neither is U+001B, which is already
// escaped by the time this is asked.
bool isEscapedControl(char16_t c)
{
    // QJsonDocument escapes C0 itself; DEL and C1 are left to us.
    return c == 0x7f || (c >= 0x80 && c <= 0x9f);
}

} // namespace

// Programs are matched with the running ones by name. Custom profiles stay outside the program
// groups and so carry no running flag.
QJsonObject JsonOutput::makeProfilesList(const BrowsersList& list, const QStringList& running)
{
    QJsonArray programs;
    for (const Browser* browser : list.getBrowsersWithProfiles()) {
        QJsonArray profiles;
        for (const auto& profile : browser->getProfiles())
            profiles.append(listedProfile(*profile));
        programs.append(QJsonObject{{u"name"_s, browser->getName()},
                                    {u"running"_s, running.contains(browser->getName())},
                                    {u"profiles"_s, profiles}});
    }
    QJsonArray custom;
    for (const auto& profile : list.getCustomProfiles())
        custom.append(listedProfile(*profile));
    return {{u"programs"_s, programs}, {u"customProfiles"_s, custom}};
}

QJsonObject JsonOutput::makeRunReport(const JobReport& report)
{
    using Result = JobReport::FileResult;
    std::vector<std::pair<QString, QJsonObject>> profiles;
    // These files also stay in their profile's "files". The array is not the list behind the
    // "skipped" total: an unreachable file is in it but counts as failed, and a locked one counts
    // as skipped but is not in it.
    QJsonArray skippedFiles;
    for (const auto& profile : report.profiles) {
        profiles.emplace_back(profile.profile->getOwnerName(), reportedProfile(profile));
        for (const auto& file : profile.files) {
            if (file.result == Result::NotStarted || file.result == Result::Unreachable)
                skippedFiles.append(QJsonObject{{u"path"_s, file.path}, {u"result"_s, getResultName(file.result)}});
        }
    }
    // Failed: what makes the exit code 2; skipped: all else that was left as
    // it was (locked, foreign, never reached, stopped).
    const int compacted = report.countFiles(Result::Compacted);
    const int failed = report.countFailures();
    const int files = report.countAllFiles();
    // The sizes of the text report's total line.
    const CompactionTally tally = CompactionTally::of(report);
    // The skipped count is a remainder, which cannot go negative because no result is both
    // compacted and a failure. Of 10 files with 6 compacted, 1 damaged, 1 unreachable and 2
    // already compact, failed is 2 and skipped is 2.
    const QJsonObject totals{{u"files"_s, files},
                             {u"compacted"_s, compacted},
                             {u"failed"_s, failed},
                             {u"skipped"_s, files - compacted - failed},
                             {u"sizeBefore"_s, tally.sizeBefore},
                             {u"sizeAfter"_s, tally.sizeNow}};
    return {{u"programs"_s, groupByProgram(profiles)},
            {u"totals"_s, totals},
            {u"skippedFiles"_s, skippedFiles},
            {u"cancelled"_s, report.cancelled}};
}

// The running programs come first, then the locked ones. A name in both lists gets two entries,
// one for each reason.
QJsonArray JsonOutput::makeSkippedPrograms(const QStringList& running, const QStringList& locked)
{
    QJsonArray programs;
    for (const QString& name : running)
        programs.append(QJsonObject{{u"name"_s, name}, {u"reason"_s, u"running"_s}});
    for (const QString& name : locked)
        programs.append(QJsonObject{{u"name"_s, name}, {u"reason"_s, u"locked"_s}});
    return programs;
}

QByteArray JsonOutput::toBytes(const QJsonObject& document)
{
    // Escaping has to follow serialization: a backslash put into a string beforehand would itself
    // be escaped and come out doubled.
    const QString text = QString::fromUtf8(QJsonDocument(document).toJson(QJsonDocument::Compact));
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        // Outside strings JSON is plain ASCII, so these can only be inside one.
        if (isEscapedControl(c.unicode()))
            escaped += u"\\u%1"_s.arg(c.unicode(), 4, 16, QLatin1Char('0'));
        else
            escaped += c;
    }
    return escaped.toUtf8() + '\n';
}

QString JsonOutput::getResultName(JobReport::FileResult result)
{
    using Result = JobReport::FileResult;
    // There is no default label, so a compiler that checks enum switches can point out a result
    // added without a name. The null string at the end is reached only by a value outside the
    // enumerators.
    switch (result) {
    case Result::Compacted:
        return u"compacted"_s;
    case Result::Locked:
        return u"locked"_s;
    case Result::NotADatabase:
        return u"notADatabase"_s;
    case Result::Damaged:
        return u"damaged"_s;
    case Result::CannotOpen:
        return u"cannotOpen"_s;
    case Result::Failed:
        return u"failed"_s;
    case Result::Interrupted:
        return u"interrupted"_s;
    case Result::NotStarted:
        return u"notStarted"_s;
    case Result::Unreachable:
        return u"unreachable"_s;
    case Result::AlreadyCompact:
        return u"alreadyCompact"_s;
    }
    return {};
}
