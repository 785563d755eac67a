#pragma once

class QWidget;

/// Mix-in that gives the widget's window a title bar with only a close
/// button: no minimise, maximise or help buttons.
class FlagsAdjusted
{
public:
    explicit FlagsAdjusted(QWidget* widget);

    static void activateForWidget(QWidget* widget);
};
