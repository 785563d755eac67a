#pragma once

#include <QObject>

#include <functional>

class QSocketNotifier;

/// While alive, turns the interrupt and termination signals (Ctrl+C, SIGTERM)
/// into a call of onSignal on the context object's thread, instead of ending
/// the process. After the first signal the default effect is back, so a
/// second Ctrl+C still ends a process that does not react. One at a time.
class TerminationSignals
{
public:
    TerminationSignals(QObject* context, std::function<void()> onSignal);
    ~TerminationSignals();

    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

private:
    QSocketNotifier* notifier = nullptr; // child of the context object
    int readFd = -1;
};
