/*
 * Turns a label into a drag source: a left press records where it began, and a later move past the
 * platform's threshold starts a drag with the path given to setApp().
 */
#include "ui/DraggableAppIcon.h"

#include <QApplication>
#include <QDrag>
#include <QIcon>
#include <QMimeData>
#include <QMouseEvent>
#include <QUrl>

namespace {

constexpr int iconSize = 96;

} // namespace

DraggableAppIcon::DraggableAppIcon(QWidget* parent)
    : QLabel(parent)
{
    setFixedSize(iconSize, iconSize);
    setCursor(Qt::OpenHandCursor);
}

void DraggableAppIcon::setApp(const QString& path, const QIcon& icon)
{
    appPath = path;
    // Rendered for the screen's pixel ratio at the time of this call.
    setPixmap(icon.pixmap(QSize(iconSize, iconSize), devicePixelRatioF(), QIcon::Normal, QIcon::Off));
}

void DraggableAppIcon::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        pressPosition = event->position().toPoint();
    QLabel::mousePressEvent(event);
}

// A short wobble of a click is not a drag: the platform's distance decides.
void DraggableAppIcon::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton) || appPath.isEmpty())
        return;
    // With a distance of 10, a move of 6 across and 4 down is enough to start.
    if ((event->position().toPoint() - pressPosition).manhattanLength() < QApplication::startDragDistance())
        return;

    auto* const data = new QMimeData;
    data->setUrls({QUrl::fromLocalFile(appPath)});
    auto* const drag = new QDrag(this);
    drag->setMimeData(data);
    drag->setPixmap(pixmap());
    drag->setHotSpot(QPoint(iconSize / 2, iconSize / 2));
    // Blocks until the drop or cancel; copying is the action proposed by default.
    drag->exec(Qt::CopyAction | Qt::MoveAction | Qt::LinkAction, Qt::CopyAction);
}
