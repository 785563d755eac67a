/*
 * Small helpers for Qt widgets: they keep a main window's layout in AppSettings, centre widgets,
 * step font sizes and bind shortcuts to slots. Null widgets are ignored.
 */
#include "core/WindowHelpers.h"

#include "core/AppSettings.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QScreen>

using namespace Qt::StringLiterals;

namespace {

const QString geometryKey = u"WindowGeometry"_s;
const QString stateKey = u"WindowState"_s;

void changeFontSize(QWidget* widget, int delta)
{
    if (widget == nullptr)
        return;
    QFont font = widget->font();
    // The floor of 1 is needed because Qt rejects point sizes of zero or less: size 3 with delta
    // -5 becomes 1.
    font.setPointSize(qMax(1, font.pointSize() + delta));
    widget->setFont(font);
}

} // namespace

namespace WindowHelpers {

void saveWindowPosition(QMainWindow* window, AppSettings* settings)
{
    if (window == nullptr || settings == nullptr)
        return;
    settings->setByteArray(geometryKey, window->saveGeometry());
    settings->setByteArray(stateKey, window->saveState(0));
}

bool restoreWindowPosition(QMainWindow* window, AppSettings* settings)
{
    if (window == nullptr || settings == nullptr)
        return false;
    // The empty defaults cover a first start: restoreGeometry() refuses empty data, so the
    // function returns false.
    settings->registerValueByteArray(geometryKey, {});
    settings->registerValueByteArray(stateKey, {});
    // The state belongs to the geometry it was saved with: without a usable
    // geometry it is not applied either.
    if (!window->restoreGeometry(settings->getByteArray(geometryKey)))
        return false;
    // The version 0 must equal the one given to saveState(), or Qt refuses the state.
    return window->restoreState(settings->getByteArray(stateKey), 0);
}

void centerWidgetOnScreen(QWidget* widget, QScreen* screen)
{
    if (widget == nullptr)
        return;
    if (screen == nullptr)
        screen = widget->screen();
    if (screen == nullptr)
        screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    // The frame includes the title bar, and move() places the frame's corner. An 800x600 frame on
    // a 1920x1080 area at the origin lands at 560,240.
    QRect frame = widget->frameGeometry();
    frame.moveCenter(screen->availableGeometry().center());
    widget->move(frame.topLeft());
}

void IncrementWidgetFontSize(QWidget* widget)
{
    changeFontSize(widget, 1);
}

void DecrementWidgetFontSize(QWidget* widget, int delta)
{
    // The delta is the amount to take off: 2 turns size 10 into 8.
    changeFontSize(widget, -delta);
}

void keySequenceToSlot(QWidget* widget, const QKeySequence& sequence, const char* slotName)
{
    if (widget == nullptr || slotName == nullptr)
        return;
    auto* const action = new QAction(widget);
    action->setShortcut(sequence);
    widget->addAction(action);
    // slotName is a bare method name without SLOT(). The lambda keeps its own copy, so the
    // caller's string need not outlive this call; the widget owns the action.
    const QByteArray name(slotName);
    QObject::connect(action, &QAction::triggered, widget,
                     [widget, name] { QMetaObject::invokeMethod(widget, name.constData()); });
}

void setWidgetRetainSizePolicy(QWidget* widget)
{
    if (widget == nullptr)
        return;
    // Keeps the widget's space in its layout while hidden, so that neighbours do not shift.
    QSizePolicy policy = widget->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    widget->setSizePolicy(policy);
}

namespace Darwin {

void setWidgetSmallFont(QWidget* widget)
{
    if (widget != nullptr)
        widget->setAttribute(Qt::WA_MacSmallSize);
}

} // namespace Darwin

} // namespace WindowHelpers
