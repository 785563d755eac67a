#pragma once

#include <QString>

#include <spdlog/common.h>

#include <memory>
#include <source_location>
#include <string>

namespace spdlog {
class logger;
}

/// Diagnostics of the update subsystem: to its optional spdlog logger.
namespace UpdateLog {

/// Logs the text; without a logger a Qt warning of the category
/// "trimbo.update" (off by default) names where it was made instead.
void write(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
           const std::string& text, const std::source_location& where = std::source_location::current());

/// Logs the text; without a logger it is dropped.
void writeIfSet(const std::shared_ptr<spdlog::logger>& logger, spdlog::level::level_enum level,
                const std::string& text);

/// Writes the line to the system log (the journal) with the ident "trimbo":
/// the installer's diagnostics, made while no window may be left to show them.
void toSystemLog(int priority, const QString& text);

} // namespace UpdateLog
