#include "core/AppLocale.h"
#include "core/AppSettings.h"
#include "core/ProcessHelpers.h"
#include "core/QApplicationExSingle.h"

#include "TestHome.h"

#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>
#include <QTextStream>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <thread>

using namespace Qt::StringLiterals;

// This executable is both the test and, started with --child, another copy
// of the program: the copies must be separate processes.

namespace {

const QString serverName = u"trimbo_single_instance"_s;
constexpr int processTimeoutMs = 30000;

// Prints "first" or "second"; with --serve it then stays up as the running
// copy and prints "another" for every copy that connects.
int runChildCopy(int argc, char** argv)
{
    // main() has already matched argv[1] as --child, so the mode can only stand at index 2.
    const bool serve = argc > 2 && qstrcmp(argv[2], "--serve") == 0;
    QApplicationExSingle app(argc, argv, u"TrimboTest"_s, serverName);
    QTextStream out(stdout);
    // Qt::endl also flushes. A serving copy does not exit after this line, so without the flush
    // the parent could wait for it until the timeout.
    out << (app.isSecondInstance() ? "second" : "first") << Qt::endl;
    if (!serve)
        return 0;
    QObject::connect(&app, &QApplicationExSingle::anotherInstanceStarted, &app,
                     [&out] { out << "another" << Qt::endl; });
    return app.exec();
}

// Group and others must have no permission bit at all: mode 0600 or 0700 passes, 0660 does not. A
// missing path or a file that is no socket gives false as well.
bool checkIsOwnerOnlySocket(const QString& path)
{
    struct stat status {};
    return ::stat(QFile::encodeName(path).constData(), &status) == 0 && S_ISSOCK(status.st_mode)
        && (status.st_mode & (S_IRWXG | S_IRWXO)) == 0;
}

QString currentThreadName()
{
    // Linux limits a thread name to 16 bytes with its terminating zero, so the buffer cannot be
    // too small.
    char name[64] = {};
    pthread_getname_np(pthread_self(), name, sizeof(name));
    return QString::fromUtf8(name);
}

} // namespace

class TestSingleInstance : public QObject
{
    Q_OBJECT

public:
    // Only references are kept, so both objects must outlive the test; main() declares them before
    // it.
    TestSingleInstance(QApplicationExSingle& app, const TestHome& home) : app(app), home(home) {}

private Q_SLOTS:
    void firstCopyListens();
    void mainThreadKeepsTheProcessName();
    void threadNameIsCut_data();
    void threadNameIsCut();
    void secondCopySignalsFirst();
    void staleSocketDoesNotBlockNextCopy();
    void fallbackLocationIsPerUser();
    void otherUsersServerIsNoCopy();
    void silentSocketIsNoCopy();
    void otherFileAtTheNameIsLeftAlone();
    void servicesAreReplaced();

private:
    QProcessEnvironment environmentWithRuntimeDir(const QString& runtimeDir) const;
    QString privateFolder(const QString& name) const;
    QString runCopy(const QProcessEnvironment& environment) const;
    QString startServingCopy(QProcess& copy, const QProcessEnvironment& environment) const;

    QApplicationExSingle& app;
    const TestHome& home;
};

// An empty runtimeDir leaves XDG_RUNTIME_DIR unset; the temporary folder
// stays inside the test home either way.
QProcessEnvironment TestSingleInstance::environmentWithRuntimeDir(const QString& runtimeDir) const
{
    // This is a copy of the environment: the changes reach the started processes and leave this
    // one as it is.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TMPDIR"_s, privateFolder(u"tmp"_s));
    if (runtimeDir.isEmpty())
        environment.remove(u"XDG_RUNTIME_DIR"_s);
    else
        environment.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir);
    return environment;
}

QString TestSingleInstance::privateFolder(const QString& name) const
{
    // fallbackLocationIsPerUser asks for "tmp" a second time to work out the socket's path, so the
    // same name has to lead to the same folder.
    const QString folder = home.makeDir(name);
    QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return folder;
}

QString TestSingleInstance::runCopy(const QProcessEnvironment& environment) const
{
    QProcess copy;
    copy.setProcessEnvironment(environment);
    // In an event loop: this process is a running copy too, and answers.
    QSignalSpy finished(&copy, &QProcess::finished);
    copy.start(QCoreApplication::applicationFilePath(), {u"--child"_s});
    if (!finished.wait(processTimeoutMs))
        return u"timed out"_s;
    return QString::fromUtf8(copy.readAllStandardOutput()).trimmed();
}

// Returns only the first line and leaves the copy running. The caller owns the process, reads
// later lines such as "another" from it and has to kill it.
QString TestSingleInstance::startServingCopy(QProcess& copy,
                                             const QProcessEnvironment& environment) const
{
    copy.setProcessEnvironment(environment);
    copy.start(QCoreApplication::applicationFilePath(), {u"--child"_s, u"--serve"_s});
    if (!copy.waitForReadyRead(processTimeoutMs))
        return u"no answer"_s;
    return QString::fromUtf8(copy.readLine()).trimmed();
}

void TestSingleInstance::firstCopyListens()
{
    QVERIFY(!app.isSecondInstance());
    QVERIFY(checkIsOwnerOnlySocket(home.runtimeDir() + u'/' + serverName));
}

// ps, top and pgrep show the main thread's name as the process's.
void TestSingleInstance::mainThreadKeepsTheProcessName()
{
    // The kernel keeps 15 bytes of a name. left() counts characters, which is the same for an
    // ASCII file name.
    QCOMPARE(currentThreadName(), QFileInfo(QCoreApplication::applicationFilePath()).fileName().left(15));
}

void TestSingleInstance::threadNameIsCut_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("expected");
    QTest::addRow("fits") << u"worker"_s << u"worker"_s;
    // The full name has 20 bytes. pthread_setname_np() refuses more than 15 instead of cutting, so
    // the helper has to shorten it first.
    QTest::addRow("fifteen bytes kept") << u"ProfilesLoaders-Pool"_s << u"ProfilesLoaders"_s;
    // The 14 ASCII letters and the two bytes of the last character make 16. A plain cut at 15
    // would leave half a character, so the whole character goes.
    QTest::addRow("no split character") << u"threadnameabcd\u00e9"_s << u"threadnameabcd"_s;
}

void TestSingleInstance::threadNameIsCut()
{
    QFETCH(QString, name);
    QFETCH(QString, expected);
    QString actual;
    // The renaming runs in a thread of its own because the main thread's name is the process's
    // name, which another test checks. After join() the result can be read without a lock.
    std::thread worker([&] {
        ProcessHelpers::setCurrentThreadDescription(name);
        actual = currentThreadName();
    });
    worker.join();
    QCOMPARE(actual, expected);
}

void TestSingleInstance::secondCopySignalsFirst()
{
    QSignalSpy started(&app, &QApplicationExSingle::anotherInstanceStarted);
    // The unchanged environment leads both copies to the server of this process's own application
    // object.
    const auto environment = QProcessEnvironment::systemEnvironment();
    QCOMPARE(runCopy(environment), u"second"_s);
    QCOMPARE(runCopy(environment), u"second"_s);
    // The connections queued up while runCopy() blocked; the event loop that this macro runs now
    // delivers their signals.
    QTRY_COMPARE(started.count(), 2);

    // The accepted connections carry nothing and must not pile up.
    QCoreApplication::processEvents();
    // Outside a running event loop processEvents() leaves deleteLater() requests pending, so they
    // are carried out explicitly before the sockets are counted.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    QCOMPARE(started.count(), 2);
    const auto server = app.findChild<QLocalServer*>();
    QVERIFY(server);
    // QLocalServer makes the sockets it accepts its children, so any that was not deleted would be
    // found here.
    QCOMPARE(server->findChildren<QLocalSocket*>().size(), 0);
}

// A copy killed outright leaves its socket file behind.
void TestSingleInstance::staleSocketDoesNotBlockNextCopy()
{
    const QString runtimeDir = privateFolder(u"runtime-stale"_s);
    const auto environment = environmentWithRuntimeDir(runtimeDir);

    QProcess crashed;
    QCOMPARE(startServingCopy(crashed, environment), u"first"_s);
    crashed.kill();
    QVERIFY(crashed.waitForFinished(processTimeoutMs));
    QVERIFY(QFileInfo::exists(runtimeDir + u'/' + serverName));

    QProcess next;
    QCOMPARE(startServingCopy(next, environment), u"first"_s);
    QCOMPARE(runCopy(environment), u"second"_s);
    QVERIFY(next.canReadLine() || next.waitForReadyRead(processTimeoutMs));
    QCOMPARE(QString::fromUtf8(next.readLine()).trimmed(), u"another"_s);
    next.kill();
    next.waitForFinished(processTimeoutMs);
}

// Without a runtime folder the socket goes to the temporary folder, which users may share, so its
// name ends in the effective user id: for id 1000 it is trimbo_single_instance-1000.
void TestSingleInstance::fallbackLocationIsPerUser()
{
    const auto environment = environmentWithRuntimeDir(QString());
    QProcess first;
    QCOMPARE(startServingCopy(first, environment), u"first"_s);
    const QString socket = privateFolder(u"tmp"_s) + u'/' + serverName + u'-'
        + QString::number(geteuid());
    QVERIFY(checkIsOwnerOnlySocket(socket));
    QCOMPARE(runCopy(environment), u"second"_s);
    first.kill();
    first.waitForFinished(processTimeoutMs);
}

// A server of another user under our name must not make us quit as a
// "second copy".
void TestSingleInstance::otherUsersServerIsNoCopy()
{
    if (geteuid() != 0)
        QSKIP("Listening as another user needs root");
    const QString runtimeDir = privateFolder(u"runtime-foreign"_s);
    const QByteArray socketPath = QFile::encodeName(runtimeDir + u'/' + serverName);

    // Strictly smaller, because the terminating zero has to fit into sun_path as well.
    QVERIFY(size_t(socketPath.size()) < sizeof(sockaddr_un::sun_path));
    // The pipe holds the parent back until the child listens or has failed; otherwise the copy
    // could start before there is a foreign server.
    int ready[2];
    QCOMPARE(::pipe(ready), 0);
    const pid_t foreign = ::fork();
    if (foreign == 0) {
        // Only system calls here: the parent has threads.
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        ::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
        const int server = ::socket(AF_UNIX, SOCK_STREAM, 0);
        // The order matters. The socket is bound while still root, as the folder admits only its
        // owner. The group ids change before the user ids, since the process may no longer change
        // them once it has given up root.
        const bool ok = server >= 0
            && ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
            && ::setresgid(65534, 65534, 65534) == 0 && ::setresuid(65534, 65534, 65534) == 0
            && ::listen(server, 8) == 0; // the peer credentials are taken here
        const char answer = ok ? '1' : '0';
        [[maybe_unused]] const auto written = ::write(ready[1], &answer, 1);
        ::pause();
        ::_exit(0);
    }
    ::close(ready[1]);
    char answer = 0;
    // If the child dies before it answers, the closed write ends make this return 0 instead of
    // blocking, and answer stays zero.
    const auto readCount = ::read(ready[0], &answer, 1);
    ::close(ready[0]);

    const QString result = answer == '1' ? runCopy(environmentWithRuntimeDir(runtimeDir)) : QString();
    ::kill(foreign, SIGKILL);
    ::waitpid(foreign, nullptr, 0);

    // The comparisons come after the child has been killed and reaped: a failing QCOMPARE returns
    // at once and would leave it paused forever.
    QCOMPARE(readCount, 1);
    QCOMPARE(answer, '1');
    QCOMPARE(result, u"first"_s);
}

// Something that accepts connections under our name and never answers: the
// copy waits a moment, then opens its window as if alone, leaving the socket.
void TestSingleInstance::silentSocketIsNoCopy()
{
    const QString runtimeDir = privateFolder(u"runtime-silent"_s);
    const QByteArray socketPath = QFile::encodeName(runtimeDir + u'/' + serverName);
    QVERIFY(size_t(socketPath.size()) < sizeof(sockaddr_un::sun_path));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    ::memcpy(address.sun_path, socketPath.constData(), size_t(socketPath.size()));
    const int server = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    QVERIFY(server >= 0);
    // Listening is enough for the kernel to accept; nobody here ever answers.
    const bool listening = ::bind(server, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0
        && ::listen(server, 8) == 0;
    struct stat before {};
    QCOMPARE(::lstat(socketPath.constData(), &before), 0);

    const QString result = listening ? runCopy(environmentWithRuntimeDir(runtimeDir)) : QString();
    ::close(server);

    QVERIFY(listening);
    QCOMPARE(result, u"first"_s);
    // The same socket file: a new one would be another inode.
    struct stat after {};
    QCOMPARE(::lstat(socketPath.constData(), &after), 0);
    QVERIFY(S_ISSOCK(after.st_mode));
    QCOMPARE(after.st_ino, before.st_ino);
}

// Only a socket is ever removed from the name, and only a dead copy's.
void TestSingleInstance::otherFileAtTheNameIsLeftAlone()
{
    const QString runtimeDir = privateFolder(u"runtime-file"_s);
    const QString path = runtimeDir + u'/' + serverName;
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("someone's notes\n");
    file.close();

    QCOMPARE(runCopy(environmentWithRuntimeDir(runtimeDir)), u"first"_s);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("someone's notes\n"));
}

void TestSingleInstance::servicesAreReplaced()
{
    // Both services are null until they are enabled, so no earlier test may enable them on the
    // shared application object.
    QVERIFY(!app.settings());
    QVERIFY(!app.locale());

    const QString firstFile = home.path() + u"/first.ini"_s;
    app.enablePreferences(firstFile);
    app.settings()->registerValueInt(u"Count"_s, 0);
    app.settings()->setInt(u"Count"_s, 1); // registration alone writes nothing
    app.settings()->clearOnExit();
    QVERIFY(QFileInfo::exists(firstFile));
    // Replacing the store deletes the first one, which then wipes its file.
    app.enablePreferences(home.path() + u"/second.ini"_s);
    QVERIFY(!QFileInfo::exists(firstFile));
    // The new store knows neither the value nor the registration of the first, so the result is an
    // invalid QVariant rather than the default 0.
    QCOMPARE(app.settings()->getValue(u"Count"_s), QVariant());

    app.enableLocalization(u":/English.xml"_s);
    app.locale()->LoadLanguage(u"English.xml"_s);
    QCOMPARE(app.locale()->getString(u"core/QMessageBoxEx/buttonYes"_s), u"Yes"_s);
    // Even the same file gives a new locale object: the name of the language loaded above is gone
    // until LoadLanguage() runs again.
    app.enableLocalization(u":/English.xml"_s);
    QCOMPARE(app.locale()->GetLanguageNameRaw(), QString());
}

int main(int argc, char** argv)
{
    // Lets the tests run without a display. A platform chosen by the caller is kept, and started
    // copies inherit the setting.
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // A child must branch off before a TestHome is made: it has to use the folders its parent
    // passed in the environment.
    if (argc > 1 && qstrcmp(argv[1], "--child") == 0)
        return runChildCopy(argc, argv);

    // The temporary home comes first: the application looks for its server
    // in XDG_RUNTIME_DIR while it is constructed.
    const TestHome home;
    if (!home.isValid()) {
        qWarning("No temporary home: %s", qPrintable(home.errorString()));
        return 1;
    }
    // Declared after home, so it is destroyed first, while the folder with its socket still
    // exists.
    QApplicationExSingle app(argc, argv, u"TrimboTest"_s, serverName);
    TestSingleInstance test(app, home);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
