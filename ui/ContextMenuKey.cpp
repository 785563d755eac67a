#include "ui/ContextMenuKey.h"

#include <QAbstractScrollArea>
#include <QAction>
#include <QContextMenuEvent>
#include <QCoreApplication>
#include <QKeySequence>

namespace ContextMenuKey {

void install(QAbstractScrollArea* view, std::function<QPoint()> position)
{
    auto* const action = new QAction(view);
    action->setShortcut(QKeySequence(Qt::SHIFT | Qt::Key_F10));
    action->setShortcutContext(Qt::WidgetWithChildrenShortcut);
    view->addAction(action);
    QObject::connect(action, &QAction::triggered, view, [view, position = std::move(position)] {
        const QPoint pos = position();
        QContextMenuEvent event(QContextMenuEvent::Keyboard, pos, view->viewport()->mapToGlobal(pos));
        QCoreApplication::sendEvent(view->viewport(), &event);
    });
}

} // namespace ContextMenuKey
