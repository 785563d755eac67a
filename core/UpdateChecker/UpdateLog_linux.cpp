/*
 * Writes a message to the system log, which a static initializer opens once, on the first call.
 */
#include "core/UpdateChecker/UpdateLog.h"

#include <syslog.h>

namespace UpdateLog {

void toSystemLog(int priority, const QString& text)
{
    static const bool opened = [] {
        ::openlog("trimbo", LOG_PID, LOG_USER);
        return true;
    }();
    Q_UNUSED(opened);
    ::syslog(priority, "%s", text.toUtf8().constData());
}

} // namespace UpdateLog
