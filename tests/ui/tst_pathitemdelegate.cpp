/*
 * Checks how a path is shortened to a pixel width and that the delegate's size hint asks for no
 * width of its own. A data row names an input, a width in characters and the kind of result
 * expected; the test turns the width into pixels with the fixed font and then checks the text by
 * its kind. The expected middle elision is computed by Qt with the same metrics, so no shortened
 * string is written out by hand.
 */
#include "ui/PathItemDelegate.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const auto path = u"/home/someone/.config/google-chrome/Profile 12"_s;
const auto tail = u"/Profile 12"_s;

QFont fixedFont()
{
    auto font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(12);
    return font;
}

} // namespace

class tst_PathItemDelegate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void compactPath_data();
    void compactPath();
    void sizeHintHasNoWidth();
};

void tst_PathItemDelegate::compactPath_data()
{
    QTest::addColumn<QString>("input");
    // Width in characters of the fixed font; -1 for the full path's width.
    QTest::addColumn<int>("chars");
    QTest::addColumn<QString>("kind");

    QTest::addRow("wide enough") << path << -1 << u"unchanged"_s;
    QTest::addRow("no width") << path << 0 << u"unchanged"_s;
    // The path has 46 characters and its last folder, slash included, has 11. At 25 that leaves 14
    // for the ellipsis and the start; at 8, in the next row, not even the last folder fits.
    QTest::addRow("narrower: middle elided, last folder whole") << path << 25 << u"tail kept"_s;
    QTest::addRow("last folder does not fit") << path << 8 << u"middle"_s;
    QTest::addRow("no slash") << u"C:\\Users\\someone\\Profile 12"_s << 12 << u"middle"_s;
    QTest::addRow("ends with a slash") << path + u'/' << 25 << u"middle"_s;
}

void tst_PathItemDelegate::compactPath()
{
    QFETCH(QString, input);
    QFETCH(int, chars);
    QFETCH(QString, kind);

    const QFontMetrics metrics(fixedFont());
    const auto charWidth = metrics.horizontalAdvance(u'x');
    QVERIFY2(charWidth > 0, "no usable font on this system");
    const auto width = chars < 0 ? metrics.horizontalAdvance(input) : chars * charWidth;

    const auto result = PathItemDelegate::compactPath(input, metrics, width);
    // Returns before the width check below, which the "no width" row could not pass: its width is
    // 0 and the whole path comes back.
    if (kind == u"unchanged"_s) {
        QCOMPARE(result, input);
        return;
    }
    QVERIFY(metrics.horizontalAdvance(result) <= width);
    if (kind == u"tail kept"_s) {
        QVERIFY2(result.endsWith(tail), qPrintable(result));
        QVERIFY2(result.contains(QChar(0x2026)), qPrintable(result));
        // The head keeps its start: the ellipsis sits between it and the tail.
        QVERIFY2(result.startsWith(u"/home/"_s), qPrintable(result));
    } else {
        QCOMPARE(result, metrics.elidedText(input, Qt::ElideMiddle, width));
    }
}

void tst_PathItemDelegate::sizeHintHasNoWidth()
{
    QStandardItemModel model;
    model.appendRow(new QStandardItem(path));
    PathItemDelegate delegate;
    QStyleOptionViewItem option;
    option.font = fixedFont();
    const auto size = delegate.sizeHint(option, model.index(0, 0));
    QCOMPARE(size.width(), 0);
    QVERIFY(size.height() > 0);
}

QTEST_MAIN(tst_PathItemDelegate)
#include "tst_pathitemdelegate.moc"
