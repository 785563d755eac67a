#pragma once

#include <QString>

/// The weekly background run (trimbo --scheduled) as the system's scheduler
/// keeps it for the current user: systemd user units on Linux. Every call
/// asks the scheduler anew, so the state is the system's, not a copy.
class BackgroundSchedule
{
public:
    BackgroundSchedule() = delete;

    enum class State { Unavailable, Disabled, Enabled };

    static State getState();
    /// Turns the weekly run on or off for this user; false with the reason in error.
    static bool setEnabled(bool enabled, QString& error);
    /// Why there is no schedule here, for the window to say.
    static QString getUnavailableReason();
};
