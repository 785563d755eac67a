#include "core/CmdWClosable.h"

#include <QAction>
#include <QKeySequence>
#include <QWidget>

using namespace Qt::StringLiterals;

CmdWClosable::CmdWClosable(QWidget* widget)
{
    activateForWidget(widget);
}

void CmdWClosable::activateForWidget(QWidget* widget)
{
    if (widget == nullptr)
        return;
    auto* const action = new QAction(widget);
    action->setShortcut(QKeySequence(u"Ctrl+W"_s));
    // The action must belong to the widget for its shortcut to be live.
    widget->addAction(action);
    QObject::connect(action, &QAction::triggered, widget, &QWidget::close);
}
