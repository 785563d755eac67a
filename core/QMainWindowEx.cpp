#include "core/QMainWindowEx.h"

#include <QCloseEvent>
#include <QCoreApplication>

#include <mutex>

namespace {

// Process-wide: the final save runs once, and the window is closed for real
// once, however many ways of quitting arrive.
std::once_flag closeQuitOnce;
std::once_flag closeRealOnce;

} // namespace

QMainWindowEx::QMainWindowEx(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags), WinDarkMode(this), CmdWClosable(this)
{
    // A quit from outside the window (session end, a signal handler's quit)
    // still goes through closeEvent and so through closeQuit().
    connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, this,
            &QMainWindowEx::closeReal);
}

QMainWindowEx::~QMainWindowEx() = default;

bool QMainWindowEx::closeOnlyHides() const
{
    return false;
}

void QMainWindowEx::closeQuit()
{
}

void QMainWindowEx::hideWindow()
{
    QWidget::hide();
}

void QMainWindowEx::closeReal()
{
    std::call_once(closeRealOnce, [this] {
        closingForReal = true;
        close();
    });
}

void QMainWindowEx::closeDoQuit()
{
    closeReal();
    QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit,
                              Qt::QueuedConnection);
}

void QMainWindowEx::closeEvent(QCloseEvent* event)
{
    if (closeOnlyHides() && !closingForReal) {
        hideWindow();
        event->ignore();
        return;
    }
    std::call_once(closeQuitOnce, [this] { closeQuit(); });
    event->accept();
}
