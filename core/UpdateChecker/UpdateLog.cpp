/*
 * Hands update messages to an spdlog logger that may be absent, and settles what happens in that
 * case.
 */
#include "core/UpdateChecker/UpdateLog.h"

#include <QLoggingCategory>

#include <spdlog/logger.h>

#include <cstring>

namespace {

// Off unless asked for (QT_LOGGING_RULES="trimbo.update.warning=true"): the
// window prints nothing on its terminal in normal use.
Q_LOGGING_CATEGORY(updateFallbackLog, "trimbo.update", QtCriticalMsg)

const char* baseName(const char* path)
{
    // Gives "b.cpp" for "a/b.cpp"; the result points into the caller's string, so it lives no
    // longer than that.
    const char* const slash = std::strrchr(path, '/');
    return slash != nullptr ? slash + 1 : path;
}

} // namespace

namespace UpdateLog {

void write(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
           const std::string& text, const std::source_location& where)
{
    // The fallback names just the file and line of the caller; the text itself is not printed.
    if (logger)
        logger->log(level, text);
    else
        qCWarning(updateFallbackLog, "WARN: %s:%d - spdlog not set yet", baseName(where.file_name()),
                  static_cast<int>(where.line()));
}

void writeIfSet(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
                const std::string& text)
{
    if (logger)
        logger->log(level, text);
}

} // namespace UpdateLog
