/*
 * Applies the three window mix-ins, to the dialog itself on construction or to another widget
 * through activateForWidget().
 */
#include "core/QDialogEx.h"

QDialogEx::QDialogEx(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), WinDarkMode(this), CmdWClosable(this), FlagsAdjusted(this)
{
}

void QDialogEx::activateForWidget(QWidget* widget)
{
    WinDarkMode::activateForWidget(widget);
    CmdWClosable::activateForWidget(widget);
    FlagsAdjusted::activateForWidget(widget);
}
