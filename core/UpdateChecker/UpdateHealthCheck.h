#pragma once

#include <QString>

#include <sys/types.h>

/// Tries a new version before it replaces the installed one, and watches it
/// once it has been started in its place.
namespace UpdateHealthCheck {

/// Longest wait for "bin/trimbo --help".
constexpr int helpTimeoutMs = 10000;
/// A relaunched copy that ends with a non-zero status within this time did not start.
constexpr int startWatchMs = 5000;

/// The bundle's bin/trimbo is a regular executable file, and "bin/trimbo
/// --help", run without a display, exits 0 with "Trimbo <version>" as its
/// first line. With asUser set (root only), it runs as that user and group.
/// False with a sentence in error otherwise.
bool checkNewVersionStarts(const QString& bundle, const QString& version, QString& error,
                           const uid_t* asUser = nullptr, gid_t asGroup = 0);

/// Starts the executable with no arguments, detached from this process once
/// it has run for startWatchMs; false with the reason when it could not be
/// started or ended with a non-zero status before then.
bool launchAndWatch(const QString& executable, QString& error);

} // namespace UpdateHealthCheck
