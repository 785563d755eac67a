#pragma once

class QAbstractItemView;

/// Shift+F10, the desktop's other key for a context menu (besides the Menu
/// key, which Qt handles itself), for an item view.
namespace ContextMenuKey {

/// Opens the view's context menu on Shift+F10 while it has the focus, on the
/// current item (brought into view first), else at the viewport's corner, as
/// the Menu key would.
void install(QAbstractItemView* view);

} // namespace ContextMenuKey
