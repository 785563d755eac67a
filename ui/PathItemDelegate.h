#pragma once

#include <QStyledItemDelegate>

class QFontMetrics;

/// Paints the "Path" column with the middle of a long path elided, so that
/// the last folder name stays readable, and never asks for width.
class PathItemDelegate : public QStyledItemDelegate
{
public:
    explicit PathItemDelegate(QObject* parent = nullptr);
    ~PathItemDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;
    /// The base size with width 0: long paths must not widen the column.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    /// The path shortened to width: unchanged when it fits; else its first
    /// folder, "/…", and as many whole folders from its end as fit; the whole
    /// path elided in the middle when not even the last folder fits or the
    /// path has no inner "/".
    static QString compactPath(const QString& path, const QFontMetrics& metrics, int width);
};
