#include "app/Optimizer.h"

#include "browsers/BrowserProfile.h"

#include "SqliteFixture.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QSignalSpy>
#include <QTest>
#include <QThread>

#include <algorithm>
#include <memory>
#include <vector>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

/// A valid header over a body SQLite cannot read.
const QByteArray garbageDatabase = QByteArray("SQLite format 3", 16) + QByteArray(4080, '\xff');

/// Everything one job reports, recorded on the worker thread as it is emitted.
struct Recorder
{
    // Must be built before start(): a spy records only what is emitted after it was connected, and
    // a short job may emit everything before start() returns.
    explicit Recorder(Optimizer& optimizer)
        : lines(&optimizer, &Optimizer::logLine)
        , range(&optimizer, &Optimizer::progressRangeChanged)
        , progress(&optimizer, &Optimizer::progressChanged)
        , finished(&optimizer, &Optimizer::finished)
    {
    }

    /// The report, bold lines marked with "* ".
    QStringList log() const
    {
        // Each recorded logLine holds the text at index 0 and the bold flag at index 1, so
        // ("Starting optimization", true) becomes "* Starting optimization".
        QStringList text;
        for (const auto& line : lines)
            text << (line.at(1).toBool() ? u"* "_s : QString()) + line.at(0).toString();
        return text;
    }

    QList<int> progressValues() const
    {
        QList<int> values;
        for (const auto& value : progress)
            values << value.at(0).toInt();
        return values;
    }

    /// One range, then values that never shrink, never pass it and never go negative.
    void verifyProgress() const
    {
        // A failed QCOMPARE returns from this helper only: the test is marked as failed, yet the
        // calling function goes on with its next line.
        QCOMPARE(range.count(), 1);
        const int maximum = range.at(0).at(0).toInt();
        QCOMPARE_GE(maximum, 0);
        // Starting from 0 makes a negative first value fail the same check as a step back. Equal
        // neighbours pass, as a file smaller than one unit need not move the bar.
        int previous = 0;
        for (const int value : progressValues()) {
            QCOMPARE_GE(value, previous);
            QCOMPARE_LE(value, maximum);
            previous = value;
        }
    }

    QSignalSpy lines;
    QSignalSpy range;
    QSignalSpy progress;
    // Holds two flags per job: the first is true after a cancel, the second after a locked file
    // stopped the job. Files that merely failed leave both false, so such tests also look at
    // getFailedCount().
    QSignalSpy finished;
};

/// A profile or total line: its counts, then the sizes.
QString sizes(const QString& counts, qint64 now, qint64 before)
{
    return counts + u", new size: %1 (was %2)"_s.arg(Optimizer::formatSize(now), Optimizer::formatSize(before))
           + Optimizer::formatSaving(now, before);
}

// The time differs from run to run, so only its form is checked: "* Completed in 0.42 seconds"
// matches, "* Completed in 0.4 seconds" does not. The leading "* " is the bold mark added by
// Recorder::log().
const QRegularExpression completedLine(uR"(^\* Completed in \d+\.\d\d seconds$)"_s);

} // namespace

class TestOptimizer : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();

    void savingInPlainWords_data();
    void savingInPlainWords();
    void emptyList();
    void singleProfile();
    void lockedFileEndsTheJob();
    void lockedOwnerLeftAloneLinesAddUp();
    void unreachableNameBehindALockIsFailed();
    void encryptedFileIsSkipped();
    void cancelDuringVacuum();
    void cancelAfterCompletedVacuumCountsIt();
    void failuresDoNotStopTheJob();
    void pathTooLongIsNoLock();
    void secondStartWhileRunning();
    void progressBeyondTwoTebibytes();
    void parallelProgressOnlyGrows();
    void progressMovesWithinALargeFile();
    void folderNamedTwiceIsCompactedOnce();

private:
    /// A custom profile over a fresh folder holding the given files: a name
    /// ending in "!" is a header over garbage, any other a fragmented database.
    BrowserProfile* makeProfile(const QString& name, const QStringList& files, int rows = 2000);
    static bool runJob(Optimizer& optimizer, const std::vector<BrowserProfile*>& profiles);
    // Whole KiB, rounded down: 10240 bytes give 10, 1500 give 1. Only file metadata is read, so
    // the file is not opened and a lock on it is not disturbed.
    static qint64 fileKb(const QString& path) { return QFileInfo(path).size() / 1024; }

    // Declared before the profiles and so destroyed after them: the folders they point to outlast
    // them.
    std::unique_ptr<TestHome> home;
    // Owns the profiles until the test object goes. When the vector grows it moves the
    // unique_ptrs, not the profiles, so the raw pointers handed out by makeProfile() stay valid.
    std::vector<std::unique_ptr<BrowserProfile>> profiles;
};

void TestOptimizer::initTestCase()
{
    // One home serves all the tests. If this check fails, Qt Test runs none of the test functions,
    // so they can use the home without testing it again.
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

BrowserProfile* TestOptimizer::makeProfile(const QString& name, const QStringList& files, int rows)
{
    const QString folder = home->makeDir(u"profiles/%1"_s.arg(name));
    for (const auto& file : files) {
        // The mark is cut off before writing: "b.sqlite!" makes a 4096-byte file named b.sqlite,
        // 16 bytes of header and 4080 of garbage.
        if (file.endsWith(u'!'))
            home->writeFile(u"profiles/%1/%2"_s.arg(name, file.chopped(1)), garbageDatabase);
        else
            SqliteFixture::createFragmented(folder + u'/' + file, rows);
    }
    // The first argument comes back in the log, in brackets after the profile name and as the
    // program blamed for a locked file.
    profiles.push_back(std::make_unique<BrowserProfile>(u"Mozilla"_s, name, folder));
    return profiles.back().get();
}

// A job that fails at once may be over before start() returns, so whether it
// ran is told by its final signal, not by isRunning() right after start().
bool TestOptimizer::runJob(Optimizer& optimizer, const std::vector<BrowserProfile*>& profiles)
{
    // A spy of its own, so that only this run is counted. An Optimizer used for a second job has
    // two signals in the test's Recorder, but still one here.
    const QSignalSpy finished(&optimizer, &Optimizer::finished);
    optimizer.start(profiles);
    optimizer.waitForFinished();
    return finished.count() == 1 && !optimizer.isRunning();
}

void TestOptimizer::savingInPlainWords_data()
{
    QTest::addColumn<qint64>("before");
    QTest::addColumn<qint64>("after");
    QTest::addColumn<QString>("saving");

    constexpr qint64 mb = 1024 * 1024;
    QTest::addRow("about half") << 4751 * mb / 10 << 2281 * mb / 10 << u", saved 247.0 MB (52 %)"_s;
    QTest::addRow("all of it") << 10 * mb << qint64(0) << u", saved 10.0 MB (100 %)"_s;
    QTest::addRow("unchanged") << 10 * mb << 10 * mb << QString();
    QTest::addRow("grew") << 10 * mb << 11 * mb << QString();
    QTest::addRow("nothing there") << qint64(0) << qint64(0) << QString();
}

void TestOptimizer::savingInPlainWords()
{
    QFETCH(qint64, before);
    QFETCH(qint64, after);
    QFETCH(QString, saving);
    QCOMPARE(Optimizer::formatSaving(after, before), saving);
}

void TestOptimizer::emptyList()
{
    Optimizer optimizer;
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {}));

    const QStringList log = job.log();
    QCOMPARE(log.size(), 3);
    QCOMPARE(log.at(0), u"* Starting optimization"_s);
    QCOMPARE(log.at(1), sizes(u"Total: optimized 0 files"_s, 0, 0));
    QVERIFY2(completedLine.match(log.at(2)).hasMatch(), qPrintable(log.at(2)));
    QCOMPARE(job.range.count(), 1);
    QCOMPARE(job.range.at(0).at(0).toInt(), 0);
    QCOMPARE(job.progress.count(), 0);
    QCOMPARE(job.finished.count(), 1);
    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
}

void TestOptimizer::singleProfile()
{
    auto* const profile = makeProfile(u"single"_s, {u"places.sqlite"_s, u"Cookies"_s, u"key4.db"_s});
    const QString folder = profile->path;
    const QByteArray keysBefore = SqliteFixture::fileHash(folder + u"/key4.db"_s);
    const qint64 sizeBefore = profile->getTotalSize();
    const qint64 cookiesKb = fileKb(folder + u"/Cookies"_s);
    const qint64 placesKb = fileKb(folder + u"/places.sqlite"_s);
    Optimizer optimizer;
    optimizer.setJobCount(1); // one at a time: the lines and progress below follow that order
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {profile}));

    const QStringList log = job.log();
    QCOMPARE(log.size(), 7);
    QCOMPARE(log.mid(0, 6),
             (QStringList{u"* Starting optimization"_s, u"* Optimizing single  [Mozilla]"_s,
                          u"Path: "_s + QDir::toNativeSeparators(folder), u"Cookies..."_s,
                          u"places.sqlite..."_s,
                          sizes(u"Total: optimized 2 files"_s,
                                profile->getTotalSize(), sizeBefore)}));
    QVERIFY2(completedLine.match(log.at(6)).hasMatch(), qPrintable(log.at(6)));
    QCOMPARE_LT(profile->getTotalSize(), sizeBefore);
    QCOMPARE(SqliteFixture::fileHash(folder + u"/key4.db"_s), keysBefore);

    job.verifyProgress();
    QCOMPARE(job.range.at(0).at(0).toLongLong(), sizeBefore / 1024);
    // A step as each file ends; a slow machine may show more while one runs.
    QVERIFY(job.progressValues().contains(int(cookiesKb)));
    QCOMPARE(job.progressValues().last(), int(cookiesKb + placesKb));
    QCOMPARE(job.finished.count(), 1);
    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
}

void TestOptimizer::lockedFileEndsTheJob()
{
    auto* const first = makeProfile(u"locked"_s, {u"a.sqlite"_s, u"b.sqlite"_s}, 200);
    auto* const second = makeProfile(u"second"_s, {u"c.sqlite"_s}, 200);
    auto* const third = makeProfile(u"third"_s, {u"d.sqlite"_s}, 200);
    // Covers both ways the job could wrongly go on: the next file of the same profile, and the
    // profiles after it.
    const QStringList untouched{first->path + u"/b.sqlite"_s, second->path + u"/c.sqlite"_s,
                                third->path + u"/d.sqlite"_s};
    QList<QByteArray> hashesBefore;
    for (const auto& file : untouched)
        hashesBefore << SqliteFixture::fileHash(file);
    // Held until the test returns, so through the whole job. a.sqlite is deliberately left out of
    // the hashes: closing a descriptor of it in this process could drop the lock.
    const SqliteFixture::ExclusiveLock lock(first->path + u"/a.sqlite"_s);
    QVERIFY(lock.isLocked());
    Optimizer optimizer;
    optimizer.setJobCount(1);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {first, second, third}));

    // The list is compared whole, which also proves what is absent: no line for b.sqlite, no
    // second profile, no total and no time taken.
    QCOMPARE(job.log(),
             (QStringList{u"* Starting optimization"_s, u"* Optimizing locked  [Mozilla]"_s,
                          u"Path: "_s + QDir::toNativeSeparators(first->path), u"a.sqlite..."_s,
                          u"Error: the file is locked, Mozilla seems to be still running"_s,
                          u"* Operation not completed"_s}));
    for (qsizetype i = 0; i < untouched.size(); ++i)
        QCOMPARE(SqliteFixture::fileHash(untouched.at(i)), hashesBefore.at(i));
    job.verifyProgress();
    // The locked file still makes its progress step. It was not changed, so its size can be read
    // after the job.
    QCOMPARE(job.progressValues(), (QList<int>{int(fileKb(first->path + u"/a.sqlite"_s))}));
    QCOMPARE(job.finished.count(), 1);
    QCOMPARE(job.finished.at(0), (QVariantList{false, true}));
}

// A background run: the lock ends only its owner's part. What the lock left
// waiting counts in no size, on the profile line as in the total, so the
// profile lines add up to the total.
void TestOptimizer::lockedOwnerLeftAloneLinesAddUp()
{
    auto* const held = makeProfile(u"held"_s, {u"a.sqlite"_s, u"b.sqlite"_s}, 200);
    auto* const free = makeProfile(u"free"_s, {u"c.sqlite"_s}, 2000);
    free->family.clear(); // its own owner, by its name
    const QString locked = held->path + u"/a.sqlite"_s;
    const qint64 lockedSize = QFileInfo(locked).size();
    const QByteArray waitingBefore = SqliteFixture::fileHash(held->path + u"/b.sqlite"_s);
    const qint64 freeBefore = free->getTotalSize();
    const SqliteFixture::ExclusiveLock lock(locked);
    QVERIFY(lock.isLocked());
    Optimizer optimizer;
    optimizer.setJobCount(1);
    optimizer.setLockEndsOwnerOnly(true);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {held, free}));

    const qint64 freeNow = free->getTotalSize();
    QCOMPARE_LT(freeNow, freeBefore);
    QCOMPARE(SqliteFixture::fileHash(held->path + u"/b.sqlite"_s), waitingBefore);
    const QStringList log = job.log();
    QCOMPARE(log.mid(3, 8),
             (QStringList{u"a.sqlite..."_s, u"Error: the file is locked, Mozilla seems to be still running"_s,
                          sizes(u"Optimized 0 files, 1 file left as it was"_s, lockedSize, lockedSize),
                          u"* Optimizing free"_s, u"Path: "_s + QDir::toNativeSeparators(free->path),
                          u"c.sqlite..."_s, sizes(u"Optimized 1 file"_s, freeNow, freeBefore),
                          sizes(u"Total: optimized 1 file, 1 file left as it was"_s, lockedSize + freeNow,
                                lockedSize + freeBefore)}));
    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
    QCOMPARE(optimizer.getFailedCount(), 0);
}

// The lock left every file of the second profile waiting; the name Qt cannot
// open there is still a failure, and said.
void TestOptimizer::unreachableNameBehindALockIsFailed()
{
    auto* const held = makeProfile(u"first"_s, {u"a.sqlite"_s}, 200);
    auto* const waiting = makeProfile(u"waiting"_s, {u"b.sqlite"_s, u"c.sqlite"_s}, 200);
    const QByteArray latin = QFile::encodeName(waiting->path) + "/\xe9t\xe9.sqlite";
    QCOMPARE(::rename(QFile::encodeName(waiting->path + u"/c.sqlite"_s).constData(), latin.constData()), 0);
    const auto removeLatin = qScopeGuard([&latin] { ::unlink(latin.constData()); });
    const SqliteFixture::ExclusiveLock lock(held->path + u"/a.sqlite"_s);
    QVERIFY(lock.isLocked());
    Optimizer optimizer;
    optimizer.setJobCount(1);
    optimizer.setLockEndsOwnerOnly(true);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {held, waiting}));

    const QStringList log = job.log();
    const qsizetype at = log.indexOf(u"* Optimizing waiting  [Mozilla]"_s);
    QCOMPARE_GT(at, 0);
    QCOMPARE(log.mid(at + 2, 3),
             (QStringList{u"\\xe9t\\xe9.sqlite..."_s,
                          u"Warning: the file name is not valid UTF-8, the database was skipped"_s,
                          sizes(u"Optimized 0 files, 1 file left as it was"_s, 0, 0)}));
    QVERIFY2(!log.contains(u"b.sqlite..."_s), qPrintable(log.join(u'\n')));
    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
    QCOMPARE(optimizer.getFailedCount(), 1);
}

// The encrypted file is reported and not counted: a count says what was compacted.
void TestOptimizer::encryptedFileIsSkipped()
{
    auto* const mixed = makeProfile(u"mixed"_s, {u"a.sqlite"_s, u"b.sqlite!"_s, u"c.sqlite"_s});
    auto* const empty = makeProfile(u"empty"_s, {});
    auto* const foreign = makeProfile(u"foreign"_s, {u"x!"_s, u"y!"_s});
    const qint64 mixedBefore = mixed->getTotalSize();
    const qint64 allBefore = mixedBefore + foreign->getTotalSize();
    const qint64 lastFileBefore = QFileInfo(mixed->path + u"/c.sqlite"_s).size();
    Optimizer optimizer;
    optimizer.setJobCount(1);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {mixed, empty, foreign}));

    const QString warning = u"Warning: the file is encrypted or not a valid database"_s;
    const QStringList log = job.log();
    QCOMPARE(log.size(), 21);
    QCOMPARE(log.mid(0, 20),
             (QStringList{u"* Starting optimization"_s, u"* Optimizing mixed  [Mozilla]"_s,
                          u"Path: "_s + QDir::toNativeSeparators(mixed->path), u"a.sqlite..."_s,
                          u"b.sqlite..."_s, warning, u"c.sqlite..."_s,
                          sizes(u"Optimized 2 files"_s, mixed->getTotalSize(), mixedBefore),
                          u"* Optimizing empty  [Mozilla]"_s,
                          u"Path: "_s + QDir::toNativeSeparators(empty->path),
                          u"No databases found in this profile"_s,
                          sizes(u"Optimized 0 files"_s, 0, 0),
                          u"* Optimizing foreign  [Mozilla]"_s,
                          u"Path: "_s + QDir::toNativeSeparators(foreign->path),
                          u"x..."_s, warning, u"y..."_s, warning,
                          u"Not optimized: none of its 2 files could be compacted"_s,
                          sizes(u"Total: optimized 2 files"_s,
                                mixed->getTotalSize() + foreign->getTotalSize(), allBefore)}));
    QVERIFY2(completedLine.match(log.at(20)).hasMatch(), qPrintable(log.at(20)));
    QCOMPARE_LT(QFileInfo(mixed->path + u"/c.sqlite"_s).size(), lastFileBefore);
    job.verifyProgress();
    QCOMPARE_GE(job.progress.count(), 5);
    QCOMPARE(job.progressValues().last(), job.range.at(0).at(0).toInt());
    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
}

void TestOptimizer::cancelDuringVacuum()
{
    auto* const first = makeProfile(u"first"_s, {u"a.sqlite"_s}, 200);
    // Large enough that its VACUUM runs for a good part of a second.
    QVERIFY(SqliteFixture::createFragmented(first->path + u"/b.sqlite"_s, 200000));
    auto* const second = makeProfile(u"second"_s, {u"c.sqlite"_s}, 200);
    const QString big = first->path + u"/b.sqlite"_s;
    const QByteArray bigBefore = SqliteFixture::fileHash(big);
    const qint64 bigKb = fileKb(big);
    const QByteArray secondBefore = SqliteFixture::fileHash(second->path + u"/c.sqlite"_s);
    const QString done = first->path + u"/a.sqlite"_s;
    const qint64 firstKb = fileKb(done);
    const qint64 doneBefore = QFileInfo(done).size();
    Optimizer optimizer;
    optimizer.setJobCount(1);
    const Recorder job(optimizer);
    // Runs on the worker just before the VACUUM of b.sqlite; the cancel comes
    // from yet another thread while that VACUUM runs.
    std::unique_ptr<QThread> canceller(QThread::create([&optimizer] {
        QThread::msleep(20);
        optimizer.requestCancel();
    }));
    connect(&optimizer, &Optimizer::logLine, canceller.get(),
            [&canceller](const QString& text) {
                if (text == "b.sqlite..."_L1)
                    canceller->start();
            },
            Qt::DirectConnection);

    QVERIFY(runJob(optimizer, {first, second}));
    canceller->wait();

    const QStringList log = job.log();
    QCOMPARE(log.mid(log.size() - 4),
             (QStringList{u"a.sqlite..."_s, u"b.sqlite..."_s,
                          // Only the file that ended: b.sqlite and c.sqlite kept their sizes.
                          sizes(u"Total: optimized 1 file, 2 files left as they were"_s,
                                QFileInfo(done).size(), doneBefore),
                          u"* Operation terminated"_s}));
    QCOMPARE(SqliteFixture::fileHash(big), bigBefore);
    QCOMPARE(SqliteFixture::fileHash(second->path + u"/c.sqlite"_s), secondBefore);
    // b.sqlite may have moved the bar while it ran, but never counts in full.
    job.verifyProgress();
    QVERIFY(job.progressValues().contains(int(firstKb)));
    QCOMPARE_LT(job.progressValues().last(), int(firstKb + bigKb));
    QCOMPARE(job.finished.count(), 1);
    QCOMPARE(job.finished.at(0), (QVariantList{true, false}));
}

// SQLite does not look at the cancel flag while VACUUM copies the new file
// back: it then returns OK although a cancel came. That file is compacted and
// must be reported so, before the job ends as cancelled.
void TestOptimizer::cancelAfterCompletedVacuumCountsIt()
{
    auto* const profile = makeProfile(u"late"_s, {u"a.sqlite"_s, u"b.sqlite"_s}, 2000);
    const qint64 sizeBefore = profile->getTotalSize();
    const QString done = profile->path + u"/a.sqlite"_s;
    const qint64 doneBefore = QFileInfo(done).size();
    const QByteArray untouched = SqliteFixture::fileHash(profile->path + u"/b.sqlite"_s);
    const qint64 firstKb = fileKb(profile->path + u"/a.sqlite"_s);
    Optimizer optimizer;
    optimizer.setJobCount(1);
    const Recorder job(optimizer);
    // Right after the VACUUM of a.sqlite returned OK, on the worker thread;
    // a slow machine may show steps while it runs.
    connect(&optimizer, &Optimizer::progressChanged, &optimizer,
            [&optimizer, firstKb](int value) {
                if (value == firstKb)
                    optimizer.requestCancel();
            },
            Qt::DirectConnection);

    QVERIFY(runJob(optimizer, {profile}));

    const QStringList log = job.log();
    QCOMPARE(log.mid(3), (QStringList{u"a.sqlite..."_s,
                                      sizes(u"Total: optimized 1 file, 1 file left as it was"_s,
                                            QFileInfo(done).size(), doneBefore),
                                      u"* Operation terminated"_s}));
    QCOMPARE_LT(profile->getTotalSize(), sizeBefore);
    QCOMPARE(SqliteFixture::fileHash(profile->path + u"/b.sqlite"_s), untouched);
    QCOMPARE(job.progressValues().last(), int(firstKb));
    QCOMPARE(job.finished.at(0), (QVariantList{true, false}));
}

// A damaged file, one that vanished since it was listed and one that Qt cannot
// name: each is reported, counted as failed, and the job goes on.
void TestOptimizer::failuresDoNotStopTheJob()
{
    auto* const profile = makeProfile(u"hurt"_s, {u"a.sqlite"_s, u"c.sqlite"_s, u"d.sqlite"_s});
    QVERIFY(SqliteFixture::createWithOrphanedPages(profile->path + u"/b.sqlite"_s, "orphan"));
    const QByteArray latin = QFile::encodeName(profile->path) + "/\xe9t\xe9.sqlite";
    QCOMPARE(::rename(QFile::encodeName(profile->path + u"/d.sqlite"_s).constData(), latin.constData()),
             0);
    const auto removeLatin = qScopeGuard([&latin] { ::unlink(latin.constData()); });
    QCOMPARE(profile->getDatabaseFiles().size(), 3);
    QVERIFY(QFile::remove(profile->path + u"/c.sqlite"_s));
    const QByteArray damagedBefore = SqliteFixture::fileHash(profile->path + u"/b.sqlite"_s);
    const qint64 firstBefore = QFileInfo(profile->path + u"/a.sqlite"_s).size();
    const qint64 sizeBefore = profile->getTotalSize();
    Optimizer optimizer;
    optimizer.setJobCount(1);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {profile}));

    QCOMPARE(job.log().mid(3, 8),
             (QStringList{u"a.sqlite..."_s, u"b.sqlite..."_s,
                          u"Warning: the database is damaged and was left as it is"_s,
                          u"c.sqlite..."_s, u"Error: unable to open database file"_s,
                          u"\\xe9t\\xe9.sqlite..."_s,
                          u"Warning: the file name is not valid UTF-8, the database was skipped"_s,
                          sizes(u"Total: optimized 1 file"_s, profile->getTotalSize(), sizeBefore)}));
    QCOMPARE_LT(QFileInfo(profile->path + u"/a.sqlite"_s).size(), firstBefore);
    QCOMPARE(SqliteFixture::fileHash(profile->path + u"/b.sqlite"_s), damagedBefore);
    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
    QCOMPARE(optimizer.getFailedCount(), 3);
}

// Once reported as "the file is locked", and the job stopped.
void TestOptimizer::pathTooLongIsNoLock()
{
    // SQLite takes paths of up to 512 bytes; the file system takes far longer ones.
    // SQLite cannot make the file there either: it is moved in.
    auto* const far = makeProfile(u"far"_s, {u"a.sqlite"_s}, 200);
    // arg() replaces all three markers, giving 3 × 200 characters plus separators, over 600 bytes
    // and so past SQLite's limit. Each single name stays below the usual 255-byte limit of file
    // systems.
    const QString deep = home->makeDir(u"profiles/%1/%1/%1"_s.arg(QString(200, u'd'))) + u"/far"_s;
    QVERIFY(QDir().rename(far->path, deep));
    // The profile has to follow its folder before the first listing; the check below shows that Qt
    // still finds the database at the long path.
    far->path = deep;
    auto* const near = makeProfile(u"near"_s, {u"b.sqlite"_s}, 2000);
    QCOMPARE(far->getDatabaseFiles().size(), 1);
    const qint64 nearBefore = near->getTotalSize();
    Optimizer optimizer;
    optimizer.setJobCount(1);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {far, near}));

    QCOMPARE(job.log().mid(3, 2),
             (QStringList{u"a.sqlite..."_s, u"Error: unable to open database file"_s}));
    // The second profile shrinks, so the unopenable path counted as one failed file and did not
    // end the job as a lock would.
    QCOMPARE_LT(near->getTotalSize(), nearBefore);
    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
    QCOMPARE(optimizer.getFailedCount(), 1);
}

void TestOptimizer::secondStartWhileRunning()
{
    // Large enough to be still running at the second start() below; had the job ended by then,
    // that call would begin a new one.
    auto* const busy = makeProfile(u"busy"_s, {u"big.sqlite"_s}, 100000);
    auto* const other = makeProfile(u"other"_s, {u"other.sqlite"_s}, 200);
    const QByteArray otherBefore = SqliteFixture::fileHash(other->path + u"/other.sqlite"_s);
    Optimizer optimizer;
    const Recorder job(optimizer);
    QList<bool> runningWhenFinished;
    // Called directly on the worker at the moment of the signal, to show that isRunning() is
    // already false then and that a receiver may rely on it.
    connect(&optimizer, &Optimizer::finished, &optimizer,
            [&] { runningWhenFinished << optimizer.isRunning(); }, Qt::DirectConnection);

    optimizer.start({busy});
    QVERIFY(optimizer.isRunning());
    optimizer.start({other});
    optimizer.waitForFinished();

    // The second start() was ignored, not queued: there is one final signal, no line for the other
    // profile, and its file is unchanged.
    QCOMPARE(job.finished.count(), 1);
    QVERIFY(!job.log().contains(u"* Optimizing other  [Mozilla]"_s));
    QCOMPARE(SqliteFixture::fileHash(other->path + u"/other.sqlite"_s), otherBefore);

    // Once finished, the same object runs the next job.
    QVERIFY(runJob(optimizer, {other}));
    QCOMPARE(job.finished.count(), 2);
    QVERIFY(job.log().contains(u"* Optimizing other  [Mozilla]"_s));
    QCOMPARE(runningWhenFinished, (QList<bool>{false, false}));
}

void TestOptimizer::progressBeyondTwoTebibytes()
{
    // Two sparse 1.5 TiB files with a database header over garbage: they take
    // no disk space and SQLite rejects them after reading the first page.
    constexpr qint64 hugeSize = 3LL << 39;
    auto* const profile = makeProfile(u"huge"_s, {u"huge1!"_s, u"huge2!"_s, u"small"_s}, 200);
    for (const auto& name : {u"huge1"_s, u"huge2"_s}) {
        QFile file(profile->path + u'/' + name);
        if (!file.resize(hugeSize))
            QSKIP("this file system has no room for sparse 1.5 TiB files");
    }
    Optimizer optimizer;
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {profile}));

    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
    job.verifyProgress();
    const QList<int> values = job.progressValues();
    // A step as each file ends, and maybe more while the small one runs.
    QCOMPARE_GE(values.size(), 3);
    const int maximum = job.range.at(0).at(0).toInt();
    QCOMPARE_GT(maximum, 1 << 30);
    QCOMPARE(values.last(), maximum);
    // The bar keeps its proportions: half of the job is done after the first huge file.
    QVERIFY(std::any_of(values.cbegin(), values.cend(),
                        [maximum](int value) { return qAbs(double(value) / maximum - 0.5) < 0.001; }));
}

// Four at once, the largest first: a step per file as it ends, never back,
// up to the whole range; every file compacted.
void TestOptimizer::parallelProgressOnlyGrows()
{
    auto* const first = makeProfile(u"wide1"_s, {u"a.sqlite"_s, u"b.sqlite"_s}, 300);
    QVERIFY(SqliteFixture::createFragmented(first->path + u"/c.sqlite"_s, 40000));
    auto* const second = makeProfile(u"wide2"_s, {u"d.sqlite"_s, u"e.sqlite"_s}, 20);
    QVERIFY(SqliteFixture::createFragmented(second->path + u"/f.sqlite"_s, 15000));
    const qint64 sizeBefore = first->getTotalSize() + second->getTotalSize();
    Optimizer optimizer;
    optimizer.setJobCount(4);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {first, second}));

    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
    job.verifyProgress();
    // At least a step for each file, and maybe more while the larger ones run.
    QCOMPARE_GE(job.progress.count(), 6);
    QCOMPARE(job.progressValues().last(), job.range.at(0).at(0).toInt());
    QCOMPARE(job.log().at(job.log().size() - 2),
             sizes(u"Total: optimized 6 files"_s,
                   first->getTotalSize() + second->getTotalSize(), sizeBefore));
    QCOMPARE_LT(first->getTotalSize() + second->getTotalSize(), sizeBefore);
}

// A large database kept the bar empty until it ended: it moves with what
// VACUUM has written, and ends where the file's whole size puts it.
void TestOptimizer::progressMovesWithinALargeFile()
{
    auto* const profile = makeProfile(u"large"_s, {});
    const QString path = profile->path + u"/big.sqlite"_s;
    QVERIFY(SqliteFixture::createFragmented(path, 200000));
    const int sizeKb = int(fileKb(path));
    Optimizer optimizer;
    optimizer.setJobCount(1);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {profile}));

    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
    job.verifyProgress();
    const QList<int> values = job.progressValues();
    QCOMPARE(values.last(), sizeKb);
    QCOMPARE_GT(QSet<int>(values.cbegin(), values.cend() - 1).size(), 2);
}

// One folder as two profiles, the second through a link: it was compacted
// twice and counted twice. The second naming is dropped before the run.
void TestOptimizer::folderNamedTwiceIsCompactedOnce()
{
    auto* const real = makeProfile(u"twice"_s, {u"a.sqlite"_s, u"b.sqlite"_s}, 20000);
    const QString link = home->path() + u"/profiles/twice-link"_s;
    QVERIFY(QFile::link(real->path, link));
    profiles.push_back(std::make_unique<BrowserProfile>(u"Mozilla"_s, u"link"_s, link));
    auto* const linked = profiles.back().get();
    auto* const other = makeProfile(u"beside"_s, {u"c.sqlite"_s}, 200);
    const qint64 sizeBefore = real->getTotalSize() + other->getTotalSize();
    Optimizer optimizer;
    optimizer.setJobCount(4);
    const Recorder job(optimizer);

    QVERIFY(runJob(optimizer, {real, linked, other}));

    const QStringList log = job.log();
    QVERIFY2(!log.join(u'\n').contains(u"Error"_s), qPrintable(log.join(u'\n')));
    QVERIFY(log.contains(u"* Optimizing twice  [Mozilla]"_s));
    QVERIFY(!log.contains(u"* Optimizing link  [Mozilla]"_s));
    QCOMPARE(log.at(log.size() - 2),
             sizes(u"Total: optimized 3 files"_s, real->getTotalSize() + other->getTotalSize(), sizeBefore));
    QCOMPARE(job.range.at(0).at(0).toLongLong(), sizeBefore / 1024);
    QCOMPARE(job.finished.at(0), (QVariantList{false, false}));
}

// Runs the tests with a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(TestOptimizer)

#include "tst_optimizer.moc"
