#include "core/QApplicationEx.h"

#include <QByteArray>
#include <QWidget>

// TRIMBO_BUILD_NUMBER comes from a CMake cache variable; read it as text so a
// value that is no 32-bit unsigned number gives 0 instead of a wrong number.
#define TRIMBO_STRINGIFY_VALUE(x) #x
#define TRIMBO_STRINGIFY(x) TRIMBO_STRINGIFY_VALUE(x)

void QApplicationEx::activateAppTopmost(QWidget* widget)
{
    QWidget* const window = widget ? widget->window() : QApplication::activeWindow();
    if (!window)
        return;
    if (window->isMinimized())
        window->showNormal();
    window->raise();
    window->activateWindow();
}

quint32 QApplicationEx::applicationVersionBuild()
{
    bool ok = false;
    const quint32 build = QByteArray(TRIMBO_STRINGIFY(TRIMBO_BUILD_NUMBER)).toUInt(&ok);
    return ok ? build : 0;
}

void QApplicationEx::doOSInit()
{
}

void QApplicationEx::doOSQuit()
{
}
