#include "app/TerminationSignals.h"

#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

constexpr int handledSignals[] = {SIGINT, SIGTERM, SIGHUP};
// The user insists: the second of these ends the process.
constexpr int insistingSignals[] = {SIGINT, SIGTERM};

// The signal handler may only do async-signal-safe work: it writes one byte
// to a socket that the event loop watches, and restores the default action.
int signalWriteFd = -1;

void setAction(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    sigaction(signalNumber, &action, nullptr);
}

void onTerminationSignal(int signalNumber)
{
    const char byte = static_cast<char>(signalNumber);
    [[maybe_unused]] const auto written = ::write(signalWriteFd, &byte, 1);
    for (const int insisting : insistingSignals)
        setAction(insisting, SIG_DFL);
}

void setHandler(void (*handler)(int))
{
    for (const int handled : handledSignals)
        setAction(handled, handler);
}

} // namespace

TerminationSignals::TerminationSignals(QObject* context, std::function<void()> onSignal)
{
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, fds) != 0)
        return; // without the socket the signals keep their default effect
    signalWriteFd = fds[0];
    readFd = fds[1];

    notifier = new QSocketNotifier(readFd, QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context,
                     [this, onSignal = std::move(onSignal)] {
                         char byte;
                         while (::read(readFd, &byte, 1) > 0) {
                         }
                         if (!ignoring)
                             onSignal();
                     });
    setHandler(onTerminationSignal);
}

TerminationSignals::~TerminationSignals()
{
    if (readFd < 0)
        return;
    if (!ignoring)
        setHandler(SIG_DFL);
    delete notifier;
    ::close(signalWriteFd);
    ::close(readFd);
    signalWriteFd = -1;
}

void TerminationSignals::ignoreFromNow()
{
    ignoring = true;
    setHandler(SIG_IGN);
}

void TerminationSignals::ignoreBrokenPipe()
{
    setAction(SIGPIPE, SIG_IGN);
}
