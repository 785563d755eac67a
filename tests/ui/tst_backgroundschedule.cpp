// The window's side of the weekly background run: the File menu's toggle,
// driven through a stand-in systemctl that records its arguments, and the
// line about the last run under the tree.

#include "app/BackgroundSchedule.h"
#include "app/LastRunRecord.h"
#include "core/AppLocale.h"
#include "app/Optimizer.h"
#include "app/TrimboApp.h"
#include "ui/MainWindow.h"

#include "TestHome.h"

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QLocale>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QNetworkProxy>
#include <QProcess>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

// Each call is one line, each argument in brackets: a shell string would show as one.
const QByteArray standInSystemctl = R"(#!/bin/sh
for argument in "$@"; do printf '[%s]' "$argument"; done >> "$STANDIN_DIR/calls"
echo >> "$STANDIN_DIR/calls"
case "$2" in
    is-system-running) cat "$STANDIN_DIR/manager" ;;
    is-enabled) cat "$STANDIN_DIR/state"; grep -q '^enabled' "$STANDIN_DIR/state" ;;
    enable) echo enabled > "$STANDIN_DIR/state" ;;
    disable) echo disabled > "$STANDIN_DIR/state" ;;
esac
)";

} // namespace

class TestBackgroundSchedule : public QObject
{
    Q_OBJECT

public:
    // Keeps a reference, so the home must outlive this object; in main() it is declared first.
    explicit TestBackgroundSchedule(const TestHome& home)
        : home(home)
    {
    }

private Q_SLOTS:
    void init();
    void cleanup();

    void toggleEnablesAndDisablesTheTimer();
    void toggleIsOffWithoutUserManager();
    void failureIsTold();
    void copyInUnusualFolder_data();
    void copyInUnusualFolder();
    void lastRunLine_data();
    void lastRunLine();
    void realUserManager();

private:
    QString standIn(const QString& name) const { return home.path() + u"/standin/"_s + name; }
    void setStandIn(const QString& name, const QByteArray& text) const;
    QStringList calls() const;
    /// Opens the File menu as the user would, so it asks the system.
    QAction* openFileMenu() const;

    const TestHome& home;
    // Rebuilt by init() for each test; lastRunLine() replaces it once more in the middle.
    std::unique_ptr<MainWindow> window;
};

// A failed QVERIFY returns from this helper alone: the failure is recorded, but the calling test
// runs on.
void TestBackgroundSchedule::setStandIn(const QString& name, const QByteArray& text) const
{
    QFile file(standIn(name));
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
}

// No file means that systemctl was not called since init(), and gives an empty list.
QStringList TestBackgroundSchedule::calls() const
{
    QFile file(standIn(u"calls"_s));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

// Relies on File being the first menu in the bar. Emitting aboutToShow runs the window's query
// without a popup on the screen. The returned action belongs to the window.
QAction* TestBackgroundSchedule::openFileMenu() const
{
    auto* const menu = window->menuBar()->findChildren<QMenu*>().value(0);
    Q_EMIT menu->aboutToShow();
    return window->findChild<QAction*>(u"backgroundRunAction"_s);
}

void TestBackgroundSchedule::init()
{
    setStandIn(u"manager"_s, "running\n");
    setStandIn(u"state"_s, "disabled\n");
    // Removed before the window is built, so calls made by its constructor would be recorded too.
    QFile::remove(standIn(u"calls"_s));
    window = std::make_unique<MainWindow>();
}

void TestBackgroundSchedule::cleanup()
{
    window.reset();
    // lastRunLine() leaves a record behind, and its next data row begins by expecting none.
    QFile::remove(LastRunRecord::getFilePath());
}

void TestBackgroundSchedule::toggleEnablesAndDisablesTheTimer()
{
    QAction* const toggle = openFileMenu();
    QCOMPARE(toggle->text(), u"Compact Weekly in the Background"_s);
    QVERIFY(toggle->isEnabled());
    QVERIFY(!toggle->isChecked());

    toggle->trigger();
    QVERIFY(toggle->isChecked());
    // Not installed beside a share/systemd/user: this copy writes units that start itself.
    const QString units = home.configHome() + u"/systemd/user/"_s;
    QFile service(units + u"trimbo-compact.service"_s);
    QVERIFY(service.open(QIODevice::ReadOnly));
    // The line breaks on both sides make this match a whole line, so nothing may precede or follow
    // the command.
    QVERIFY(service.readAll().contains(
        u"\nExecStart=\"%1\" --scheduled\n"_s.arg(QCoreApplication::applicationFilePath()).toUtf8()));
    QVERIFY(QFile::exists(units + u"trimbo-compact.timer"_s));
    // All calls but two are queries, which leaves the reload and the enabling as the sole changes.
    // With three queries among five calls, 3 equals 5 less 2.
    QCOMPARE(calls().filter(u"[is-"_s).size(), calls().size() - 2);
    QVERIFY(calls().contains(u"[--user][daemon-reload]"_s));
    QVERIFY(calls().contains(u"[--user][enable][--now][trimbo-compact.timer]"_s));

    QVERIFY(openFileMenu()->isChecked()); // asked again, the system says so too
    toggle->trigger();
    QVERIFY(!toggle->isChecked());
    // After switching off, the window asks the system for the state again instead of assuming it.
    QCOMPARE(calls().last(), u"[--user][is-enabled][trimbo-compact.timer]"_s);
    QVERIFY(calls().contains(u"[--user][disable][--now][trimbo-compact.timer]"_s));
}

void TestBackgroundSchedule::toggleIsOffWithoutUserManager()
{
    setStandIn(u"manager"_s, "offline\n");
    QAction* const toggle = openFileMenu();
    QVERIFY(!toggle->isEnabled());
    QVERIFY(!toggle->isChecked());
    QCOMPARE(toggle->toolTip(), BackgroundSchedule::getUnavailableReason());
    // The exact list shows that the timer's state is not asked for without a manager, and that
    // building the window calls nothing.
    QCOMPARE(calls(), QStringList{u"[--user][is-system-running]"_s});

    // The manager may start later: the next opening of the menu sees it.
    setStandIn(u"manager"_s, "degraded\n");
    // A degraded manager has failed units but still runs, so it counts as available.
    QVERIFY(openFileMenu()->isEnabled());
}

void TestBackgroundSchedule::failureIsTold()
{
    QAction* const toggle = openFileMenu();
    // A file where the unit folder belongs: the units cannot be written.
    const QString units = home.configHome() + u"/systemd/user"_s;
    // An earlier test may have left the real folder here, and a file cannot take its place until
    // it is gone.
    QDir(units).removeRecursively();
    QVERIFY(QFile(units).open(QIODevice::WriteOnly));
    QString shown;
    // Set up before the trigger, because the message box holds trigger() until it is closed; the
    // timer fires in the box's own event loop. If no box appears, the text stays empty and the
    // check below fails.
    QTimer::singleShot(0, this, [&shown] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* const box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) {
                shown = box->text();
                box->accept();
            }
        }
    });
    toggle->trigger();
    // Makes room again, so that later tests can create the unit folder.
    QFile::remove(units);

    // Compares the beginning alone, as the rest depends on the path and the system's reason.
    QVERIFY2(shown.startsWith(u"The weekly background run could not be turned on: cannot create "_s), qPrintable(shown));
    QVERIFY(!toggle->isChecked());
    // Writing the units comes before enabling, so after the failed write systemctl must not have
    // been asked to enable anything.
    QVERIFY(!calls().join(u'\n').contains(u"[enable]"_s));
}

// In the expected word, @ stands for the parent folder, known only when the test runs.
void TestBackgroundSchedule::copyInUnusualFolder_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("word"); // empty: refused
    QTest::addRow("space") << u"a b"_s << u"\"@/a b/tst_backgroundschedule\""_s;
    // systemd expands specifiers such as %n in a unit, so a literal percent sign must be doubled.
    QTest::addRow("specifier") << u"100%n"_s << u"\"@/100%%n/tst_backgroundschedule\""_s;
    QTest::addRow("variable") << u"$HOME"_s << u"\"@/$HOME/tst_backgroundschedule\""_s;
    // A line break would end the ExecStart line and begin a directive of its own.
    QTest::addRow("newline") << u"a\nExecStartPre=touch pwned\n#"_s << QString();
    QTest::addRow("carriage return") << u"a\rExecStartPre=touch pwned\r#"_s << QString();
    QTest::addRow("quote") << u"a\" b"_s << QString();
    // The folder name holds a real backslash followed by x0a, which a unit file could read as an
    // escaped line break.
    QTest::addRow("backslash") << u"a\\x0ab"_s << QString();
}

// A copy of this test program, unpacked somewhere odd, turns the run on for itself.
void TestBackgroundSchedule::copyInUnusualFolder()
{
    QFETCH(QString, folder);
    QFETCH(QString, word);
    const QString parent = home.makeDir(u"unpacked"_s);
    // Set before the first check that can fail, since a failing QVERIFY leaves the function early.
    const auto removeCopy = qScopeGuard([&] { QDir(parent).removeRecursively(); });
    QVERIFY(QDir(parent).mkdir(folder));
    const QString copy = parent + u'/' + folder + u"/tst_backgroundschedule"_s;
    // QFile::copy() carries the permissions over, so the copy can be executed.
    QVERIFY(QFile::copy(QCoreApplication::applicationFilePath(), copy));
    const QString service = home.configHome() + u"/systemd/user/trimbo-compact.service"_s;
    // Clears what an earlier row or test wrote; a unit found afterwards comes from this child.
    QFile::remove(service);

    QProcess child;
    auto environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"TRIMBO_TEST_TURN_ON"_s, u"1"_s);
    child.setProcessEnvironment(environment);
    child.start(copy, {});
    QVERIFY(child.waitForFinished(30000));
    const QString told = QString::fromUtf8(child.readAllStandardOutput());

    // A refusal must leave nothing behind: a message and exit code 1, but no unit file and no call
    // to enable.
    if (word.isEmpty()) {
        QCOMPARE(told, u"systemd cannot start Trimbo from a folder whose name holds quotes, backslashes or control "
                       u"characters\n"_s);
        QCOMPARE(child.exitCode(), 1);
        QVERIFY(!QFile::exists(service));
        QVERIFY(!calls().join(u'\n').contains(u"[enable]"_s));
        return;
    }
    QCOMPARE(child.exitCode(), 0);
    QFile unit(service);
    QVERIFY(unit.open(QIODevice::ReadOnly));
    const QByteArray text = unit.readAll();
    // With /tmp/h/unpacked as parent, the row "space" expects "/tmp/h/unpacked/a
    // b/tst_backgroundschedule", quotes included.
    word.replace(u'@', parent);
    QVERIFY2(text.contains(u"\nExecStart=%1 --scheduled\n"_s.arg(word).toUtf8()), text.constData());
    // Where systemd is at hand, it finds the very program in that unit.
    const QString analyze = QStandardPaths::findExecutable(u"systemd-analyze"_s);
    if (!analyze.isEmpty()) {
        QProcess verify;
        verify.start(analyze, {u"verify"_s, u"--man=no"_s, service});
        QVERIFY(verify.waitForFinished(30000));
        // Warnings fail the test as well, even if the exit code is 0.
        QCOMPARE(QString::fromUtf8(verify.readAllStandardError()), QString());
        QCOMPARE(verify.exitCode(), 0);
    }
}

// The rows cover the grammar: no addition, a singular sentence, and a plural one with commas and a
// final "and".
void TestBackgroundSchedule::lastRunLine_data()
{
    QTest::addColumn<QStringList>("skipped");
    QTest::addColumn<QString>("tail");
    QTest::addRow("nothing skipped") << QStringList{} << QString();
    QTest::addRow("one program") << QStringList{u"Firefox"_s}
                                 << u"; Firefox was skipped because it was running"_s;
    QTest::addRow("three programs") << QStringList{u"Firefox"_s, u"Chrome"_s, u"Brave"_s}
                                    << u"; Firefox, Chrome and Brave were skipped because they were running"_s;
}

void TestBackgroundSchedule::lastRunLine()
{
    QFETCH(QStringList, skipped);
    QFETCH(QString, tail);
    // The window is not shown in this test, so isVisibleTo() asks whether the label would appear
    // along with it.
    QVERIFY(!window->findChild<QLabel*>(u"lastRunLabel"_s)->isVisibleTo(window.get())); // no record yet

    LastRunRecord record;
    record.start = QDateTime::currentDateTime().addSecs(-60);
    record.end = QDateTime::currentDateTime();
    // 5 MiB before and 4 MiB after give the 1 MiB saved, written as 1 << 20 in the expected text.
    record.sizeBefore = 5 << 20;
    record.sizeAfter = 4 << 20;
    record.skippedPrograms = skipped;
    QVERIFY(record.save());
    // The record did not exist when the first window was built, so a second window is made to show
    // it.
    window = std::make_unique<MainWindow>();
    const auto* const label = window->findChild<QLabel*>(u"lastRunLabel"_s);

    QVERIFY(label->isVisibleTo(window.get()));
    // Taken from the reloaded record rather than the one in memory, so both sides format the time
    // as it was stored.
    const QString date = AppLocale::getTextLocale().toString(LastRunRecord::load()->end, QLocale::ShortFormat);
    QCOMPARE(label->text(), u"Last background run: %1, saved %2"_s.arg(date, Optimizer::formatSize(1 << 20)) + tail);
}

// The real systemctl against a real user manager, when one runs and the
// tester allows it: enabling changes that manager's session, not the test home.
void TestBackgroundSchedule::realUserManager()
{
    const QString real = QStandardPaths::findExecutable(u"systemctl"_s, {u"/usr/bin"_s, u"/bin"_s});
    QProcess probe;
    probe.start(real, {u"--user"_s, u"is-system-running"_s});
    // Anything but "offline" counts as running. If no systemctl was found, the probe cannot start
    // and the wait already fails.
    const bool running = probe.waitForFinished(10000) && !probe.readAll().startsWith("offline")
        && probe.exitStatus() == QProcess::NormalExit && !real.isEmpty();
    if (!running)
        QSKIP("no systemd user manager runs here");
    if (qEnvironmentVariable("TRIMBO_TEST_USER_SYSTEMD") != "1"_L1)
        QSKIP("a user manager runs, but the test would change its session: set TRIMBO_TEST_USER_SYSTEMD=1");
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", "/usr/bin:/bin");
    QString error;
    const bool enabled = BackgroundSchedule::setEnabled(true, error);
    const auto state = BackgroundSchedule::getState();
    // Switched off again before any check, so a failing check cannot leave the timer enabled in
    // the tester's session.
    const bool disabled = BackgroundSchedule::setEnabled(false, error);
    // Restored ahead of the checks too, as a failing one returns at once and would skip it.
    qputenv("PATH", path);
    QVERIFY2(enabled && disabled, qPrintable(error));
    QCOMPARE(state, BackgroundSchedule::State::Enabled);
}

// A copy started by copyInUnusualFolder: turns the weekly run on and tells why not.
int turnOn(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QString error;
    if (BackgroundSchedule::setEnabled(true, error))
        return 0;
    std::printf("%s\n", error.toUtf8().constData());
    return 1;
}

int main(int argc, char** argv)
{
    // Must come before TestHome: the child works in the environment its parent prepared and makes
    // no home of its own.
    if (qEnvironmentVariableIsSet("TRIMBO_TEST_TURN_ON"))
        return turnOn(argc, argv);
    // Declared first and so destroyed last, after the application and the test object that use it.
    const TestHome home;
    if (!home.isValid())
        return 1;
    // The stand-in comes first on the PATH, before any real systemctl.
    QDir().mkpath(home.path() + u"/standin"_s);
    QFile script(home.path() + u"/standin/systemctl"_s);
    if (!script.open(QIODevice::WriteOnly) || script.write(standInSystemctl) != standInSystemctl.size())
        return 1;
    // Closing writes out the buffered text, and Linux refuses to execute a file that is still open
    // for writing.
    script.close();
    script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    qputenv("STANDIN_DIR", QFile::encodeName(home.path() + u"/standin"_s));
    // Set before the application object exists, so nothing it starts can reach another systemctl
    // first.
    qputenv("PATH", QFile::encodeName(home.path() + u"/standin:"_s) + qgetenv("PATH"));

    TrimboApp app(argc, argv, TrimboApp::Mode::Window);
    // Whatever asks the network goes nowhere but to a closed local port.
    QNetworkProxy::setApplicationProxy(QNetworkProxy(QNetworkProxy::HttpProxy, u"127.0.0.1"_s, 1));
    app.doInit();
    TestBackgroundSchedule test(home);
    return QTest::qExec(&test, argc, argv);
}

#include "tst_backgroundschedule.moc"
