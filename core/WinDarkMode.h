#pragma once

class QWidget;

/// Mix-in that follows the system's dark appearance. Qt's Linux platform
/// themes already do so, so activation has nothing to add here.
class WinDarkMode
{
public:
    explicit WinDarkMode(QWidget* widget);

    static void activateForWidget(QWidget* widget);
};
