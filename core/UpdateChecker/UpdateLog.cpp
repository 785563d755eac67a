/*
 * Passes update diagnostics to an spdlog logger that may be null.
 */
#include "core/UpdateChecker/UpdateLog.h"

#include <QtGlobal>

#include <spdlog/logger.h>

namespace UpdateLog {

void write(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
           const std::string& text, const std::source_location& where)
{
    // Without a logger the text itself is lost: the warning carries only the caller's file and
    // line, from the header's default argument.
    if (logger)
        logger->log(level, text);
    else
        qWarning("WARN: %s:%d - spdlog not set yet", where.file_name(), static_cast<int>(where.line()));
}

void writeIfSet(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
                const std::string& text)
{
    if (logger)
        logger->log(level, text);
}

} // namespace UpdateLog
