#include "core/FlagsAdjusted.h"

#include <QWidget>

FlagsAdjusted::FlagsAdjusted(QWidget* widget)
{
    activateForWidget(widget);
}

void FlagsAdjusted::activateForWidget(QWidget* widget)
{
    if (widget == nullptr)
        return;
    // CustomizeWindowHint turns off the buttons that are not asked for.
    widget->setWindowFlags(widget->windowFlags() | Qt::WindowTitleHint
                           | Qt::WindowCloseButtonHint | Qt::CustomizeWindowHint);
}
