/*
 * Takes the well-known notification name on a given bus and writes down each Notify call instead
 * of showing it. The connection has a name of its own, which the destructor uses to find it again,
 * so only one such object can be in use at a time.
 */
#include "NotificationsStandIn.h"

#include <QDBusConnection>

using namespace Qt::StringLiterals;

namespace {

const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
const QString connectionName = u"notifications-standin"_s;

} // namespace

bool NotificationsStandIn::registerOn(const QString& address)
{
    auto bus = QDBusConnection::connectToBus(address, connectionName);
    // The object comes first, so a caller that sees the service name finds something behind it.
    registered = bus.registerObject(path, this, QDBusConnection::ExportAllSlots) && bus.registerService(service);
    return registered;
}

NotificationsStandIn::~NotificationsStandIn()
{
    if (!registered)
        return;
    auto bus = QDBusConnection(connectionName);
    bus.unregisterService(service);
    bus.unregisterObject(path);
    QDBusConnection::disconnectFromBus(connectionName);
}

uint NotificationsStandIn::Notify(const QString& appName, uint /*replacesId*/, const QString& /*appIcon*/,
                                  const QString& summary, const QString& body, const QStringList& /*actions*/,
                                  const QVariantMap& hints, int /*timeout*/)
{
    received.append(u"%1|%2|%3|%4"_s.arg(appName, summary, body, hints.value(u"desktop-entry"_s).toString()));
    // The count serves as the id: the first notification gets 1, and 0 is never returned.
    return uint(received.size());
}
