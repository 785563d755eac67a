#pragma once

#include "core/CmdWClosable.h"
#include "core/FlagsAdjusted.h"
#include "core/WinDarkMode.h"

#include <QDialog>

/// The dialog base: a title bar with only a close button, and Ctrl+W closes.
class QDialogEx : public QDialog, public WinDarkMode, public CmdWClosable, public FlagsAdjusted
{
public:
    explicit QDialogEx(QWidget* parent = nullptr, Qt::WindowFlags flags = {});

    /// Gives any widget the behaviour of this dialog (all three mix-ins).
    static void activateForWidget(QWidget* widget);
};
