#pragma once

#include <QPoint>

#include <functional>

class QAbstractScrollArea;

/// Shift+F10, the desktop's other key for a context menu (besides the Menu
/// key, which Qt handles itself), for an item view.
namespace ContextMenuKey {

/// Opens the view's context menu on Shift+F10 while it has the focus, at the
/// point (viewport coordinates) that position gives, as the Menu key would.
void install(QAbstractScrollArea* view, std::function<QPoint()> position);

} // namespace ContextMenuKey
