/*
 * Checks the window, dialog, message box and layout helpers on real widgets. In its normal role
 * main makes the test home, then the application with the English captions, and runs the slots;
 * started with --quit-child it goes to runQuitChild, whose printed lines a slot of the parent
 * process compares. CountingWindow makes the final hook of a closing main window visible to both.
 * Modal boxes block their caller, so answerNextBox has to be called before the box is opened.
 */
#include "core/AppLocale.h"
#include "core/AppSettings.h"
#include "core/GraphicHelpers.h"
#include "core/QApplicationEx.h"
#include "core/QDialogEx.h"
#include "core/QMainWindowEx.h"
#include "core/QMessageBoxEx.h"
#include "core/QMessageBoxLocalized.h"
#include "core/WindowHelpers.h"

#include "TestHome.h"

#include <QAbstractButton>
#include <QVBoxLayout>
#include <QLabel>
#include <QProcess>
#include <QTest>
#include <QTimer>
#include <QToolBar>

#include <cstdio>

using namespace Qt::StringLiterals;

// This executable is also, started with --quit-child, an application whose
// main window is told to quit from outside: the once-only close guards are
// process-wide, so that case needs a fresh process.

namespace {

// Puts a counter in place of the hook that runs when a main window closes for good. With announce
// set it also prints a line, the one way a parent process can see the call.
class CountingWindow : public QMainWindowEx
{
public:
    void closeQuit() override
    {
        ++closeQuitCalls;
        if (!announce)
            return;
        std::puts("closeQuit");
        // Output to a pipe is held back in blocks. The flush gets the line out at once, even if
        // the process should end abnormally later.
        std::fflush(stdout);
    }
    int closeQuitCalls = 0;
    bool announce = false;
};

int runQuitChild(int argc, char** argv)
{
    QApplicationEx app(argc, argv, u"TrimboTest"_s);
    CountingWindow window;
    window.announce = true;
    window.show();
    // quit has no effect before exec has started, so it is queued for the first round of the event
    // loop.
    QTimer::singleShot(0, &app, &QCoreApplication::quit);
    const int status = app.exec();
    // Printed after the loop has ended, so 0 means that the quit request closed the window too,
    // and did not merely stop the loop.
    std::printf("visible %d\n", window.isVisible() ? 1 : 0);
    return status;
}

// Answers the next modal box from the event loop: records its button
// captions, then presses `answer`.
void answerNextBox(QMessageBox::StandardButton answer, QStringList& captions, bool& quitOnClose)
{
    // Fires inside the event loop of the modal box. The references name locals of the caller,
    // which stays in the blocking call until the box is closed.
    QTimer::singleShot(0, [answer, &captions, &quitOnClose] {
        auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (box == nullptr)
            return;
        quitOnClose = box->testAttribute(Qt::WA_QuitOnClose);
        for (auto* const button : box->buttons())
            captions.append(button->text());
        // The order of the buttons depends on the platform style, so the captions are compared in
        // sorted order.
        captions.sort();
        // Clicked last, because this ends the box whose attribute and captions are read above.
        box->button(answer)->click();
    });
}

} // namespace

class TestWindowFramework : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void checkDialogFrameAndCtrlW();
    void checkMainWindowCloseQuitOnce();
    void checkQuitFromOutsideRunsCloseQuitOnce();
    void checkMessageBoxCaptions_data();
    void checkMessageBoxCaptions();
    void checkMessageBoxExBoldNoWrap();
    void checkWindowPositionRoundTrip();
    void checkUnusablePositionIgnored_data();
    void checkUnusablePositionIgnored();
    void checkDialogMargins_data();
    void checkDialogMargins();
};

void TestWindowFramework::checkDialogFrameAndCtrlW()
{
    QDialogEx dialog;
    const auto flags = dialog.windowFlags();
    // CustomizeWindowHint switches off the default title bar hints, so the title and the close
    // button have to be set explicitly and the other buttons stay away.
    QVERIFY(flags.testFlags(Qt::WindowTitleHint | Qt::WindowCloseButtonHint
                            | Qt::CustomizeWindowHint));
    QVERIFY(!flags.testFlag(Qt::WindowMinimizeButtonHint));
    QVERIFY(!flags.testFlag(Qt::WindowContextHelpButtonHint));

    dialog.show();
    // Waits until the window is active and not merely exposed, since shortcuts are matched for the
    // active window.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    QTest::keyClick(&dialog, Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!dialog.isVisible());
}

void TestWindowFramework::checkMainWindowCloseQuitOnce()
{
    // The count of 1 needs an unused close guard: a slot that ran earlier and closed a
    // CountingWindow in this process would turn it into 0.
    CountingWindow first;
    first.show();
    QVERIFY(QTest::qWaitForWindowActive(&first));
    QTest::keyClick(&first, Qt::Key_W, Qt::ControlModifier);
    QVERIFY(!first.isVisible());
    QCOMPARE(first.closeQuitCalls, 1);

    // A later quit request, or another window of this process, does not
    // run the final save again.
    QVERIFY(QMetaObject::invokeMethod(qApp, "aboutToQuit"));
    // Invoking aboutToQuit by name runs its listeners without ending the test application. A count
    // that stays at 1 means they did not call the hook again.
    QCOMPARE(first.closeQuitCalls, 1);
    CountingWindow second;
    second.show();
    QVERIFY(QTest::qWaitForWindowExposed(&second));
    second.close();
    QVERIFY(!second.isVisible());
    // The counter belongs to this window alone, so 0 shows that the guard is shared by all windows
    // and not kept in each.
    QCOMPARE(second.closeQuitCalls, 0);
}

void TestWindowFramework::checkQuitFromOutsideRunsCloseQuitOnce()
{
    QProcess child;
    child.start(QCoreApplication::applicationFilePath(), {u"--quit-child"_s});
    QVERIFY(child.waitForFinished(30000));
    // The exit code means something only after a normal exit, so the status is checked first.
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    const auto lines = QString::fromUtf8(child.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The whole output is compared: a second closeQuit line, a missing one or a window that stayed
    // visible all fail here.
    QCOMPARE(lines, (QStringList{u"closeQuit"_s, u"visible 0"_s}));
}

void TestWindowFramework::checkMessageBoxCaptions_data()
{
    QTest::addColumn<QMessageBox::StandardButtons>("buttons");
    QTest::addColumn<QMessageBox::StandardButton>("answer");
    QTest::addColumn<QStringList>("captions");

    // The toolkit's own captions are "&Yes", "&No" and "&Close"; Retry has no key.
    QTest::addRow("yes/no") << QMessageBox::StandardButtons(QMessageBox::Yes | QMessageBox::No)
                            << QMessageBox::No << QStringList{u"No"_s, u"Yes"_s};
    // The expected captions are in sorted order, so Cancel comes first although Retry is the first
    // flag.
    QTest::addRow("retry/cancel")
        << QMessageBox::StandardButtons(QMessageBox::Retry | QMessageBox::Cancel)
        << QMessageBox::Retry << QStringList{u"Cancel"_s, u"Retry"_s};
    QTest::addRow("ok/close") << QMessageBox::StandardButtons(QMessageBox::Ok | QMessageBox::Close)
                              << QMessageBox::Close << QStringList{u"Close"_s, u"OK"_s};
}

void TestWindowFramework::checkMessageBoxCaptions()
{
    QFETCH(QMessageBox::StandardButtons, buttons);
    QFETCH(QMessageBox::StandardButton, answer);
    QFETCH(QStringList, captions);

    QStringList shown;
    // Starts as true, so the last check fails unless the box was found and its attribute was read
    // as false.
    bool quitOnClose = true;
    answerNextBox(answer, shown, quitOnClose);
    const auto pressed = QMessageBoxLocalized::warning(nullptr, u"Trimbo"_s, u"text"_s, buttons,
                                                       QMessageBox::NoButton);
    QCOMPARE(pressed, answer);
    QCOMPARE(shown, captions);
    // With this attribute set, closing the box while no other window is visible could end the
    // application.
    QVERIFY(!quitOnClose);
}

void TestWindowFramework::checkMessageBoxExBoldNoWrap()
{
    // Plain text with markup characters stays plain, in bold.
    const QString text = u"Cannot write /tmp/<b>x & y/trimbo.log, a long message that would wrap"_s;
    QMessageBoxEx box;
    // Without a fixed format the label would guess from the text, and the <b> in it could be taken
    // for markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setInformativeText(u"A second, informative line that is long enough to wrap as well"_s);
    box.setNoWrap(true);
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));

    // QMessageBox gives its inner labels these object names. The informative label exists only
    // because an informative text was set.
    auto* const label = box.findChild<QLabel*>(u"qt_msgbox_label"_s);
    QVERIFY(label != nullptr);
    QVERIFY(label->font().bold());
    QCOMPARE(label->text(), text);
    QCOMPARE(label->textFormat(), Qt::PlainText);
    // Measured with the label's own font, since bold text is wider. A minimum width of at least
    // the whole line leaves no reason to wrap.
    QVERIFY(label->minimumWidth() >= QFontMetrics(label->font()).horizontalAdvance(text));
    auto* const info = box.findChild<QLabel*>(u"qt_msgbox_informativelabel"_s);
    QVERIFY(info != nullptr);
    QVERIFY(info->minimumWidth() >= QFontMetrics(info->font()).horizontalAdvance(box.informativeText()));
    box.close();

    // Shown again: the text is still as written.
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    QCOMPARE(label->text(), text);
    box.close();
}

void TestWindowFramework::checkWindowPositionRoundTrip()
{
    const TestHome home;
    QVERIFY2(home.isValid(), qPrintable(home.errorString()));
    const QString file = home.path() + u"/settings.ini"_s;
    {
        AppSettings settings(file);
        QMainWindow window;
        window.resize(500, 400);
        // A new file has nothing to restore: the call returns false and the size stays 500 by 400.
        QVERIFY(!WindowHelpers::restoreWindowPosition(&window, &settings));
        QCOMPARE(window.size(), QSize(500, 400));
        window.resize(430, 310);
        window.move(60, 70);
        WindowHelpers::saveWindowPosition(&window, &settings);
    }
    // The block above has ended the first settings object and its window, so the values can come
    // only from the file.
    AppSettings settings(file);
    QMainWindow window;
    // Differs from the saved size, so 430 by 310 cannot be a leftover of this window.
    window.resize(620, 460);
    QVERIFY(WindowHelpers::restoreWindowPosition(&window, &settings));
    QCOMPARE(window.size(), QSize(430, 310));
    QCOMPARE(window.pos(), QPoint(60, 70));
}

void TestWindowFramework::checkUnusablePositionIgnored_data()
{
    // A state saved with a hidden toolbar, to see whether it gets applied.
    QMainWindow source;
    // saveState tells toolbars apart by object name. The toolbar in the checking slot has the same
    // name, so this state would hide it if it were applied.
    source.addToolBar(u"tools"_s)->setObjectName(u"tools"_s);
    source.findChild<QToolBar*>()->hide();
    const QByteArray state = source.saveState(0);

    QTest::addColumn<QByteArray>("geometry");
    QTest::addColumn<QByteArray>("storedState");
    QTest::addRow("nothing stored") << QByteArray() << QByteArray();
    // The length is given explicitly: 4 escaped bytes and 8 characters make 12. The state beside
    // it is valid, so applying it despite the bad geometry would be noticed.
    QTest::addRow("corrupt geometry") << QByteArray("\x01\xd9\xd0\xcb garbage", 12) << state;
    QTest::addRow("empty geometry, valid state") << QByteArray() << state;
}

void TestWindowFramework::checkUnusablePositionIgnored()
{
    QFETCH(QByteArray, geometry);
    QFETCH(QByteArray, storedState);
    const TestHome home;
    QVERIFY2(home.isValid(), qPrintable(home.errorString()));
    AppSettings settings(home.path() + u"/settings.ini"_s);
    settings.registerValueByteArray(u"WindowGeometry"_s, {});
    settings.registerValueByteArray(u"WindowState"_s, {});
    settings.setByteArray(u"WindowGeometry"_s, geometry);
    settings.setByteArray(u"WindowState"_s, storedState);
    AppSettings reopened(home.path() + u"/settings.ini"_s);

    QMainWindow window;
    auto* const toolBar = window.addToolBar(u"tools"_s);
    toolBar->setObjectName(u"tools"_s);
    window.resize(620, 460);
    QVERIFY(!WindowHelpers::restoreWindowPosition(&window, &reopened));
    QCOMPARE(window.size(), QSize(620, 460));
    // isHidden reports an explicit hide. isVisible would be false in any case, as the window is
    // never shown.
    QVERIFY(!toolBar->isHidden());
}

void TestWindowFramework::checkDialogMargins_data()
{
    QTest::addColumn<int>("first");
    QTest::addColumn<int>("second");
    QTest::addColumn<QMargins>("expected");
    // Left and top stay; the first value is the bottom margin, the second the right one.
    QTest::addRow("both") << 8 << 6 << QMargins(20, 21, 6, 8);
    // A value of -1 leaves its side alone. From 20, 21, 22, 23 the bottom goes from 23 to 8 while
    // the right margin stays 22.
    QTest::addRow("bottom only") << 8 << -1 << QMargins(20, 21, 22, 8);
    QTest::addRow("right only") << -1 << 6 << QMargins(20, 21, 6, 23);
}

void TestWindowFramework::checkDialogMargins()
{
    QFETCH(int, first);
    QFETCH(int, second);
    QFETCH(QMargins, expected);
    QDialog dialog;
    auto* const layout = new QVBoxLayout(&dialog);
    // Four different values, so that mixed-up sides show in the comparison.
    layout->setContentsMargins(20, 21, 22, 23);
    GraphicHelpers::decreaseDialogLayoutMargins(&dialog, first, second);
    QCOMPARE(layout->contentsMargins(), expected);

    QDialog withoutLayout;
    // A dialog without a layout has no margins to compare; the check is that the call returns.
    GraphicHelpers::decreaseDialogLayoutMargins(&withoutLayout, first, second);
}

int main(int argc, char** argv)
{
    // Decided before an application object is made: the child builds its own, and a process can
    // have only one at a time.
    if (argc > 1 && qstrcmp(argv[1], "--quit-child") == 0)
        return runQuitChild(argc, argv);
    // Declared before the application and therefore destroyed after it, as locals end in reverse
    // order.
    const TestHome home;
    QApplicationEx app(argc, argv, u"TrimboTest"_s);
    app.enableLocalization(u":/English.xml"_s);
    // Loaded before the slots run, because checkMessageBoxCaptions compares with the English
    // words.
    app.locale()->LoadLanguage(u"English.xml"_s);
    TestWindowFramework test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_windowframework.moc"
