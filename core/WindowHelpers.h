#pragma once

#include <functional>

class AppSettings;
class QKeySequence;
class QMainWindow;
class QScreen;
class QWidget;

/// Window placement and small widget helpers.
namespace WindowHelpers {

/// Stores the window's geometry and toolbar/dock state ("WindowGeometry",
/// "WindowState"). The keys are registered by restoreWindowPosition().
void saveWindowPosition(QMainWindow* window, AppSettings* settings);
/// Registers both keys, then restores what an earlier run stored. Returns
/// false, leaving the window as it is, when nothing usable was stored.
bool restoreWindowPosition(QMainWindow* window, AppSettings* settings);

/// Runs work once the shown window is on screen where the window manager put
/// it, so that a box opened then is centred on it (not on where the window
/// was asked to go); at once for a window that is exposed or not shown.
void runWhenExposed(QWidget* window, std::function<void()> work);

/// Moves the widget so its frame is centred in the available area of the
/// given screen, else the widget's own, else the primary one.
void centerWidgetOnScreen(QWidget* widget, QScreen* screen = nullptr);
void IncrementWidgetFontSize(QWidget* widget);
void DecrementWidgetFontSize(QWidget* widget, int delta = 1);
/// Adds an action with the shortcut to the widget that invokes its slot of
/// that name (a method name without signature, such as "close").
void keySequenceToSlot(QWidget* widget, const QKeySequence& sequence, const char* slotName);
/// The widget keeps its place in the layout while hidden.
void setWidgetRetainSizePolicy(QWidget* widget);

namespace Darwin {
/// Asks for the platform's small control size where it has one.
void setWidgetSmallFont(QWidget* widget);
} // namespace Darwin

} // namespace WindowHelpers
