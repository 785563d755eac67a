/*
 * Writes a bus configuration into a temporary folder, runs dbus-daemon with it and takes the
 * address from the daemon's output. The destructor ends the daemon before the members, and with
 * them the folder, go away.
 */
#include "PrivateBus.h"

#include <QFile>

using namespace Qt::StringLiterals;

namespace {

const QByteArray busConfig =
    "<busconfig>\n"
    "  <type>session</type>\n"
    "  <listen>unix:tmpdir=/tmp</listen>\n"
    "  <auth>EXTERNAL</auth>\n"
    "  <policy context=\"default\">\n"
    "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
    "    <allow eavesdrop=\"true\"/>\n"
    "    <allow own=\"*\"/>\n"
    "  </policy>\n"
    "</busconfig>\n";

} // namespace

bool PrivateBus::start()
{
    QFile config(dir.filePath(u"session.conf"_s));
    if (!dir.isValid() || !config.open(QIODevice::WriteOnly) || config.write(busConfig) < 0)
        return false;
    // Flushes the text to disk before the daemon reads it.
    config.close();
    daemon.start(u"dbus-daemon"_s, {u"--config-file=%1"_s.arg(config.fileName()), u"--nofork"_s,
                                    u"--nopidfile"_s, u"--print-address"_s});
    // The address line doubles as the sign that the bus is listening; each wait lasts up to 30
    // seconds.
    if (!daemon.waitForStarted(30000) || !daemon.waitForReadyRead(30000))
        return false;
    address = QString::fromUtf8(daemon.readLine()).trimmed();
    qputenv("DBUS_SESSION_BUS_ADDRESS", address.toUtf8());
    return !address.isEmpty();
}

PrivateBus::~PrivateBus()
{
    daemon.terminate();
    daemon.waitForFinished(30000);
}
