/*
 * Keeps the outcome of one background run as a small JSON file and words it as a sentence for the
 * user. save() and load() share the path and must agree on the key names and the date format, as a
 * key that differs is silently read back as its default. getSummary() works on the fields alone
 * and touches no file.
 */
#include "app/LastRunRecord.h"

#include "app/Optimizer.h"
#include "browsers/ProfileRoots.h"
#include "core/AppLocale.h"
#include "core/FileSystemHelpers.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QSaveFile>

using namespace Qt::StringLiterals;

namespace {

// A record is a few hundred bytes; anything much larger is not ours.
constexpr qint64 maxRecordBytes = 1 << 20;

// One name comes back as it is, two give "A and B", three give "A, B and C". The early return also
// keeps last() from being called on an empty list.
QString joinedNames(const QStringList& names)
{
    if (names.size() < 2)
        return names.join(QString());
    return names.mid(0, names.size() - 1).join(u", "_s) + u" and "_s + names.last();
}

} // namespace

QString LastRunRecord::getFilePath()
{
    return ProfileRoots::getStateData() + u"/trimbo/last-run.json"_s;
}

bool LastRunRecord::save() const
{
    const QJsonObject object{{u"start"_s, start.toString(Qt::ISODateWithMs)},
                             {u"end"_s, end.toString(Qt::ISODateWithMs)},
                             {u"filesCompacted"_s, filesCompacted},
                             {u"filesSkipped"_s, filesSkipped},
                             {u"sizeBefore"_s, sizeBefore},
                             {u"sizeAfter"_s, sizeAfter},
                             {u"skippedPrograms"_s, QJsonArray::fromStringList(skippedPrograms)},
                             {u"exitCode"_s, exitCode}};
    const QString path = getFilePath();
    // The folder is made first because QSaveFile does not create it; mkpath() also succeeds when
    // it already exists.
    if (!QDir().mkpath(QFileInfo(path).path()))
        return false;
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    // The write's result need not be checked here: QSaveFile remembers a write error and commit()
    // then returns false, leaving the previous record in place.
    file.write(QJsonDocument(object).toJson());
    return file.commit();
}

std::optional<LastRunRecord> LastRunRecord::load()
{
    // Never through a link, never a FIFO left under the name.
    const QJsonDocument document =
        QJsonDocument::fromJson(FileSystemHelpers::readSmallRegularFile(getFilePath(), maxRecordBytes));
    // Bytes that do not parse give a null document and thus an empty object, so the check of the
    // end time below covers them too.
    const QJsonObject object = document.object();
    LastRunRecord record;
    record.start = QDateTime::fromString(object.value(u"start"_s).toString(), Qt::ISODateWithMs);
    record.end = QDateTime::fromString(object.value(u"end"_s).toString(), Qt::ISODateWithMs);
    // Only the end time is required, the one date the summary shows. Other missing values fall
    // back to 0, an empty list or an invalid start.
    if (!record.end.isValid())
        return std::nullopt;
    record.filesCompacted = object.value(u"filesCompacted"_s).toInt();
    record.filesSkipped = object.value(u"filesSkipped"_s).toInt();
    record.sizeBefore = object.value(u"sizeBefore"_s).toInteger();
    record.sizeAfter = object.value(u"sizeAfter"_s).toInteger();
    for (const auto& name : object.value(u"skippedPrograms"_s).toArray())
        record.skippedPrograms.append(name.toString());
    record.exitCode = object.value(u"exitCode"_s).toInt();
    return record;
}

QString LastRunRecord::getSummary() const
{
    // Both values go into one arg() call, so a percent sign in the first is not taken for a place
    // marker. Files that grew in total, say from 500 to 620 bytes, show as 0 saved, not as -120.
    QString text = u"Last background run: %1, saved %2"_s.arg(
        AppLocale::getTextLocale().toString(end.toLocalTime(), QLocale::ShortFormat),
        Optimizer::formatSize(std::max<qint64>(0, sizeBefore - sizeAfter)));
    if (skippedPrograms.size() == 1)
        text += u"; %1 was skipped because it was running"_s.arg(skippedPrograms.first());
    else if (!skippedPrograms.isEmpty())
        text += u"; %1 were skipped because they were running"_s.arg(joinedNames(skippedPrograms));
    return text;
}
