#include "core/FileWorkThreads.h"

#include <QTemporaryFile>
#include <QTest>

#include <mutex>
#include <set>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

class TestFileWorkThreads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsOnEachThreadAndLeavesTheProcesssFilesOpen();
};

// The helpers close their copies of the process's descriptors: the process's
// own must stay open, and a file a helper opens is its own to read and close.
// A signal handler writes to one of the process's descriptors, so the
// helpers leave signals to the calling thread.
void TestFileWorkThreads::runsOnEachThreadAndLeavesTheProcesssFilesOpen()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    QVERIFY(file.write("contents") == 8);
    QVERIFY(file.flush());
    const int processFd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
    QVERIFY(processFd >= 0);

    std::mutex mutex;
    std::set<std::thread::id> threads;
    int helperReads = 0;
    int threadsTakingSignals = 0;
    FileWorkThreads::run(3, [&] {
        const int fd = ::open(QFile::encodeName(file.fileName()).constData(), O_RDONLY | O_CLOEXEC);
        char buffer[8] = {};
        const bool read = fd >= 0 && ::pread(fd, buffer, sizeof buffer, 0) == 8;
        if (fd >= 0)
            ::close(fd);
        sigset_t blocked;
        pthread_sigmask(SIG_BLOCK, nullptr, &blocked);
        const bool takesSignals = sigismember(&blocked, SIGINT) == 0 || sigismember(&blocked, SIGTERM) == 0
            || sigismember(&blocked, SIGHUP) == 0;
        const std::lock_guard lock(mutex);
        threads.insert(std::this_thread::get_id());
        helperReads += read ? 1 : 0;
        threadsTakingSignals += takesSignals ? 1 : 0;
    });
    QCOMPARE(threads.size(), std::size_t(4));
    QVERIFY(threads.count(std::this_thread::get_id()) == 1);
    QCOMPARE(helperReads, 4);
    QCOMPARE(threadsTakingSignals, 1);

    char buffer[8] = {};
    QCOMPARE(::pread(processFd, buffer, sizeof buffer, 0), ssize_t(8));
    QCOMPARE(QByteArray(buffer, 8), QByteArray("contents"));
    QVERIFY(::close(processFd) == 0);
    QVERIFY(file.seek(0));
    QCOMPARE(file.readAll(), QByteArray("contents"));
}

QTEST_GUILESS_MAIN(TestFileWorkThreads)
#include "tst_fileworkthreads.moc"
