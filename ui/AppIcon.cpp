/*
 * Renders an SVG resource into one icon holding seven pixmap sizes, or returns an empty icon when
 * the resource does not load.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace AppIcon {

QIcon create()
{
    QSvgRenderer renderer(u":/com.quellix.Trimbo.svg"_s);
    QIcon icon;
    if (!renderer.isValid())
        return icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        renderer.render(&painter);
        // Painting must end before the pixmap is copied into the icon.
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

} // namespace AppIcon
