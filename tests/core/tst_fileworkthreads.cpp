#include "core/FileWorkThreads.h"

#include <QTemporaryFile>
#include <QTest>

#include <mutex>
#include <set>
#include <thread>

#include <csignal>

#include <fcntl.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

class TestFileWorkThreads : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void runsOnEachThreadAndLeavesTheProcesssFilesOpen();
    void leavesTheProcesssLocksHeld();
};

namespace {

/// The type of lock another process finds on the file's first byte (F_GETLK
/// from a child), F_UNLCK when there is none; -1 when the child failed.
int lockSeenByOtherProcess(const QByteArray& path)
{
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
        struct flock lock {};
        lock.l_type = F_WRLCK;
        lock.l_whence = SEEK_SET;
        lock.l_len = 1;
        _exit(fd >= 0 && ::fcntl(fd, F_GETLK, &lock) == 0 ? lock.l_type : 100);
    }
    int status = 0;
    if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) || WEXITSTATUS(status) == 100)
        return -1;
    return WEXITSTATUS(status);
}

} // namespace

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

// SQLite's locks are POSIX locks, which the process drops when it closes any
// descriptor of the file. The helpers close their copies of the process's
// descriptors, and those with a table of their own open and close the
// locked file as the listing opens databases: the process's lock must hold.
void TestFileWorkThreads::leavesTheProcesssLocksHeld()
{
    QTemporaryFile file;
    QVERIFY(file.open());
    QVERIFY(file.write("contents") == 8);
    QVERIFY(file.flush());
    const QByteArray path = QFile::encodeName(file.fileName());
    const int lockedFd = ::open(path.constData(), O_RDWR | O_CLOEXEC);
    QVERIFY(lockedFd >= 0);
    struct flock lock {};
    lock.l_type = F_WRLCK;
    lock.l_whence = SEEK_SET;
    lock.l_len = 1;
    QCOMPARE(::fcntl(lockedFd, F_SETLK, &lock), 0);
    QCOMPARE(lockSeenByOtherProcess(path), int(F_WRLCK));

    const auto caller = std::this_thread::get_id();
    FileWorkThreads::run(3, [&] {
        // Where the helper kept the shared table, its close would drop the lock.
        const bool ownTable = ::fcntl(lockedFd, F_GETFD) < 0;
        if (std::this_thread::get_id() == caller || !ownTable)
            return;
        const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0)
            ::close(fd);
    });
    QCOMPARE(lockSeenByOtherProcess(path), int(F_WRLCK));
    QVERIFY(::close(lockedFd) == 0);
    QCOMPARE(lockSeenByOtherProcess(path), int(F_UNLCK));
}

QTEST_GUILESS_MAIN(TestFileWorkThreads)
#include "tst_fileworkthreads.moc"
