#pragma once

#include <QIcon>
#include <QWidget>

class QPainter;
class QPointF;
class QRectF;

/// A drawing of the system settings window's Full Disk Access list, with the
/// application's icon being dragged into it and the two steps marked by
/// numbered badges. Fixed light colours; nothing in it reacts to input.
class FullDiskAccessPicture : public QWidget
{
public:
    explicit FullDiskAccessPicture(QWidget* parent = nullptr);

    /// The icon drawn as the dragged item; an empty icon leaves its place empty.
    void setAppIcon(const QIcon& icon);

    void drawBackground(QPainter& painter) const;
    /// Draws the window into `window` and returns the rectangle of the dragged icon.
    QRectF drawSettingsWindow(QPainter& painter, const QRectF& window) const;
    void drawSidebar(QPainter& painter, const QRectF& sidebar) const;
    void drawStepBadge(QPainter& painter, const QPointF& centre, int number) const;
    /// The mouse pointer with its tip at `tip`.
    void drawCursor(QPainter& painter, const QPointF& tip) const;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QIcon appIcon;
};
