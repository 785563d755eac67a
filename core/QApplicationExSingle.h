#pragma once

#include "core/QApplicationEx.h"

class QLocalServer;
class QLocalSocket;

/// An application base with single-instance behaviour: at start-up it looks
/// for a running copy on a local socket named after serverName, for a second
/// at most. A copy that answers makes this one the second instance; otherwise
/// this one listens (where the name is free, or held by a dead copy's socket) and
/// reports every later start through anotherInstanceStarted(). An empty
/// serverName leaves the name alone: the run neither asks nor answers.
class QApplicationExSingle : public QApplicationEx
{
    Q_OBJECT

public:
    QApplicationExSingle(int& argc, char** argv, const QString& applicationName,
                         const QString& serverName);
    ~QApplicationExSingle() override;

    /// Whether another copy of this user answered at start-up.
    bool isSecondInstance() const;
    /// Stops answering later starts, so that a copy started now (a relaunch)
    /// becomes the first instance.
    void stopAnswering();

Q_SIGNALS:
    /// Another copy of the program has started and connected.
    void anotherInstanceStarted();

private:
    bool connectToRunningCopy(const QString& serverPath);
    void listenAsFirstCopy(const QString& serverPath);
    void slotNewConnection();

    /// Where the server socket lives: a place only this user can reach.
    static QString serverPathFor(const QString& serverName);
    /// Whether the connected socket's server runs as this user.
    static bool checkPeerIsSameUser(const QLocalSocket& socket);
    /// Whether the path names a socket itself, not through a link.
    static bool checkIsSocket(const QString& path);
    /// Whether anything has the name, a dangling link included.
    static bool checkIsTaken(const QString& path);

    bool m_isSecondInstance = false;
    QLocalSocket* probeSocket = nullptr;
    QLocalServer* instanceServer = nullptr;
};
