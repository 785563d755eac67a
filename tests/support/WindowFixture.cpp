/*
 * Lays out browser profiles in a test home, waits for the main window's work to end, and answers
 * its message boxes. The profiles and the settings file have to be there before a window looks for
 * them. The waits read the window's state from its named widgets while events keep running. The
 * answerer must exist before the action that opens a box, because that action may not return until
 * the box is closed.
 */
#include "WindowFixture.h"

#include "SqliteFixture.h"
#include "TestHome.h"
#include "ui/MainWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QPushButton>
#include <QTest>

using namespace Qt::StringLiterals;

namespace WindowFixture {

// Each result is collected with &=, so a failed step does not stop the later ones and the paths
// are filled in regardless.
bool build(const TestHome& home, Home& paths, int largeDatabaseMb)
{
    const QString chrome = u".config/google-chrome"_s;
    bool ok = home.writeFile(chrome + u"/Local State"_s,
                             R"({"profile":{"info_cache":{"Default":{"name":"Person 1"},"Profile 1":{"name":"Work"}}}})");
    paths.chromeDefault = home.makeDir(chrome + u"/Default"_s);
    paths.chromeWork = home.makeDir(chrome + u"/Profile 1"_s);
    ok &= home.writeFile(chrome + u"/Default/Preferences"_s, "{}");
    ok &= home.writeFile(chrome + u"/Profile 1/Preferences"_s, "{}");
    paths.largeDatabase = paths.chromeDefault + u"/History"_s;
    // 4096 times 256 is 1 MiB, so the two numbers multiply to the size asked for: 24 gives 98304
    // and 256, together 24 MiB.
    ok &= SqliteFixture::createFragmented(paths.largeDatabase, largeDatabaseMb * 4096, 256);
    ok &= SqliteFixture::createFragmented(paths.chromeWork + u"/History"_s, 200);

    // IsRelative=1 makes Path relative to this file's folder, so it must match the profile folder
    // made next.
    ok &= home.writeFile(u".mozilla/firefox/profiles.ini"_s,
                         "[Profile0]\nName=default-release\nIsRelative=1\nPath=abc.default-release\n");
    paths.firefox = home.makeDir(u".mozilla/firefox/abc.default-release"_s);
    ok &= home.writeFile(u".mozilla/firefox/abc.default-release/prefs.js"_s, "");
    ok &= SqliteFixture::createFragmented(paths.firefox + u"/places.sqlite"_s, 200);

    paths.portable = home.makeDir(u"Portable/profile"_s);
    ok &= SqliteFixture::createFragmented(paths.portable + u"/places.sqlite"_s, 100);
    // The stored value begins with a backslash and a t, which Qt's INI format reads as a tab,
    // followed by the portable folder's path.
    ok &= home.writeFile(u".config/quellix/Trimbo.conf"_s,
                         "[General]\nCustomProfiles=\"\\t" + paths.portable.toUtf8() + "\"\n"
                         // No automatic update check: the tests never reach the real feed.
                         "UpdateChecker_Auto=0\n");
    return ok;
}

// Takes the enabled refresh action as the sign of completion, so it returns at once if the action
// is already enabled. A missing action fails without waiting.
bool waitForDiscovery(MainWindow& window)
{
    auto* const refresh = window.findChild<QAction*>(u"refreshAction"_s);
    return refresh != nullptr && QTest::qWaitFor([refresh] { return refresh->isEnabled(); }, 20000);
}

// Needs both the enabled state and the English caption, compared without its mnemonic mark. A
// button that already reads so ends the wait at once.
bool waitForRunEnd(MainWindow& window)
{
    auto* const button = window.findChild<QPushButton*>(u"optimizeButton"_s);
    return button != nullptr && QTest::qWaitFor(
               [button] { return button->isEnabled() && button->text().remove(u'&') == "Optimize again"_L1; },
               60000);
}

} // namespace WindowFixture

// The timer also fires inside a modal box's own event loop, which is how a box gets answered while
// its opener is still waiting.
BoxAnswerer::BoxAnswerer(QList<QMessageBox::StandardButton> answers)
    : answers(std::move(answers))
{
    connect(&timer, &QTimer::timeout, this, &BoxAnswerer::slotPoll);
    timer.start(10);
}

// Handles one box per tick. Other modal dialogs are passed over, and once the answers are used up
// a further box stays open.
void BoxAnswerer::slotPoll()
{
    auto* const box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    if (box == nullptr || answers.isEmpty())
        return;
    // Everything is noted before the click, since the box may be gone after it.
    texts.append(box->text());
    buttons.append(box->standardButtons());
    const auto* const parent = box->parentWidget();
    // Measured from the parent's top-level window, frames included; a box without a parent gives
    // its plain screen position.
    centreOffsets.append(parent != nullptr ? box->frameGeometry().center()
                                                 - parent->window()->frameGeometry().center()
                                           : box->frameGeometry().center());
    // The text has already been appended, so the first box has index 0.
    if (during)
        during(static_cast<int>(texts.size()) - 1);
    // The answer leaves the list before the click, so a box opened by the click gets the next one.
    // The box must have that button, as button() otherwise returns null.
    box->button(answers.takeFirst())->click();
}
