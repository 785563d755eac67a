/*
 * Draws the application icon from SVG resources, once for each entry in the sizes table, and
 * gathers the drawings into one QIcon.
 */
#include "ui/AppIcon.h"

#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

using namespace Qt::StringLiterals;

namespace AppIcon {

QImage render(int size)
{
    QSvgRenderer renderer(size <= largestSmallSize ? u":/com.quellix.Trimbo-small.svg"_s
                                                   : u":/com.quellix.Trimbo.svg"_s);
    if (!renderer.isValid())
        return {};
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    renderer.render(&painter);
    return image;
}

QIcon create()
{
    QIcon icon;
    for (const int size : sizes) {
        const QImage image = render(size);
        // One size that cannot be drawn gives up the whole icon: callers get all sizes or a null
        // QIcon.
        if (image.isNull())
            return {};
        icon.addPixmap(QPixmap::fromImage(image));
    }
    return icon;
}

} // namespace AppIcon
