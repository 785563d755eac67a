/*
 * Places windows, stores their layout and adjusts small widget properties. A null window or widget
 * is ignored, except by runWhenExposed(), which then runs its work at once. Saving and restoring
 * share two settings keys and a state version, so a change to either must be made on both sides.
 */
#include "core/WindowHelpers.h"

#include "core/AppSettings.h"

#include <QAction>
#include <QGuiApplication>
#include <QKeySequence>
#include <QMainWindow>
#include <QScreen>
#include <QTimer>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

/// Waits for the first expose of a window, then runs its work once from the
/// event loop (after the expose has been handled) and goes.
class ExposeWaiter : public QObject
{
public:
    ExposeWaiter(QWindow* window, QWidget* context, std::function<void()> work)
        : QObject(window), context(context), work(std::move(work))
    {
        window->installEventFilter(this);
    }

    // The expose itself is passed on, and the work waits for a zero timer. That timer is bound to
    // the widget, so nothing runs if the widget is destroyed first.
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Expose && static_cast<QWindow*>(watched)->isExposed() && work) {
            QTimer::singleShot(0, context, std::move(work));
            // deleteLater() leaves the filter in place until the event loop gets to it, so the
            // emptied work keeps a second expose from scheduling it again.
            work = nullptr;
            deleteLater();
        }
        return false;
    }

private:
    QWidget* context;
    std::function<void()> work;
};

const QString geometryKey = u"WindowGeometry"_s;
const QString stateKey = u"WindowState"_s;

// The result stays at 1 or above, since Qt takes no point size of 0 or less: 3 with a delta of -5
// gives 1.
void changeFontSize(QWidget* widget, int delta)
{
    if (widget == nullptr)
        return;
    QFont font = widget->font();
    font.setPointSize(qMax(1, font.pointSize() + delta));
    widget->setFont(font);
}

} // namespace

namespace WindowHelpers {

void runWhenExposed(QWidget* window, std::function<void()> work)
{
    QWindow* const handle = window != nullptr ? window->windowHandle() : nullptr;
    // A hidden window may never get an expose, so waiting for one could lose the work.
    if (handle == nullptr || !window->isVisible() || handle->isExposed()) {
        work();
        return;
    }
    new ExposeWaiter(handle, window, std::move(work));
}

void saveWindowPosition(QMainWindow* window, AppSettings* settings)
{
    if (window == nullptr || settings == nullptr)
        return;
    settings->setByteArray(geometryKey, window->saveGeometry());
    // restoreState() accepts a state only under the version it was saved with, here 0.
    settings->setByteArray(stateKey, window->saveState(0));
}

bool restoreWindowPosition(QMainWindow* window, AppSettings* settings)
{
    if (window == nullptr || settings == nullptr)
        return false;
    settings->registerValueByteArray(geometryKey, {});
    settings->registerValueByteArray(stateKey, {});
    // The state belongs to the geometry it was saved with: without a usable
    // geometry it is not applied either.
    if (!window->restoreGeometry(settings->getByteArray(geometryKey)))
        return false;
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
    QRect frame = widget->frameGeometry();
    // move() places the frame's corner, not the content's, hence the frame rectangle: an 800x600
    // frame in an area of 1920x1040 at 0,0 goes to 560,220.
    frame.moveCenter(screen->availableGeometry().center());
    widget->move(frame.topLeft());
}

void IncrementWidgetFontSize(QWidget* widget)
{
    changeFontSize(widget, 1);
}

void DecrementWidgetFontSize(QWidget* widget, int delta)
{
    changeFontSize(widget, -delta);
}

void keySequenceToSlot(QWidget* widget, const QKeySequence& sequence, const char* slotName)
{
    if (widget == nullptr || slotName == nullptr)
        return;
    auto* const action = new QAction(widget);
    action->setShortcut(sequence);
    widget->addAction(action);
    // The copy lets the caller's string go away before the shortcut is used.
    const QByteArray name(slotName);
    QObject::connect(action, &QAction::triggered, widget,
                     [widget, name] { QMetaObject::invokeMethod(widget, name.constData()); });
}

void setWidgetRetainSizePolicy(QWidget* widget)
{
    if (widget == nullptr)
        return;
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
