#pragma once

#include <QString>

/// A message in the desktop's notification area, for when the user is
/// looking elsewhere. Without a notification service nothing happens.
class DesktopNotification
{
public:
    DesktopNotification() = delete;

    /// Shows the notification without waiting for the desktop's answer.
    static void show(const QString& summary, const QString& body);
};
