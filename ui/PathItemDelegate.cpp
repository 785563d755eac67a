/*
 * Draws a cell's path shortened by whole folders where possible. paint() lets the style lay out
 * the item, gives the width left for text to compactPath(), and has the style draw the item with
 * the result. sizeHint() reports no width, so the column's size must come from the view. Nothing
 * is kept between calls: the text is shortened anew for the width at each paint.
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
        QStyledItemDelegate::paint(painter, option, index);
        return;
    }
    const auto* const widget = styled.widget;
    auto* const style = widget ? widget->style() : QApplication::style();
    // Right minus left is one less than a QRect's width: a text area 206 pixels wide leaves 200
    // for the path.
    const auto textRect = style->subElementRect(QStyle::SE_ItemViewItemText, &styled, widget);
    // A few pixels of slack keep the style from eliding the already shortened text again.
    styled.text = compactPath(styled.text, QFontMetrics(styled.font),
                              textRect.right() - textRect.left() - 5);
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
    // The first folder ("~", "/home") says where the path starts, the last ones
    // which program and profile it is ("org.mozilla.firefox/.../x1y2.default"):
    // the ellipsis takes whole folders from the middle.
    const auto headEnd = path.indexOf(u'/', 1);
    const auto lastSlash = path.lastIndexOf(u'/');
    const auto middle = [&] { return metrics.elidedText(path, Qt::ElideMiddle, width); };
    // "~/x" has no folder between first and last to drop, and a trailing "/" would leave no last
    // folder to show.
    if (headEnd < 0 || lastSlash <= headEnd || lastSlash == path.size() - 1)
        return middle();
    const QString head = path.left(headEnd) + u"/\u2026"_s;
    const auto fits = [&](qsizetype start) {
        return metrics.horizontalAdvance(head + path.mid(start)) <= width;
    };
    if (!fits(lastSlash))
        return middle();
    // Moves left one folder at a time while the result fits. Stopping before headEnd leaves the
    // ellipsis at least one folder to stand for: "/home/u/.config/app" can become
    // "/home/…/.config/app", not "/home/…/u/.config/app".
    auto start = lastSlash;
    for (auto previous = path.lastIndexOf(u'/', start - 1); previous > headEnd && fits(previous);
         previous = path.lastIndexOf(u'/', previous - 1))
        start = previous;
    return head + path.mid(start);
}
