#include "core/FileWorkThreads.h"

#include <csignal>

#include <pthread.h>
#include <sched.h>
#include <unistd.h>

void FileWorkThreads::prepareHelperThread()
{
    // A signal handler writes to a descriptor of the shared table, which is
    // closed (its number maybe reused) in the private one below: signals are
    // left to the process's other threads.
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);

    // Every open and close takes the lock of the process's descriptor table:
    // with fifteen threads listing folders, a sixth of their time went to
    // waiting for it. The private table starts as a copy of the shared one;
    // the copies are closed at once (standard streams aside), so that no
    // file, pipe or lock stays open beyond the moment its owner closes it.
    // Where unshare is refused, the thread keeps the shared table.
    if (::unshare(CLONE_FILES) == 0)
        ::close_range(STDERR_FILENO + 1, ~0U, 0);
}
