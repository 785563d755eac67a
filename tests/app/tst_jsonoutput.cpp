// The --json documents of the built binary, for every kind of command-line
// run: each one is a single line of valid UTF-8 without a raw control
// character, and valid against the schema that docs/ ships.

#include "JsonSchema.h"
#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include "app/CompactionTally.h"
#include "app/JsonOutput.h"
#include "app/TrimboPreferences.h"
#include "core/AppSettings.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

#include <cstdio>
#include <memory>

#include <unistd.h>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Both folders are relative to the home folder of the current test; path() puts that home in
// front, so they are only usable once init() has made one.
const QString chromium = u".config/chromium/Default"_s;
const QString firefox = u".mozilla/firefox/a.work"_s;
// C0, DEL and C1 in a name that is valid UTF-8.
const QString controlName = u"ctl\u0001\u007f\u009b.sqlite"_s;

/// Where the bytes break the promise of --json; empty when they keep it.
QString checkBytes(const QByteArray& bytes)
{
    // The newline has to be the last byte and the only one of its kind: "{}\n" passes, while "{}"
    // and "{}\n\n" do not.
    if (!bytes.endsWith('\n') || bytes.count('\n') != 1)
        return u"not exactly one line"_s;
    // Decoding turns an invalid sequence into U+FFFD, which encodes back as three other bytes. A
    // lone ff comes back as ef bf bd, so the round trip only restores valid input.
    if (QString::fromUtf8(bytes).toUtf8() != bytes)
        return u"not valid UTF-8"_s;
    // Stopping one byte early leaves out the closing newline, itself below 0x20, and gives each
    // tested byte a successor to look at.
    for (qsizetype i = 0; i + 1 < bytes.size(); ++i) {
        const auto byte = static_cast<unsigned char>(bytes.at(i));
        const auto next = static_cast<unsigned char>(bytes.at(i + 1));
        // U+0080 to U+009F are the pairs c2 80 to c2 9f in UTF-8, so the second byte counts only
        // after c2. Testing 9b alone would also refuse ordinary letters such as U+011B, which is
        // c4 9b.
        if (byte < 0x20 || byte == 0x7f || (byte == 0xc2 && next >= 0x80 && next <= 0x9f))
            return u"a raw control character at byte %1"_s.arg(i);
    }
    return {};
}

// Inverts JsonOutput::getResultName() by trying the enum values in turn. This relies on
// AlreadyCompact being the last value: it is never compared but returned when no earlier name
// matched, so a value added after it would be read as AlreadyCompact.
JobReport::FileResult resultNamed(const QString& name)
{
    using Result = JobReport::FileResult;
    for (int result = 0; result < int(Result::AlreadyCompact); ++result) {
        if (JsonOutput::getResultName(Result(result)) == name)
            return Result(result);
    }
    return Result::AlreadyCompact;
}

/// The tally of the text report's profile line, of a run document's profile.
CompactionTally tallyOf(const QJsonObject& profile)
{
    // Only the fields set below are rebuilt from the document; the rest of the report keeps its
    // defaults. A missing number reads as 0 and a missing file list as an empty one.
    JobReport::Profile reported;
    for (const QJsonValue& value : profile.value(u"files"_s).toArray()) {
        const QJsonObject file = value.toObject();
        JobReport::File& entry = reported.files.emplace_back();
        entry.sizeBefore = file.value(u"sizeBefore"_s).toInteger();
        entry.sizeAfter = file.value(u"sizeAfter"_s).toInteger();
        entry.preallocated = file.value(u"preallocated"_s).toInteger();
        entry.result = resultNamed(file.value(u"result"_s).toString());
    }
    return CompactionTally::of(reported);
}

/// Where a run document's sizes differ from what its text report's lines
/// would say of the same files; empty when they agree.
QString checkSizesAgreeWithTheText(const QJsonObject& document)
{
    // These sums are built from the recomputed tallies, not from the profile sizes the document
    // states.
    qint64 before = 0;
    qint64 after = 0;
    for (const QJsonValue& program : document.value(u"programs"_s).toArray()) {
        for (const QJsonValue& value : program.toObject().value(u"profiles"_s).toArray()) {
            const QJsonObject profile = value.toObject();
            // The program's own tally code runs over the document's file entries, so the stated
            // profile sizes are held against the same arithmetic. The document's sizeAfter
            // corresponds to the tally's sizeNow.
            const CompactionTally tally = tallyOf(profile);
            if (profile.value(u"sizeBefore"_s).toInteger() != tally.sizeBefore
                || profile.value(u"sizeAfter"_s).toInteger() != tally.sizeNow)
                return u"profile "_s + profile.value(u"path"_s).toString();
            before += tally.sizeBefore;
            after += tally.sizeNow;
        }
    }
    // Reached only when each profile agreed, so a difference here lies in the totals themselves.
    // Two profiles of 300 and 500 bytes before the run need a total sizeBefore of 800.
    const QJsonObject totals = document.value(u"totals"_s).toObject();
    if (totals.value(u"sizeBefore"_s).toInteger() != before || totals.value(u"sizeAfter"_s).toInteger() != after)
        return u"totals"_s;
    return {};
}

} // namespace

// Runs the binary once per data row in a home folder of its own, then checks exit code, raw bytes,
// schema, sizes and expected fragments in that order. Qt Test calls init() and cleanup() around
// each row, so no row sees files an earlier one compacted; only the schema is kept for the whole
// run.
class TestJsonOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void documentsFollowTheSchema_data();
    void documentsFollowTheSchema();
    void schemaRejectsWhatItShould();

private:
    QString path(const QString& relative) const { return home->path() + u'/' + relative; }

    std::unique_ptr<TestHome> home;
    std::optional<JsonSchema> schema;
};

void TestJsonOutput::initTestCase()
{
    // The schema's path comes from the environment, so a test started by hand needs
    // TRIMBO_JSON_SCHEMA set.
    schema = JsonSchema::fromFile(qEnvironmentVariable("TRIMBO_JSON_SCHEMA"));
}

// A Chromium profile with a foreign file, a name with control characters and
// one that is not UTF-8; a Firefox profile whose name holds an escape
// sequence; a custom folder.
void TestJsonOutput::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    QVERIFY(home->writeFile(u".config/chromium/Local State"_s, "{}"));
    QVERIFY(home->writeFile(chromium + u"/Preferences"_s, "{}"));
    for (const QString& name : {u"History"_s, controlName})
        QVERIFY(SqliteFixture::createFragmented(path(chromium + u'/' + name), 200));
    // The explicit length of 16 keeps the zero byte that ends SQLite's header string. The file
    // thus starts like a database, but its body is not one, and "a run" expects it as
    // notADatabase.
    QVERIFY(home->writeFile(chromium + u"/Foreign"_s, QByteArray("SQLite format 3\0", 16) + QByteArray(4096, '\xa5')));
    // Qt cannot name this file, so it is written through its bytes.
    QFile history(path(chromium + u"/History"_s));
    QVERIFY(history.open(QIODevice::ReadOnly));
    const QByteArray database = history.readAll();
    // The content is a copy of a valid database, so only the name can make this file unreachable.
    // The escape ends at the dot, which is no hex digit, and the name therefore holds the single
    // byte ff.
    std::FILE* const bad = std::fopen((QFile::encodeName(path(chromium)) + "/bad\xff.sqlite").constData(), "wb");
    QVERIFY(bad);
    QCOMPARE(std::fwrite(database.constData(), 1, size_t(database.size()), bad), size_t(database.size()));
    QCOMPARE(std::fclose(bad), 0);

    QVERIFY(home->writeFile(u".mozilla/firefox/profiles.ini"_s,
                            "[Profile0]\nName=work\x1b]0;title\x07\nIsRelative=1\nPath=a.work\n"));
    QVERIFY(home->writeFile(firefox + u"/prefs.js"_s, ""));
    // Two databases are needed, so that a lock on one can show what becomes of the other.
    for (const QString& name : {u"/cookies.sqlite"_s, u"/places.sqlite"_s})
        QVERIFY(SqliteFixture::createFragmented(path(firefox + name), 200));

    home->makeDir(u"Portable"_s);
    QVERIFY(SqliteFixture::createFragmented(path(u"Portable/data.sqlite"_s), 200));
    AppSettings settings(home->configHome() + u"/quellix/Trimbo.conf"_s);
    settings.registerValueStringList(PREF_CUSTOM_PROFILES, {});
    settings.setStringList(PREF_CUSTOM_PROFILES, {u"\t"_s + path(u"Portable"_s)});
}

void TestJsonOutput::cleanup()
{
    // Beyond QTemporaryDir's reach, like every name Qt cannot decode.
    ::unlink((QFile::encodeName(path(chromium)) + "/bad\xff.sqlite").constData());
    // The unlink above has to come first: path() reads home, and a folder that still holds a file
    // cannot be removed with it.
    home.reset();
}

void TestJsonOutput::documentsFollowTheSchema_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("standIn");
    // The Firefox database another program holds locked, if any.
    QTest::addColumn<QString>("locked");
    QTest::addColumn<int>("exitCode");
    // Fragments looked for in the raw output, not in the parsed document. They therefore also fix
    // how characters are escaped, the order of neighbouring keys and the absence of spaces between
    // them.
    QTest::addColumn<QStringList>("parts");

    // Four backslashes in this source are two in the document and one after parsing, so the reader
    // gets the name bad\xff.sqlite with the odd byte spelled out as text.
    const QString unreachable = u"/Default/bad\\\\xff.sqlite\",\"result\":\"unreachable\"}"_s;
    QTest::addRow("/list") << QStringList{u"/list"_s} << QString() << QString() << 0
                           << QStringList{u"\"name\":\"work\\u001b]0;title\\u0007\""_s,
                                          u"\"customProfiles\":[{"_s, u"\"unreachableFiles\":[\"bad\\\\xff.sqlite\"]"_s,
                                          u"\"running\":false"_s};
    QTest::addRow("/list, a program running") << QStringList{u"/list"_s} << u"firefox"_s << QString() << 0
                                              << QStringList{u"\"running\":true"_s};
    // Good databases are compacted although others fail; the unreachable name is a failure, and
    // that makes the exit code 2.
    QTest::addRow("a run") << QStringList{u"/Chromium:all"_s, u"/Firefox:all"_s} << QString() << QString() << 2
                           << QStringList{u"\"name\":\"ctl\\u0001\\u007f\\u009b.sqlite\""_s,
                                          u"\"result\":\"notADatabase\""_s, unreachable,
                                          u"\"result\":\"compacted\""_s, u"\"skippedPrograms\":[]"_s};
    QTest::addRow("a running program refuses the run")
        << QStringList{u"/Firefox:all"_s} << u"firefox"_s << QString() << 1
        << QStringList{u"\"errors\":[\"Error: Firefox still running, please close it first\"]"_s};
    // The 2 comes from Chromium's files, not from the skipped Firefox: in the next row a skipped
    // Firefox alone ends with 0.
    QTest::addRow("a running program skipped")
        << QStringList{u"--skip-running"_s, u"/Chromium:all"_s, u"/Firefox:all"_s} << u"firefox"_s << QString() << 2
        << QStringList{u"\"skippedPrograms\":[{\"name\":\"Firefox\",\"reason\":\"running\"}]"_s};
    QTest::addRow("a lock found during a skipping run")
        << QStringList{u"--skip-running"_s, u"--jobs=1"_s, u"/Firefox:all"_s} << QString() << u"places.sqlite"_s << 0
        << QStringList{u"\"skippedPrograms\":[{\"name\":\"Firefox\",\"reason\":\"locked\"}]"_s,
                       u"\"result\":\"locked\""_s};
    // With one job cookies.sqlite is taken before places.sqlite. A lock on the first leaves the
    // second notStarted, whereas the row above locks the later one.
    QTest::addRow("a lock leaves the program's other files waiting")
        << QStringList{u"--skip-running"_s, u"--jobs=1"_s, u"/Firefox:all"_s} << QString() << u"cookies.sqlite"_s << 0
        << QStringList{u"\"result\":\"locked\""_s, u"\"result\":\"notStarted\""_s};
    // The same lock as two rows up, but without --skip-running it ends the whole run with 1
    // instead of 0.
    QTest::addRow("a lock ends the run")
        << QStringList{u"--jobs=1"_s, u"/Firefox:all"_s} << QString() << u"places.sqlite"_s << 1
        << QStringList{u"\"result\":\"locked\""_s};
    QTest::addRow("the stored selection") << QStringList{u"--scheduled"_s} << QString() << QString() << 2
                                          << QStringList{u"\"name\":\"Portable\""_s};
    QTest::addRow("an unknown program") << QStringList{u"/Nosuch:x"_s} << QString() << QString() << 5
                                        << QStringList{u"Error: unknown program name Nosuch"_s};
    // The fragment stops inside the message, which leaves the wording after the bad value free.
    QTest::addRow("a bad --jobs") << QStringList{u"--jobs=0"_s, u"/Chromium:all"_s} << QString() << QString() << 5
                                  << QStringList{u"\"errors\":[\"Error: invalid value in --jobs=0"_s};
    // Even without a request there must be a valid document; with no fragments given, only the
    // general checks apply.
    QTest::addRow("nothing named") << QStringList{} << QString() << QString() << 5 << QStringList{};
}

void TestJsonOutput::documentsFollowTheSchema()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, standIn);
    QFETCH(QString, locked);
    QFETCH(int, exitCode);
    QFETCH(QStringList, parts);
    std::unique_ptr<StandInProcess> running;
    if (!standIn.isEmpty())
        running = std::make_unique<StandInProcess>(standIn);
    std::unique_ptr<SqliteFixture::ExclusiveLock> lock;
    if (!locked.isEmpty())
        lock = std::make_unique<SqliteFixture::ExclusiveLock>(path(firefox + u'/' + locked));

    QProcess trimbo;
    trimbo.setProcessEnvironment(TrimboProcess::consoleEnvironment());
    trimbo.start(TrimboProcess::binary(), QStringList{u"--json"_s} + arguments);
    QVERIFY(trimbo.waitForFinished(60000));
    const QByteArray bytes = trimbo.readAllStandardOutput();

    QCOMPARE(trimbo.exitCode(), exitCode);
    // The bytes are checked before parsing because the parsed document no longer shows extra line
    // breaks around it or how a character was written.
    const QString fault = checkBytes(bytes);
    QVERIFY2(fault.isEmpty(), qPrintable(fault + u": "_s + QString::fromUtf8(bytes)));
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    QVERIFY2(error.error == QJsonParseError::NoError, qPrintable(error.errorString()));
    // If the top level were no object, object() would return an empty one, which fails for its
    // missing keys.
    const QStringList faults = schema->validate(document.object());
    QVERIFY2(faults.isEmpty(), qPrintable(faults.join(u'\n') + u'\n' + QString::fromUtf8(bytes)));
    QCOMPARE(document.object().value(u"exitCode"_s).toInt(), exitCode);
    // A run that ends with 2 names what failed; one that ends with 0 has nothing there.
    const QJsonObject totals = document.object().value(u"totals"_s).toObject();
    if (!totals.isEmpty() && (exitCode == 0 || exitCode == 2))
        QCOMPARE(totals.value(u"failed"_s).toInt() > 0, exitCode == 2);
    // Files a lock left as they were and preallocated bytes count as in the text.
    if (!totals.isEmpty()) {
        const QString disagreement = checkSizesAgreeWithTheText(document.object());
        QVERIFY2(disagreement.isEmpty(), qPrintable(disagreement + u": "_s + QString::fromUtf8(bytes)));
    }
    for (const QString& part : parts)
        QVERIFY2(QString::fromUtf8(bytes).contains(part), qPrintable(part + u"\nnot in\n"_s + QString::fromUtf8(bytes)));
}

// The validator itself: a document that breaks the schema must not pass.
void TestJsonOutput::schemaRejectsWhatItShould()
{
    // A small document that passes. Each copy below breaks it in one place, so a rejection has a
    // single cause.
    const QJsonObject good{{u"trimbo"_s, u"3"_s}, {u"errors"_s, QJsonArray{}}, {u"exitCode"_s, 0}};
    // Without this, a validator that refuses everything would pass the rest of the test.
    QCOMPARE(schema->validate(good), QStringList());
    QJsonObject unknownKey = good;
    unknownKey.insert(u"extra"_s, 1);
    QJsonObject wrongCode = good;
    wrongCode.insert(u"exitCode"_s, 4);
    QJsonObject badFile = good;
    // The entry is nested in an array and only its result name is unknown, so the validator has to
    // descend to find it.
    badFile.insert(u"skippedFiles"_s, QJsonArray{QJsonObject{{u"path"_s, u"x"_s}, {u"result"_s, u"eaten"_s}}});
    QJsonObject missing = good;
    missing.remove(u"errors"_s);
    for (const QJsonObject& bad : {unknownKey, wrongCode, badFile, missing})
        QVERIFY2(!schema->validate(bad).isEmpty(), QJsonDocument(bad).toJson().constData());
}

QTEST_GUILESS_MAIN(TestJsonOutput)

#include "tst_jsonoutput.moc"
