#pragma once

#include <QByteArray>
#include <QString>

class QProcess;

struct xcb_connection_t;

/// A connection to an X display for driving Trimbo's window from outside,
/// as a user and a window manager would.
class XcbDisplay
{
public:
    explicit XcbDisplay(const QByteArray& display);
    ~XcbDisplay();

    XcbDisplay(const XcbDisplay&) = delete;
    XcbDisplay& operator=(const XcbDisplay&) = delete;

    bool isValid() const { return connection != nullptr; }

    /// Starts Xvfb on a free display in `server`; the display name (":N"),
    /// or empty when Xvfb is missing or cannot start.
    static QByteArray startXvfb(QProcess& server);

    /// From now on, top-level windows being mapped are reported to waitForMapped().
    void watchTopLevels();
    /// The next top-level window mapped, 0 after timeoutMs.
    quint32 waitForMapped(int timeoutMs);
    /// What the close button does: WM_PROTOCOLS / WM_DELETE_WINDOW to the window.
    bool sendDeleteWindow(quint32 window);

private:
    quint32 internAtom(const char* name);

    xcb_connection_t* connection = nullptr;
};
