#pragma once

#include <functional>

/// Runs one task on threads of its own beside the calling thread, which runs
/// it too, and returns when every one has finished. Meant for work that opens
/// and closes many files, each within the thread that opened it: where the
/// system allows, every helper thread gets a descriptor table of its own, so
/// that the threads do not queue for the process's one table. A descriptor
/// a helper opens is therefore of no use to any other thread, and signals
/// are taken by the process's other threads.
class FileWorkThreads
{
public:
    FileWorkThreads() = delete;

    /// helpers may be 0: then the calling thread runs the task alone. A
    /// helper the system cannot start is left out.
    static void run(int helpers, const std::function<void()>& task);

private:
    /// First thing on each helper thread: a descriptor table of its own,
    /// and no signals, whose handlers may use the process's descriptors.
    static void prepareHelperThread();
};
