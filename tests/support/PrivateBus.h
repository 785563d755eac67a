#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

/// A session bus of the test's own (a dbus-daemon without service
/// activation, so a call that finds no stand-in starts nothing real). Start
/// it before the application object, so that Qt's session bus is this one.
struct PrivateBus
{
    QTemporaryDir dir;
    QProcess daemon;
    QString address;

    /// Starts the daemon and points DBUS_SESSION_BUS_ADDRESS at it.
    bool start();
    ~PrivateBus();
};
