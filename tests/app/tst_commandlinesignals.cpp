// End-to-end tests of the command line's behaviour under signals and closed
// outputs: they run the built trimbo binary on a fixture profile folder.

#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <memory>

using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(std::vector<int>)

namespace {

/// The last line of the output, without its line feed.
QString lastLine(const QString& out)
{
    return out.trimmed().section(u'\n', -1);
}

void sendSignals(const QProcess& process, const std::vector<int>& signalNumbers)
{
    for (const int signalNumber : signalNumbers) {
        ::kill(static_cast<pid_t>(process.processId()), signalNumber);
        // Two of a kind sent at once would arrive as one.
        QThread::msleep(20);
    }
}

/// Runs the child with standard output on the given descriptor instead of
/// QProcess's pipe.
void setStandardOutput(QProcess& process, int fd)
{
    process.setChildProcessModifier([fd] { ::dup2(fd, STDOUT_FILENO); });
}

} // namespace

class TestCommandLineSignals : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void signalStopsTheVacuum_data();
    void signalStopsTheVacuum();
    void closedPipeStopsTheRun();
    void closedPipeEndsOutputQuietly_data();
    void closedPipeEndsOutputQuietly();
    void usageIsOneWrite();
    void signalAfterTheLastLineIsIgnored();
    void exitCodeMatchesTheLastLine();

private:
    QString profile() const { return home->path() + u"/profile"_s; }
    QStringList profileArguments() const { return {u"--jobs=1"_s, u"/Firefox:"_s + profile()}; }
    void start(QProcess& trimbo, const QStringList& arguments) const;
    /// A database after the small one whose VACUUM takes a while; its path.
    QString addLargeDatabase() const;

    QTemporaryDir templates;
    std::unique_ptr<TestHome> home;
};

void TestCommandLineSignals::initTestCase()
{
    QVERIFY2(QFileInfo(TrimboProcess::binary()).isExecutable(), "TRIMBO_BINARY must name the built binary");
    QVERIFY2(templates.isValid(), qPrintable(templates.errorString()));
    QVERIFY(SqliteFixture::createFragmented(templates.filePath(u"large.sqlite"_s), 300000, 512));
}

// One profile folder with a small database.
void TestCommandLineSignals::init()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    home->makeDir(u"profile"_s);
    QVERIFY(SqliteFixture::createFragmented(profile() + u"/a-small.sqlite"_s, 400));
}

QString TestCommandLineSignals::addLargeDatabase() const
{
    const QString large = profile() + u"/b-large.sqlite"_s;
    return QFile::copy(templates.filePath(u"large.sqlite"_s), large) ? large : QString();
}

void TestCommandLineSignals::cleanup()
{
    home.reset();
}

void TestCommandLineSignals::start(QProcess& trimbo, const QStringList& arguments) const
{
    trimbo.setProcessEnvironment(TrimboProcess::consoleEnvironment());
    trimbo.start(TrimboProcess::binary(), arguments);
    trimbo.closeWriteChannel();
    trimbo.waitForStarted();
}

void TestCommandLineSignals::signalStopsTheVacuum_data()
{
    QTest::addColumn<std::vector<int>>("signalNumbers");
    QTest::addRow("Ctrl+C") << std::vector<int>{SIGINT};
    QTest::addRow("SIGTERM") << std::vector<int>{SIGTERM};
    // A closed terminal: the kernel and the shell may both send one.
    QTest::addRow("hangup, twice") << std::vector<int>{SIGHUP, SIGHUP};
}

void TestCommandLineSignals::signalStopsTheVacuum()
{
    QFETCH(std::vector<int>, signalNumbers);
    const QString large = addLargeDatabase();
    QVERIFY(!large.isEmpty());
    const QByteArray hashBefore = SqliteFixture::fileHash(large);

    QProcess trimbo;
    start(trimbo, profileArguments());
    QVERIFY2(TrimboProcess::waitForCompactionOf(trimbo, large), "the VACUUM was not seen running");
    sendSignals(trimbo, signalNumbers);
    QVERIFY(trimbo.waitForFinished(60000));

    const QString out = QString::fromUtf8(trimbo.readAllStandardOutput());
    QCOMPARE(trimbo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbo.exitCode(), 3);
    QCOMPARE(lastLine(out), u"Operation terminated"_s);
    QCOMPARE(trimbo.readAllStandardError(), QByteArray());
    // Rolled back: the file as it was, and no journal left for the next opener.
    QCOMPARE(SqliteFixture::fileHash(large), hashBefore);
    QVERIFY(!QFile::exists(large + u"-journal"_s));
}

// trimbo ... | head -n4: once nobody reads, nothing more is compacted.
void TestCommandLineSignals::closedPipeStopsTheRun()
{
    const QString large = addLargeDatabase();
    QVERIFY(!large.isEmpty());
    const QByteArray hashBefore = SqliteFixture::fileHash(large);

    // QProcess keeps its own pipe open whatever it is told: this one the test closes.
    int fds[2];
    QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
    QProcess trimbo;
    setStandardOutput(trimbo, fds[1]);
    start(trimbo, profileArguments());
    ::close(fds[1]);
    QByteArray seen;
    char buffer[4096];
    while (!seen.contains("a-small.sqlite...\n")) {
        pollfd ready{fds[0], POLLIN, 0};
        QVERIFY2(::poll(&ready, 1, 30000) == 1, seen.constData());
        const auto size = ::read(fds[0], buffer, sizeof buffer);
        QVERIFY2(size > 0, seen.constData());
        seen.append(buffer, size);
    }
    ::close(fds[0]);
    QVERIFY(trimbo.waitForFinished(60000));

    QCOMPARE(trimbo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbo.exitCode(), 3);
    QCOMPARE(trimbo.readAllStandardError(), QByteArray());
    QCOMPARE(SqliteFixture::fileHash(large), hashBefore);
    QVERIFY(!QFile::exists(large + u"-journal"_s));
}

void TestCommandLineSignals::closedPipeEndsOutputQuietly_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addRow("usage") << QStringList{u"--help"_s};
    QTest::addRow("list") << QStringList{u"/list"_s};
}

// The reader went away before the first line: no SIGPIPE death, no complaint.
void TestCommandLineSignals::closedPipeEndsOutputQuietly()
{
    QFETCH(QStringList, arguments);
    int fds[2];
    QCOMPARE(::pipe(fds), 0);
    ::close(fds[0]);
    QProcess trimbo;
    setStandardOutput(trimbo, fds[1]);
    start(trimbo, arguments);
    QVERIFY(trimbo.waitForFinished(60000));
    ::close(fds[1]);

    QCOMPARE(trimbo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbo.exitCode(), 0);
    QCOMPARE(trimbo.readAllStandardError(), QByteArray());
}

// A reader that takes the first line and closes (head -n1) must not catch the
// writer between two writes: each write() on a packet socket is one packet.
void TestCommandLineSignals::usageIsOneWrite()
{
    int fds[2];
    QCOMPARE(::socketpair(AF_UNIX, SOCK_SEQPACKET, 0, fds), 0);
    QProcess trimbo;
    setStandardOutput(trimbo, fds[1]);
    start(trimbo, {u"--help"_s});
    QVERIFY(trimbo.waitForFinished(60000));
    ::close(fds[1]);

    QByteArray packet(65536, '\0');
    const auto size = ::recv(fds[0], packet.data(), packet.size(), 0);
    QVERIFY(size > 0);
    packet.truncate(size);
    char rest = 0;
    const auto more = ::recv(fds[0], &rest, 1, 0);
    ::close(fds[0]);

    QCOMPARE(trimbo.exitCode(), 0);
    QVERIFY2(packet.startsWith("Trimbo 3.0.4\n\nTrimbo command line parameters:\n"), packet.constData());
    QVERIFY2(packet.endsWith("PortableFirefox/profile\"\n\n"), packet.constData());
    QCOMPARE(more, 0);
}

// Stopped right after its last line, then signalled: the outcome stands.
void TestCommandLineSignals::signalAfterTheLastLineIsIgnored()
{
    QProcess trimbo;
    start(trimbo, profileArguments());
    QByteArray seen;
    while (!seen.contains("\nCompleted in ") && trimbo.waitForReadyRead(30000))
        seen += trimbo.readAllStandardOutput();
    const auto pid = static_cast<pid_t>(trimbo.processId());
    ::kill(pid, SIGSTOP);
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        ::kill(pid, signalNumber);
    ::kill(pid, SIGCONT);
    QVERIFY(trimbo.waitForFinished(60000));

    QCOMPARE(trimbo.exitStatus(), QProcess::NormalExit);
    QCOMPARE(trimbo.exitCode(), 0);
    QVERIFY(lastLine(QString::fromUtf8(seen + trimbo.readAllStandardOutput())).startsWith(u"Completed in "_s));
}

// Ctrl+C at any moment of a short run: a process killed before it has said
// anything, or an exit code that says what the last line says.
void TestCommandLineSignals::exitCodeMatchesTheLastLine()
{
    for (int delayMs = 0; delayMs <= 200; delayMs += 8) {
        QProcess trimbo;
        start(trimbo, profileArguments());
        QThread::msleep(delayMs);
        ::kill(static_cast<pid_t>(trimbo.processId()), SIGINT);
        QVERIFY(trimbo.waitForFinished(60000));

        const QString out = QString::fromUtf8(trimbo.readAllStandardOutput());
        const QString last = lastLine(out);
        const QString what = u"after %1 ms: exit %2, %3, last line \"%4\""_s.arg(delayMs).arg(
            trimbo.exitCode()).arg(trimbo.exitStatus() == QProcess::NormalExit ? u"normal"_s : u"killed"_s, last);
        if (trimbo.exitStatus() == QProcess::CrashExit)
            QVERIFY2(out.isEmpty(), qPrintable(what));
        else if (last == "Operation terminated"_L1)
            QVERIFY2(trimbo.exitCode() == 3, qPrintable(what));
        else
            QVERIFY2(last.startsWith("Completed in "_L1) && trimbo.exitCode() == 0, qPrintable(what));
    }
}

QTEST_GUILESS_MAIN(TestCommandLineSignals)
#include "tst_commandlinesignals.moc"
