#include "ui/DesktopNotification.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QStringList>
#include <QVariantMap>

using namespace Qt::StringLiterals;

namespace {

// The freedesktop notification interface, which every Linux desktop offers.
const QString service = u"org.freedesktop.Notifications"_s;
const QString path = u"/org/freedesktop/Notifications"_s;
constexpr int defaultTimeout = -1; // as the desktop's own setting says

} // namespace

void DesktopNotification::show(const QString& summary, const QString& body)
{
    auto bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto message = QDBusMessage::createMethodCall(service, path, service, u"Notify"_s);
    // The desktop entry names the sender and gives the notification its icon.
    const QVariantMap hints{{u"desktop-entry"_s, u"com.quellix.Trimbo"_s}};
    message << QCoreApplication::applicationName() << 0u << u"com.quellix.Trimbo"_s << summary << body
            << QStringList() << hints << defaultTimeout;
    // No answer is awaited: a missing service only makes the call fail.
    bus.asyncCall(message);
}
