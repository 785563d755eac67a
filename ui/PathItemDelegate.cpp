/*
 * Draws a path in a tree cell so that its last folder name survives shortening. paint takes the
 * cell's text and font from the base class, measures the room the style leaves for text and passes
 * both to compactPath.
 */
#include "ui/PathItemDelegate.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QStyle>

using namespace Qt::StringLiterals;

PathItemDelegate::PathItemDelegate(QObject* parent)
    : QStyledItemDelegate(parent)
{
}

PathItemDelegate::~PathItemDelegate() = default;

void PathItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                             const QModelIndex& index) const
{
    auto styled = option;
    initStyleOption(&styled, index);
    if (styled.text.isEmpty()) {
        // Without text there is nothing to shorten, so the base class draws the cell.
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const auto* const widget = styled.widget;
    auto* const style = widget ? widget->style() : QApplication::style();
    const auto textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &styled, widget);
    // A few pixels of slack keep the style from eliding the already shortened text again.
    styled.text = compactPath(styled.text, QFontMetrics(styled.font),
                              textRect.right() - textRect.left() - 5);
    // Drawn by the style directly, as the base paint would read the full text from the model
    // again.
    style->drawControl(QStyle::CE_ItemViewItem, &styled, painter, widget);
}

QSize PathItemDelegate::sizeHint(const QStyleOptionViewItem& option,
                                 const QModelIndex& index) const
{
    auto size = QStyledItemDelegate::sizeHint(option, index);
    size.setWidth(0);
    return size;
}

QString PathItemDelegate::compactPath(const QString& path, const QFontMetrics& metrics,
                                      int width)
{
    if (width <= 0 || metrics.horizontalAdvance(path) <= width)
        return path;
    const auto slash = path.lastIndexOf(u'/');
    // No slash, or one at the very end, leaves no last name to keep.
    if (slash < 0 || slash == path.size() - 1)
        return metrics.elidedText(path, Qt::ElideMiddle, width);
    const auto tail = path.mid(slash);
    // With width 100 and a tail 60 wide, the part before it gets 40.
    const auto available = width - metrics.horizontalAdvance(tail);
    if (available <= 0)
        return metrics.elidedText(path, Qt::ElideMiddle, width);
    return metrics.elidedText(path.left(slash), Qt::ElideRight, available) + tail;
}
