#pragma once

#include <QLabel>
#include <QPoint>
#include <QString>

class QIcon;

/// The application's icon as a label that the user drags out of the window:
/// the drag carries the application's folder as a file URL.
class DraggableAppIcon : public QLabel
{
public:
    explicit DraggableAppIcon(QWidget* parent = nullptr);

    /// The folder a drag carries and the icon shown; an empty path drags nothing.
    void setApp(const QString& path, const QIcon& icon);

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    QString appPath;
    QPoint pressPosition;
};
