/*
 * Changes nothing: the constructor merely forwards to an empty activation.
 */
#include "core/WinDarkMode.h"

WinDarkMode::WinDarkMode(QWidget* widget)
{
    activateForWidget(widget);
}

void WinDarkMode::activateForWidget(QWidget* /*widget*/)
{
}
