/*
 * Talks to an X server over a raw xcb connection, playing the part of a window manager as far as
 * tests need it. startXvfb yields a display name that the constructor accepts. watchTopLevels has
 * to come before a window is mapped, or waitForMapped gets no event for it; the id that
 * waitForMapped returns can go to sendDeleteWindow.
 */
#include "XcbDisplay.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

using namespace Qt::StringLiterals;

XcbDisplay::XcbDisplay(const QByteArray& display)
{
    connection = xcb_connect(display.constData(), nullptr);
    // xcb_connect returns an object even on failure, and that too must be released. Null then
    // marks the failed state for the destructor.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        connection = nullptr;
    }
}

XcbDisplay::~XcbDisplay()
{
    if (connection != nullptr)
        xcb_disconnect(connection);
}

QByteArray XcbDisplay::startXvfb(QProcess& server)
{
    const QString program = QStandardPaths::findExecutable(u"Xvfb"_s);
    if (program.isEmpty())
        return {};
    // -displayfd picks a free display and writes its number to our end of stdout.
    server.start(program, {u"-displayfd"_s, u"1"_s, u"-screen"_s,
                           u"0"_s, u"1024x768x24"_s,
                           u"-nolisten"_s, u"tcp"_s});
    if (!server.waitForStarted(5000))
        return {};
    // Data may arrive in pieces, so the loop goes on until a whole line is there or the server has
    // ended. "99" and a newline become ":99".
    while (!server.canReadLine() && server.state() == QProcess::Running)
        server.waitForReadyRead(10000);
    const QByteArray number = server.readLine().trimmed();
    return number.isEmpty() ? QByteArray() : ':' + number;
}

quint32 XcbDisplay::internAtom(const char* name)
{
    // The 0 asks the server to create the atom if it does not exist yet.
    const auto cookie
        = xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name);
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(connection, cookie, nullptr), &std::free);
    return reply ? reply->atom : XCB_ATOM_NONE;
}

void XcbDisplay::watchTopLevels()
{
    const xcb_screen_t* const screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    // On the root window this mask reports the mapping of its direct children, the top-level
    // windows. The flush is needed because xcb buffers requests.
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection, screen->root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(connection);
}

quint32 XcbDisplay::waitForMapped(int timeoutMs)
{
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < timeoutMs) {
        // Polling returns at once, so the timeout holds even when no event comes. Events of other
        // kinds are taken off the queue and dropped.
        std::unique_ptr<xcb_generic_event_t, decltype(&std::free)> event(
            xcb_poll_for_event(connection), &std::free);
        if (!event) {
            QThread::usleep(200);
            continue;
        }
        // The top bit only marks events sent by another client, so it is masked out.
        if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
            return reinterpret_cast<const xcb_map_notify_event_t*>(event.get())->window;
    }
    return 0;
}

bool XcbDisplay::sendDeleteWindow(quint32 window)
{
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = internAtom("WM_PROTOCOLS");
    event.data.data32[0] = internAtom("WM_DELETE_WINDOW");
    event.data.data32[1] = XCB_CURRENT_TIME;
    // With an empty event mask the server delivers the message to the client that created the
    // window.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT,
                   reinterpret_cast<const char*>(&event));
    // Success means that the request was written out, not that the window has closed.
    return xcb_flush(connection) > 0;
}
