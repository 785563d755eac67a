#include "ui/ContextMenuKey.h"

#include <QAbstractItemView>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeySequence>

namespace ContextMenuKey {

void install(QAbstractItemView* view)
{
    auto* const action = new QAction(view);
    action->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view->addAction(action);
    QObject::connect(action, &QAction::triggered, view, [view] {
        QPoint pos(0, 0);
        const QModelIndex current = view->currentIndex();
        if (current.isValid()) {
            // Also lays the rows out, which a view shown a moment ago may not have done yet.
            view->scrollTo(current);
            pos = view->visualRect(current).center();
        }
        QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, view->viewport()->mapToGlobal(pos));
        QCoreApplication::sendEvent(view->viewport(), &event);
    });
}

} // namespace ContextMenuKey
