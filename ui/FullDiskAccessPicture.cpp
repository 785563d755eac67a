/*
 * Paints a miniature settings window with QPainter alone, from fixed pixel sizes and colours. Each
 * paint runs from back to front: gradient background, window shadow and body, sidebar, list, then
 * the dragged icon with its copy badge and pointer, and last the numbered badges. Drawing the
 * window returns the icon's rectangle, which places the second badge. The fill helpers change only
 * the brush and leave the pen to the caller, so the pen set before them decides whether shapes get
 * an outline. Methods that change the pen, font or clip either restore the painter or run inside a
 * caller's save and restore.
 */
#include "ui/FullDiskAccessPicture.h"

#include <QFontMetricsF>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPolygonF>
#include <QRadialGradient>

#include <array>

using namespace Qt::StringLiterals;

namespace {

constexpr double windowWidth = 276;
constexpr double windowHeight = 196;
// 0.33 of 276 puts the sidebar's edge about 91 pixels from the window's left.
constexpr double sidebarShare = 0.33;
// Badge 1 sits this far right of the sidebar's edge; its ring reaches 12 pixels out.
constexpr double badgeOneOffset = 118;
// The badge's circle has a radius of 11 and its 2-pixel pen adds 1 outside it. The title's room is
// computed from this value, so keep it in step with drawStepBadge().
constexpr double badgeRadius = 12;

// The drawing keeps macOS's light settings window whatever the desktop's appearance.
const QColor windowBody(247, 247, 249);
const QColor switchGreen(52, 199, 89);
const QColor badgeRed(255, 59, 48);

QPen roundPen(const QColor& colour, double width)
{
    return QPen(colour, width, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
}

QFont boldPixelFont(QFont font, int pixelSize)
{
    // A pixel size keeps the text in proportion to the fixed drawing, whatever the desktop's font
    // size.
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Bold);
    return font;
}

// The page title in 10-pixel bold, narrowed where the desktop's font is too
// wide to end before badge 1 (the drawing was laid out for a narrow font).
QFont titleFont(const QFont& base, const QString& title, double room)
{
    // The first measurement is at the normal width. After that the stretch goes 96, 92 and so on
    // down to 52; a title still too wide at 52 is returned as it is.
    QFont font = boldPixelFont(base, 10);
    // A condensed face of the family may be chosen, whose width is its own: measure each step.
    for (int stretch = 96; stretch >= 50 && QFontMetricsF(font).horizontalAdvance(title) > room; stretch -= 4)
        font.setStretch(stretch);
    return font;
}

QRectF squareAround(const QPointF& centre, double size)
{
    return QRectF(centre.x() - size / 2, centre.y() - size / 2, size, size);
}

// Outlines the shape with whatever pen is current, so callers set Qt::NoPen first for a plain
// fill.
void fillRoundedRect(QPainter& painter, const QRectF& rect, double radius, const QColor& colour)
{
    painter.setBrush(colour);
    painter.drawRoundedRect(rect, radius, radius);
}

void fillCircle(QPainter& painter, const QPointF& centre, double diameter, const QColor& colour)
{
    painter.setBrush(colour);
    painter.drawEllipse(squareAround(centre, diameter));
}

struct SidebarRow
{
    QColor icon;
    // Share of the space left for the row's text bar, not of the whole row.
    double widthFactor;
};

// Index into sidebarRows, counted from 0. The entry there has a white icon, which shows up against
// the blue highlight; move both together.
constexpr int selectedSidebarRow = 5;

const std::array<SidebarRow, 8> sidebarRows = {{
    {QColor(142, 142, 147), 0.42},
    {QColor(0, 122, 255), 0.55},
    {QColor(88, 86, 214), 0.38},
    {QColor(142, 142, 147), 0.50},
    {QColor(255, 149, 0), 0.60},
    {QColor(Qt::white), 0.62},
    {QColor(255, 59, 48), 0.45},
    {QColor(52, 199, 89), 0.52},
}};

struct ListRow
{
    QColor icon;
    // Share of the list's full width taken by the grey bar that stands for a name.
    double nameFactor;
};

const std::array<ListRow, 2> listRows = {{
    {QColor(52, 120, 246), 0.35},
    {QColor(255, 149, 0), 0.28},
}};

// Two rows of the list, each an application with its switch turned on.
void drawListRows(QPainter& painter, const QRectF& list)
{
    for (int k = 0; k < int(listRows.size()); ++k) {
        // Rows start 8 and 30 pixels below the list's top. Icon, bar and switch are each offset so
        // that their middles fall 7 pixels below the row's start.
        const double rowTop = list.y() + 8 + 22 * k;
        fillRoundedRect(painter, QRectF(list.x() + 8, rowTop, 14, 14), 3.5, listRows[k].icon);
        fillRoundedRect(painter, QRectF(list.x() + 28, rowTop + 5, listRows[k].nameFactor * list.width(), 4),
                        2, QColor(176, 176, 184));
        const QRectF toggle(list.x() + list.width() - 28, rowTop + 1, 20, 12);
        fillRoundedRect(painter, toggle, 6, switchGreen);
        // The 10-pixel knob sits 6 pixels from the right end of a 12-pixel-high track, which
        // leaves a 1-pixel green rim.
        fillCircle(painter, QPointF(toggle.x() + toggle.width() - 6, toggle.y() + toggle.height() / 2), 10,
                   Qt::white);
    }
}

// The separator and the plus and minus buttons under the list.
void drawListFooter(QPainter& painter, const QRectF& list)
{
    // Leaves a 16-pixel strip at the bottom; the signs are centred in it, 8 pixels lower. The pen
    // set here stays set, so drawing the rows after this would outline them.
    const double separatorY = list.y() + list.height() - 16;
    painter.setPen(QPen(QColor(226, 226, 232), 1));
    painter.drawLine(QPointF(list.x(), separatorY), QPointF(list.x() + list.width(), separatorY));

    const double fy = separatorY + 8;
    painter.setPen(QPen(QColor(110, 110, 118), 1.2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(QPointF(list.x() + 7, fy), QPointF(list.x() + 13, fy));
    painter.drawLine(QPointF(list.x() + 10, fy - 3), QPointF(list.x() + 10, fy + 3));
    painter.drawLine(QPointF(list.x() + 23, fy), QPointF(list.x() + 29, fy));
}

// The green "+" badge that the system shows on an item dragged to copy.
void drawCopyBadge(QPainter& painter, const QPointF& centre)
{
    painter.save();
    painter.setBrush(switchGreen);
    painter.setPen(QPen(Qt::white, 1.5));
    painter.drawEllipse(squareAround(centre, 14));
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre - QPointF(3.5, 0), centre + QPointF(3.5, 0));
    painter.drawLine(centre - QPointF(0, 3.5), centre + QPointF(0, 3.5));
    painter.restore();
}

} // namespace

FullDiskAccessPicture::FullDiskAccessPicture(QWidget* parent)
    : QWidget(parent)
{
}

// Only stores the icon and schedules a repaint; the drawing itself happens in paintEvent().
void FullDiskAccessPicture::setAppIcon(const QIcon& icon)
{
    appIcon = icon;
    update();
}

// Centred, raised a little so the dragged icon below has room.
void FullDiskAccessPicture::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    drawBackground(painter);

    // In a widget of 340 by 520 the window's corner falls at x 32 and y 146.
    const QRectF window((width() - windowWidth) * 0.5, (height() - windowHeight) * 0.5 - 16, windowWidth,
                        windowHeight);
    const QRectF icon = drawSettingsWindow(painter, window);
    const double sidebarWidth = sidebarShare * windowWidth;
    // Drawn after the window's clip has ended, because this badge sticks out above the window's
    // top edge.
    drawStepBadge(painter, QPointF(window.x() + sidebarWidth + badgeOneOffset, window.y() + 4), 1);
    drawStepBadge(painter, QPointF(icon.x() - 2, icon.y() + 2), 2);
}

void FullDiskAccessPicture::drawBackground(QPainter& painter) const
{
    const double w = width();
    const double h = height();
    // Runs from corner to corner, so the colours follow the widget's size.
    QLinearGradient gradient(0, 0, w, h);
    gradient.setColorAt(0, QColor(13, 27, 62));
    gradient.setColorAt(1, QColor(36, 74, 154));
    painter.fillRect(rect(), gradient);

    // A soft light near the top right; the outer stop keeps the same colour at zero alpha, so it
    // fades without a visible edge.
    QRadialGradient glow(QPointF(0.75 * w, 0.1 * h), 0.7 * w);
    glow.setColorAt(0, QColor(130, 180, 255, 70));
    glow.setColorAt(1, QColor(130, 180, 255, 0));
    painter.fillRect(rect(), glow);
}

// Everything up to the restore is clipped to the window's rounded body; the icon, copy badge and
// pointer come after it. The returned rectangle is the one before rounding to whole pixels.
QRectF FullDiskAccessPicture::drawSettingsWindow(QPainter& painter, const QRectF& window) const
{
    painter.save();
    painter.setPen(Qt::NoPen);
    // Six faint layers, each a pixel larger on every side, add up to a shadow that is darkest near
    // the window. Being shifted 4 pixels down, it reaches 10 below the window but only 2 above.
    for (int i = 1; i <= 6; ++i) {
        const QRectF layer(window.x() - i, window.y() + 4 - i, window.width() + 2 * i, window.height() + 2 * i);
        fillRoundedRect(painter, layer, 10 + i, QColor(0, 0, 0, 14));
    }

    QPainterPath body;
    body.addRoundedRect(window, 10, 10);
    painter.fillPath(body, windowBody);
    // Without the clip, the sidebar's square corners would cover the rounded ones on the left.
    painter.setClipPath(body, Qt::ReplaceClip);

    const double sidebarWidth = sidebarShare * window.width();
    drawSidebar(painter, QRectF(window.x(), window.y(), sidebarWidth, window.height()));

    const double cx = window.x() + sidebarWidth;
    const double ax = cx + 12;
    const double ay = window.y() + 10;
    // Leaves 12 pixels on either side: 276 less about 91 and 24 is about 161.
    const double contentWidth = (window.x() + window.width()) - cx - 24;

    painter.setPen(roundPen(QColor(120, 120, 128), 1.5));
    const std::array<QPointF, 3> chevron = {{{ax + 4, ay + 1}, {ax, ay + 5}, {ax + 4, ay + 9}}};
    painter.drawPolyline(chevron.data(), int(chevron.size()));

    const QString title = u"Full Disk Access"_s;
    // Ends 2 pixels before badge 1's ring: 118 - 12 - 2, less the 24 pixels before the title
    // starts, gives 80.
    const double titleRoom = (cx + badgeOneOffset - badgeRadius - 2) - (ax + 12);
    painter.setFont(titleFont(font(), title, titleRoom));
    painter.setPen(QColor(40, 40, 46));
    painter.drawText(QRectF(ax + 12, ay - 1, contentWidth - 12, 12), Qt::AlignLeft | Qt::AlignVCenter, title);

    painter.setPen(Qt::NoPen);
    const QColor descriptionBar(196, 196, 204);
    fillRoundedRect(painter, QRectF(ax, ay + 20, 0.95 * contentWidth, 4), 2, descriptionBar);
    fillRoundedRect(painter, QRectF(ax, ay + 28, 0.7 * contentWidth, 4), 2, descriptionBar);

    // The list starts 52 pixels below the window's top and is 134 high, so 10 pixels stay free
    // beneath it.
    const QRectF list(ax, ay + 42, contentWidth, window.height() - 62);
    painter.setBrush(Qt::white);
    painter.setPen(QPen(QColor(220, 220, 226), 1));
    painter.drawRoundedRect(list, 6, 6);
    painter.setPen(Qt::NoPen);
    drawListRows(painter, list);
    drawListFooter(painter, list);
    // The dragged icon may reach over the window's edges, so the clip ends here.
    painter.restore();

    const QRectF icon(list.x() + 0.5 * list.width() - 12, list.y() + 50, 54, 54);
    // An empty icon paints nothing, yet the badge and pointer are still drawn around its place.
    appIcon.paint(&painter, icon.toRect(), Qt::AlignCenter, QIcon::Normal, QIcon::Off);
    drawCopyBadge(painter, QPointF(icon.x() + 50, icon.y() + 6));
    drawCursor(painter, QPointF(icon.x() + 33, icon.y() + 35));
    return icon;
}

void FullDiskAccessPicture::drawSidebar(QPainter& painter, const QRectF& sidebar) const
{
    painter.fillRect(sidebar, QColor(232, 232, 237));
    painter.setPen(QPen(QColor(214, 214, 220), 1));
    painter.drawLine(QPointF(sidebar.x() + sidebar.width(), sidebar.y()),
                     QPointF(sidebar.x() + sidebar.width(), sidebar.y() + sidebar.height()));
    // The rows below are plain fills, so the edge line's pen has to go first.
    painter.setPen(Qt::NoPen);

    const std::array<QColor, 3> windowButtons = {
        {QColor(255, 95, 87), QColor(254, 188, 46), QColor(40, 200, 64)}};
    for (int k = 0; k < int(windowButtons.size()); ++k)
        fillCircle(painter, QPointF(sidebar.x() + 11 + 10 * k, sidebar.y() + 11), 7, windowButtons[k]);

    fillRoundedRect(painter, QRectF(sidebar.x() + 8, sidebar.y() + 22, sidebar.width() - 16, 10), 3,
                    QColor(218, 218, 224));

    for (int k = 0; k < int(sidebarRows.size()); ++k) {
        // With a step of 18 and a height of 15, the eighth row ends 181 pixels down, inside the
        // 196 of the window.
        const QRectF row(sidebar.x() + 5, sidebar.y() + 40 + 18 * k, sidebar.width() - 10, 15);
        const bool selected = k == selectedSidebarRow;
        if (selected)
            fillRoundedRect(painter, row, 4, QColor(10, 132, 255));
        const double middle = row.y() + row.height() / 2;
        fillRoundedRect(painter, QRectF(row.x() + 5, middle - 4, 8, 8), 2, sidebarRows[k].icon);
        // Of the row's width, 18 pixels lie before the bar and 6 stay free after the longest
        // possible one.
        fillRoundedRect(painter,
                        QRectF(row.x() + 18, middle - 2, (row.width() - 24) * sidebarRows[k].widthFactor, 4), 2,
                        selected ? QColor(Qt::white) : QColor(170, 170, 178));
    }
}

void FullDiskAccessPicture::drawStepBadge(QPainter& painter, const QPointF& centre, int number) const
{
    painter.save();
    painter.setPen(QPen(Qt::white, 2));
    painter.setBrush(badgeRed);
    // The same square bounds the circle and centres the digit.
    const QRectF square = squareAround(centre, 22);
    painter.drawEllipse(square);
    painter.setFont(boldPixelFont(font(), 12));
    painter.setPen(Qt::white);
    painter.drawText(square, Qt::AlignCenter, QString::number(number));
    painter.restore();
}

void FullDiskAccessPicture::drawCursor(QPainter& painter, const QPointF& tip) const
{
    painter.save();
    // Points are relative to the tip at 0, 0, so translating by the tip puts the arrow's point
    // exactly there.
    QPolygonF arrow({{0, 0}, {0, 15}, {3.6, 11.6}, {6.2, 17.4}, {8.6, 16.4}, {6.1, 10.8}, {11, 10.8}});
    arrow.translate(tip);
    painter.setPen(roundPen(QColor(20, 20, 24), 1.1));
    painter.setBrush(Qt::white);
    painter.drawPolygon(arrow, Qt::OddEvenFill);
    painter.restore();
}
