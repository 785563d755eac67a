/*
 * Checks how PathItemDelegate::compactPath() shortens a path to a width in pixels, and that its
 * size hint asks for no width. Each data row names a text; compactPath() measures it with the same
 * metrics it passes to the delegate, so the expected results do not depend on the system's font.
 */
#include "ui/PathItemDelegate.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QStandardItemModel>
#include <QStyleOptionViewItem>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const auto path = u"~/.var/app/org.mozilla.firefox/.mozilla/firefox/x1y2.default"_s;
const auto ellipsis = QChar(0x2026);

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
    // The width is that of this text, less the pixels given.
    QTest::addColumn<QString>("widthOf");
    QTest::addColumn<int>("less");
    // The result; empty for the whole path elided in the middle.
    QTest::addColumn<QString>("expected");

    // Exactly as wide as the width passed in for the row that expects it, so a text that just fits
    // must be taken.
    const QString kept = u"~/"_s + ellipsis + u"/org.mozilla.firefox/.mozilla/firefox/x1y2.default"_s;
    const QString lastOnly = u"~/"_s + ellipsis + u"/x1y2.default"_s;
    QTest::addRow("wide enough") << path << path << 0 << path;
    QTest::addRow("no width") << path << QString() << 0 << path;
    QTest::addRow("the folder naming the program stays") << path << kept << 0 << kept;
    // One pixel too few for the text above: org.mozilla.firefox goes as a whole, not letter by
    // letter.
    QTest::addRow("whole folders only")
        << path << kept << 1 << u"~/"_s + ellipsis + u"/.mozilla/firefox/x1y2.default"_s;
    QTest::addRow("the last folder only") << path << lastOnly << 0 << lastOnly;
    // Nothing shorter than ~/…/x1y2.default is built, so one pixel less falls back to eliding in
    // the middle.
    QTest::addRow("not even the last folder") << path << lastOnly << 1 << QString();
    const QString absolute = u"/home/ann/.config/chromium/Default"_s;
    const QString absoluteKept = u"/home/"_s + ellipsis + u"/chromium/Default"_s;
    QTest::addRow("outside the home") << absolute << absoluteKept << 0 << absoluteKept;
    // Backslashes do not count as separators here, so there is no folder to drop.
    QTest::addRow("no inner slash") << u"C:\\Users\\someone\\Profile 12"_s << u"C:\\Users"_s << 0 << QString();
    QTest::addRow("ends with a slash") << path + u'/' << kept << 0 << QString();
}

void tst_PathItemDelegate::compactPath()
{
    QFETCH(QString, input);
    QFETCH(QString, widthOf);
    QFETCH(int, less);
    QFETCH(QString, expected);

    const QFontMetrics metrics(fixedFont());
    QVERIFY2(metrics.horizontalAdvance(u'x') > 0, "no usable font on this system");
    // An empty widthOf gives width 0, for which the whole path is expected back unshortened.
    const int width = widthOf.isEmpty() ? 0 : metrics.horizontalAdvance(widthOf) - less;

    const auto result = PathItemDelegate::compactPath(input, metrics, width);
    if (expected.isEmpty())
        QCOMPARE(result, metrics.elidedText(input, Qt::ElideMiddle, width));
    else
        QCOMPARE(result, expected);
}

void tst_PathItemDelegate::sizeHintHasNoWidth()
{
    QStandardItemModel model;
    model.appendRow(new QStandardItem(path));
    PathItemDelegate delegate;
    QStyleOptionViewItem option;
    option.font = fixedFont();
    const auto size = delegate.sizeHint(option, model.index(0, 0));
    // Height must still be real, or the row would collapse.
    QCOMPARE(size.width(), 0);
    QVERIFY(size.height() > 0);
}

QTEST_MAIN(tst_PathItemDelegate)
#include "tst_pathitemdelegate.moc"
