#include "core/FileWorkThreads.h"

#include <system_error>
#include <thread>
#include <vector>

void FileWorkThreads::run(int helpers, const std::function<void()>& task)
{
    std::vector<std::thread> threads;
    for (int i = 0; i < helpers; ++i) {
        try {
            threads.emplace_back([&task] {
                prepareHelperThread();
                task();
            });
        } catch (const std::system_error&) {
            break; // out of threads: the ones started share the work
        }
    }
    task();
    for (std::thread& thread : threads)
        thread.join();
}
