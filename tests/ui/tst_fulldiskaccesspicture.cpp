#include "ui/FullDiskAccessPicture.h"

#include <QImage>
#include <QPixmap>
#include <QTest>

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// Pixels are sampled at points whose whole square lies inside one shape, so
// antialiasing leaves them at the shape's own colour.

namespace {

constexpr QSize dialogSize(340, 520);

QImage render(FullDiskAccessPicture& picture, QSize size = dialogSize)
{
    picture.resize(size);
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    picture.render(&image);
    return image;
}

QColor mix(const QColor& under, const QColor& over, double alpha)
{
    const auto channel = [alpha](int a, int b) { return int(std::lround(a + (b - a) * alpha)); };
    return QColor(channel(under.red(), over.red()), channel(under.green(), over.green()),
                  channel(under.blue(), over.blue()));
}

// The two background gradients at the centre of pixel (x, y) of a picture of the given size.
QColor backgroundAt(int x, int y, QSize size = dialogSize)
{
    const double w = size.width();
    const double h = size.height();
    const double px = x + 0.5;
    const double py = y + 0.5;
    const double along = std::clamp((px * w + py * h) / (w * w + h * h), 0.0, 1.0);
    const QColor linear = mix(QColor(13, 27, 62), QColor(36, 74, 154), along);
    const double glowDistance = std::hypot(px - 0.75 * w, py - 0.1 * h) / (0.7 * w);
    const double glowAlpha = std::max(0.0, 1.0 - glowDistance) * 70.0 / 255.0;
    return mix(linear, QColor(130, 180, 255), glowAlpha);
}

bool isClose(const QColor& actual, const QColor& expected, int tolerance)
{
    return std::abs(actual.red() - expected.red()) <= tolerance
        && std::abs(actual.green() - expected.green()) <= tolerance
        && std::abs(actual.blue() - expected.blue()) <= tolerance;
}

QByteArray describe(const QColor& colour)
{
    return QByteArray::number(colour.red()) + ',' + QByteArray::number(colour.green()) + ','
        + QByteArray::number(colour.blue());
}

#define COMPARE_COLOUR(actual, expected, tolerance)                                                  \
    QVERIFY2(isClose(actual, expected, tolerance),                                                   \
             QByteArray("got " + describe(actual) + ", want " + describe(expected)).constData())

class PaintCounter : public QObject
{
public:
    int paints = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            ++paints;
        return false;
    }
};

const QColor listWhite(Qt::white);
const QColor windowBody(247, 247, 249);
const QColor iconMagenta(200, 0, 200);

} // namespace

class TestFullDiskAccessPicture : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkShapeColours_data();
    void checkShapeColours();
    void checkBackgroundAndShadow_data();
    void checkBackgroundAndShadow();
    void checkListBoxEdges_data();
    void checkListBoxEdges();
    void checkTitleEndsBeforeBadge();
    void checkAppIconAfterRepaint();
    void checkResizedWindowStaysCentred();
};

void TestFullDiskAccessPicture::checkShapeColours_data()
{
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<QColor>("colour");
    QTest::addColumn<int>("tolerance");

    const QColor red(255, 59, 48);
    const QColor green(52, 199, 89);
    // Badge 1 is centred at (241.08, 150), badge 2 at (201.54, 250): a point
    // left of the digit is red, one on the ring (radius 10 to 12) white.
    QTest::addRow("badge 1 fill") << QPoint(233, 150) << red << 1;
    QTest::addRow("badge 1 ring") << QPoint(241, 139) << QColor(Qt::white) << 1;
    QTest::addRow("badge 2 fill") << QPoint(194, 250) << red << 1;
    QTest::addRow("badge 2 ring") << QPoint(201, 239) << QColor(Qt::white) << 1;
    // The switches are (268, 207 + 22k, 20, 12) with the knob at their right end.
    QTest::addRow("switch 1") << QPoint(271, 213) << green << 1;
    QTest::addRow("switch 1 knob") << QPoint(281, 212) << QColor(Qt::white) << 1;
    QTest::addRow("switch 2") << QPoint(271, 235) << green << 1;
    QTest::addRow("switch 2 knob") << QPoint(281, 234) << QColor(Qt::white) << 1;
    // The pointer's tip is at (236.54, 283); its left edge runs straight down.
    QTest::addRow("pointer outline") << QPoint(236, 290) << QColor(20, 20, 24) << 1;
    // The notch's upper edge runs at y = 293.8, so it covers three quarters of row 293.
    QTest::addRow("pointer notch edge") << QPoint(245, 293) << mix(QColor(Qt::white), QColor(20, 20, 24), 0.75)
                                        << 30;
    QTest::addRow("copy badge") << QPoint(249, 251) << green << 1;
    QTest::addRow("copy badge plus") << QPoint(253, 254) << QColor(Qt::white) << 1;
    QTest::addRow("close button") << QPoint(42, 156) << QColor(255, 95, 87) << 1;
    QTest::addRow("minimise button") << QPoint(52, 156) << QColor(254, 188, 46) << 1;
    QTest::addRow("zoom button") << QPoint(62, 156) << QColor(40, 200, 64) << 1;
    QTest::addRow("selected sidebar row") << QPoint(100, 278) << QColor(10, 132, 255) << 1;
    QTest::addRow("sidebar between rows") << QPoint(45, 202) << QColor(232, 232, 237) << 1;
    QTest::addRow("content area") << QPoint(130, 250) << windowBody << 1;
    // Without an icon the dragged icon's rectangle shows the list beneath.
    QTest::addRow("list box inside") << QPoint(140, 300) << listWhite << 1;
    QTest::addRow("empty icon place") << QPoint(215, 290) << listWhite << 1;
}

void TestFullDiskAccessPicture::checkShapeColours()
{
    QFETCH(QPoint, pixel);
    QFETCH(QColor, colour);
    QFETCH(int, tolerance);
    FullDiskAccessPicture picture;
    const QImage image = render(picture);
    COMPARE_COLOUR(image.pixelColor(pixel), colour, tolerance);
}

void TestFullDiskAccessPicture::checkBackgroundAndShadow_data()
{
    QTest::addColumn<QPoint>("pixel");
    QTest::addColumn<double>("shade");

    QTest::addRow("top left") << QPoint(0, 0) << 1.0;
    QTest::addRow("top right, in the glow") << QPoint(339, 0) << 1.0;
    QTest::addRow("bottom left") << QPoint(0, 519) << 1.0;
    QTest::addRow("bottom right") << QPoint(339, 519) << 1.0;
    QTest::addRow("glow centre") << QPoint(255, 52) << 1.0;
    // Below the window (bottom edge 342) five of the six shadow layers cover y = 347.
    QTest::addRow("shadow") << QPoint(170, 347) << std::pow(1.0 - 14.0 / 255.0, 5);
}

void TestFullDiskAccessPicture::checkBackgroundAndShadow()
{
    QFETCH(QPoint, pixel);
    QFETCH(double, shade);
    FullDiskAccessPicture picture;
    const QImage image = render(picture);
    const QColor expected = mix(QColor(Qt::black), backgroundAt(pixel.x(), pixel.y()), shade);
    COMPARE_COLOUR(image.pixelColor(pixel), expected, 3);
}

// The list box (135.08, 198, 160.92, 134) has a 1-pixel border that straddles
// two pixel rows or columns; either side of it lie the window body and the white list.
void TestFullDiskAccessPicture::checkListBoxEdges_data()
{
    QTest::addColumn<QPoint>("outside");
    QTest::addColumn<QPoint>("edge");
    QTest::addColumn<QPoint>("inside");

    QTest::addRow("left") << QPoint(133, 260) << QPoint(135, 260) << QPoint(137, 260);
    QTest::addRow("right") << QPoint(298, 260) << QPoint(295, 260) << QPoint(293, 260);
    QTest::addRow("top") << QPoint(200, 195) << QPoint(200, 197) << QPoint(200, 201);
    QTest::addRow("bottom") << QPoint(200, 335) << QPoint(200, 331) << QPoint(200, 329);
}

void TestFullDiskAccessPicture::checkListBoxEdges()
{
    QFETCH(QPoint, outside);
    QFETCH(QPoint, edge);
    QFETCH(QPoint, inside);
    FullDiskAccessPicture picture;
    const QImage image = render(picture);
    COMPARE_COLOUR(image.pixelColor(outside), windowBody, 1);
    COMPARE_COLOUR(image.pixelColor(inside), listWhite, 1);
    // Half the border colour (220, 220, 226) over the body or the list.
    const QColor border = image.pixelColor(edge);
    QVERIFY2(border.red() >= 225 && border.red() <= 242, describe(border).constData());
    QCOMPARE(border.red(), border.green());
}

// The page title starts at x = 147.08 and badge 1's ring at 229.08, whatever
// the width of the desktop's font.
void TestFullDiskAccessPicture::checkTitleEndsBeforeBadge()
{
    FullDiskAccessPicture picture;
    const QImage image = render(picture);
    bool titleDrawn = false;
    for (int y = 155; y < 167; ++y) {
        COMPARE_COLOUR(image.pixelColor(228, y), windowBody, 1);
        titleDrawn = titleDrawn || image.pixelColor(150, y).red() < 120;
    }
    QVERIFY(titleDrawn);
}

void TestFullDiskAccessPicture::checkAppIconAfterRepaint()
{
    FullDiskAccessPicture picture;
    picture.resize(dialogSize);
    PaintCounter counter;
    picture.installEventFilter(&counter);
    picture.show();
    QVERIFY(QTest::qWaitForWindowExposed(&picture));
    QTRY_VERIFY(counter.paints > 0);
    QCoreApplication::processEvents();
    counter.paints = 0;

    QPixmap solid(54, 54);
    solid.fill(iconMagenta);
    picture.setAppIcon(QIcon(solid));
    QTRY_VERIFY(counter.paints > 0);

    // The icon's rectangle is (203.54, 248, 54, 54), painted at (204, 248).
    const QImage image = render(picture);
    for (const QPoint pixel : {QPoint(205, 300), QPoint(215, 290), QPoint(230, 265), QPoint(256, 300)})
        COMPARE_COLOUR(image.pixelColor(pixel), iconMagenta, 1);
    for (const QPoint pixel : {QPoint(202, 290), QPoint(259, 290)})
        COMPARE_COLOUR(image.pixelColor(pixel), listWhite, 1);
    // The pointer and the copy badge stay on top of the icon.
    COMPARE_COLOUR(image.pixelColor(236, 290), QColor(20, 20, 24), 1);
    COMPARE_COLOUR(image.pixelColor(249, 251), QColor(52, 199, 89), 1);
}

void TestFullDiskAccessPicture::checkResizedWindowStaysCentred()
{
    // A 500 x 400 picture puts the window at (112, 86).
    FullDiskAccessPicture picture;
    const QSize size(500, 400);
    const QImage image = render(picture, size);
    COMPARE_COLOUR(image.pixelColor(122, 96), QColor(255, 95, 87), 1);
    COMPARE_COLOUR(image.pixelColor(42, 156), backgroundAt(42, 156, size), 3);
    for (const QPoint corner : {QPoint(0, 0), QPoint(499, 0), QPoint(0, 399), QPoint(499, 399)})
        COMPARE_COLOUR(image.pixelColor(corner), backgroundAt(corner.x(), corner.y(), size), 3);
}

QTEST_MAIN(TestFullDiskAccessPicture)
#include "tst_fulldiskaccesspicture.moc"
