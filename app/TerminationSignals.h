#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

/// While alive, turns the signals that would end the process (Ctrl+C,
/// SIGTERM, SIGHUP of a closed terminal) into a call of onSignal on the
/// context object's thread. After the first signal Ctrl+C and SIGTERM have
/// their default effect back, so a second one still ends a process that does
/// not react; SIGHUP stays caught, since a hangup often comes twice (from the
/// terminal and from the shell). One at a time.
class TerminationSignals
{
public:
    TerminationSignals(QObject* context, std::function<void()> onSignal);
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

    /// From now on until the process ends, these signals are ignored, also
    /// once this object is gone: the outcome is decided and reported, and a
    /// late signal must not change it.
    void ignoreFromNow();

    /// A closed pipe or socket on a write becomes a failed write (EPIPE)
    /// instead of ending the process, for the whole process.
    static void ignoreBrokenPipe();

private:
    QSocketNotifier* notifier = nullptr; // child of the context object
    int readFd = -1;
    bool ignoring = false;
};
