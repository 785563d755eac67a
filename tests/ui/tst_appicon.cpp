/*
 * Draws the icon's SVG files independently at each listed size and compares them pixel by pixel
 * with what the application renders. The data function supplies a size and its expected drawing
 * per row, and the test checks both the single rendering and the finished icon.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QSvgRenderer>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

QImage drawing(const QString& resource, int size)
{
    QSvgRenderer renderer(resource);
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds arbitrary memory, and the drawing is blended over it.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

} // namespace

class tst_AppIcon : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everySizeFromItsDrawing_data();
    void everySizeFromItsDrawing();
};

void tst_AppIcon::everySizeFromItsDrawing_data()
{
    QTest::addColumn<int>("size");
    QTest::addColumn<QString>("resource");
    for (const int size : AppIcon::sizes) {
        // The limit is inclusive: 24 expects the small drawing, 32 would expect the big one.
        QTest::addRow("%d px", size) << size
                                     << (size <= 24 ? u":/com.quellix.Trimbo-small.svg"_s
                                                    : u":/com.quellix.Trimbo.svg"_s);
    }
}

// The window icon holds every size the icon theme gets, each drawn for its
// size: the small drawing at 16 and 24 pixels, the big one above.
void tst_AppIcon::everySizeFromItsDrawing()
{
    QFETCH(int, size);
    QFETCH(QString, resource);
    const QImage expected = drawing(resource, size);
    QVERIFY(!expected.isNull());

    QCOMPARE(AppIcon::render(size), expected);
    const QIcon icon = AppIcon::create();
    // Checked separately because pixmap() would scale down a larger picture when this size is
    // missing.
    QVERIFY(icon.availableSizes().contains(QSize(size, size)));
    // The pixmap's image format depends on the platform, and images of different formats do not
    // compare equal.
    QCOMPARE(icon.pixmap(QSize(size, size)).toImage().convertToFormat(expected.format()), expected);
}

QTEST_MAIN(tst_AppIcon)
#include "tst_appicon.moc"
