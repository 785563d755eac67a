#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

/// Plays the desktop's notification service (org.freedesktop.Notifications)
/// on a private bus; keeps "app|summary|body|desktop entry" per notification.
class NotificationsStandIn : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    QStringList received;

    /// Registers the service on the bus at address; false on failure.
    bool registerOn(const QString& address);
    ~NotificationsStandIn() override;

public Q_SLOTS:
    uint Notify(const QString& appName, uint replacesId, const QString& appIcon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout);

private:
    bool registered = false;
};
