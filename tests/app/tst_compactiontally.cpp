/*
 * Checks the sentences a CompactionTally makes of its counts and sizes. Each data row builds a
 * tally by hand, with no database involved, and gives the line expected for one profile and the
 * line for the total. A file neither compacted nor left alone has failed, which is told only when
 * no file was compacted: {15, 14, 0} just reads "14 files".
 */
#include "app/CompactionTally.h"

#include "app/Optimizer.h"

#include <QTest>

using namespace Qt::StringLiterals;

// addColumn and QFETCH carry the tally through Qt's meta-type system, which refuses a type not
// declared to it; this must stand at global scope, ahead of the first use.
Q_DECLARE_METATYPE(CompactionTally)

class TestCompactionTally : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void lines_data();
    void lines();
};

void TestCompactionTally::lines_data()
{
    QTest::addColumn<CompactionTally>("tally");
    QTest::addColumn<QString>("profileLine");
    QTest::addColumn<QString>("totalLine");

    // 4096 - 1024 = 3072 bytes saved, which is 75 % of 4096.
    const QString sizes = u", new size: %1 (was %2), saved %3 (75 %)"_s.arg(
        Optimizer::formatSize(1024), Optimizer::formatSize(4096), Optimizer::formatSize(3072));
    // files, compacted, left alone, size now, size before
    QTest::addRow("all compacted") << CompactionTally{15, 15, 0, 1024, 4096}
                                   << u"Optimized 15 files"_s + sizes << u"Total: optimized 15 files"_s + sizes;
    QTest::addRow("one of them") << CompactionTally{1, 1, 0, 1024, 4096} << u"Optimized 1 file"_s + sizes
                                 << u"Total: optimized 1 file"_s + sizes;
    QTest::addRow("one failed of 15") << CompactionTally{15, 14, 0, 1024, 4096}
                                      << u"Optimized 14 files"_s + sizes << u"Total: optimized 14 files"_s + sizes;
    // 2 - 0 - 0 = 2 failures and nothing compacted: the failure wording replaces both the count
    // and the sizes.
    QTest::addRow("every file failed")
        << CompactionTally{2, 0, 0, 4096, 4096} << u"Not optimized: none of its 2 files could be compacted"_s
        << u"Total: not optimized, none of the 2 files could be compacted"_s;
    QTest::addRow("the one file failed")
        << CompactionTally{1, 0, 0, 4096, 4096} << u"Not optimized: its one file could not be compacted"_s
        << u"Total: not optimized, the one file could not be compacted"_s;
    // Nothing got smaller: no saving is claimed.
    const QString same = u", new size: %1 (was %1)"_s.arg(Optimizer::formatSize(4096));
    QTest::addRow("nothing smaller") << CompactionTally{2, 2, 0, 4096, 4096} << u"Optimized 2 files"_s + same
                                     << u"Total: optimized 2 files"_s + same;
    const QString nothing = u", new size: %1 (was %1)"_s.arg(Optimizer::formatSize(0));
    // Nothing compacted is no failure when there was nothing to compact.
    QTest::addRow("no databases") << CompactionTally{0, 0, 0, 0, 0} << u"Optimized 0 files"_s + nothing
                                  << u"Total: optimized 0 files"_s + nothing;
    QTest::addRow("stopped midway")
        << CompactionTally{15, 3, 12, 1024, 4096} << u"Optimized 3 files, 12 files left as they were"_s + sizes
        << u"Total: optimized 3 files, 12 files left as they were"_s + sizes;
    QTest::addRow("stopped before the last")
        << CompactionTally{2, 1, 1, 1024, 4096} << u"Optimized 1 file, 1 file left as it was"_s + sizes
        << u"Total: optimized 1 file, 1 file left as it was"_s + sizes;
    // 15 - 0 - 15 = 0 failures, so this reads as stopped, not as failed. The total drops the sizes
    // here, while the profile line keeps them.
    QTest::addRow("stopped before any")
        << CompactionTally{15, 0, 15, 0, 0} << u"Optimized 0 files, 15 files left as they were"_s + nothing
        << u"Total: no files optimized, 15 files left as they were"_s;
}

void TestCompactionTally::lines()
{
    QFETCH(CompactionTally, tally);
    QFETCH(QString, profileLine);
    QFETCH(QString, totalLine);

    QCOMPARE(tally.getProfileLine(), profileLine);
    QCOMPARE(tally.getTotalLine(), totalLine);
}

QTEST_GUILESS_MAIN(TestCompactionTally)

#include "tst_compactiontally.moc"
