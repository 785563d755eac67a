#pragma once

class QWidget;

/// Mix-in that closes the widget on Ctrl+W while its window is active.
class CmdWClosable
{
public:
    explicit CmdWClosable(QWidget* widget);

    /// Adds a Ctrl+W action, parented to the widget, that calls its close().
    static void activateForWidget(QWidget* widget);
};
