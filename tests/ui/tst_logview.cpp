/*
 * Drives a LogView through its calls, keys, context menu and dialogs, and checks the clipboard
 * text and the exact file bytes that come out. Each test gets a new view and an empty clipboard
 * from init(), while one TestHome serves the whole run. The files in it therefore persist between
 * tests, and saveThroughDialog() relies on no other test leaving a trimbo.log directly in that
 * folder. Calls that open a modal window block until it closes, so they go through answerModal(),
 * which answers the window from inside its own event loop.
 */
#include "ui/LogView.h"

#include "TestHome.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QMenu>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <unistd.h>

#include <functional>
#include <memory>

using namespace Qt::StringLiterals;

namespace {

/// Runs action; the modal window it opens (if any) is handed to answer.
void answerModal(const std::function<void()>& action, const std::function<void(QWidget*)>& answer)
{
    bool answered = false;
    // Queued before action() so that it fires in the nested loop of the modal window. The answer
    // has to close that window, or action() does not return. Capturing by reference is fine
    // because the timer has fired before this function ends.
    QTimer::singleShot(0, qApp, [&] {
        if (auto* const modal = QApplication::activeModalWidget()) {
            answered = true;
            answer(modal);
        }
    });
    action();
    QCoreApplication::processEvents(); // runs the timer when nothing modal opened
    // The answer is called in either case, with null when no modal window appeared, so it must
    // cope with null.
    if (!answered)
        answer(nullptr);
}

// A file that cannot be opened reads as empty, so compare the result with non-empty content to
// prove that the file exists.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

/// Restores a folder's permissions when the test ends, however it ends.
class PermissionRestorer
{
public:
    // Reads the permissions right away, so it must be created before they are changed.
    explicit PermissionRestorer(const QString& path)
        : path(path)
        , permissions(QFile::permissions(path))
    {
    }
    ~PermissionRestorer() { QFile::setPermissions(path, permissions); }
    // A copy would set the permissions a second time, at the end of its own life.
    PermissionRestorer(const PermissionRestorer&) = delete;
    PermissionRestorer& operator=(const PermissionRestorer&) = delete;

private:
    QString path;
    QFile::Permissions permissions;
};

} // namespace

class tst_LogView : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanup();

    void linesAndFonts();
    void copy_data();
    void copy();
    void copyKeys();
    void contextMenu_data();
    void contextMenu();
    void noMenuOnEmptyLog();
    void saveWritesAndOverwrites();
    void saveThroughDialog();
    void saveFailure_data();
    void saveFailure();

private:
    void addThreeLines();
    QString homePath(const QString& relative) const { return home->path() + u'/' + relative; }

    // Made once in initTestCase() and shared by all tests.
    std::unique_ptr<TestHome> home;
    std::unique_ptr<LogView> log;
};

// Runs once before the first test; if it fails, Qt Test skips the others, so they can use home
// without checking it.
void tst_LogView::initTestCase()
{
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

// Runs before each test function and each data row. The clipboard outlives the view, and text left
// from an earlier row could make a copy that does nothing look right.
void tst_LogView::init()
{
    log = std::make_unique<LogView>();
    QGuiApplication::clipboard()->clear();
}

void tst_LogView::cleanup()
{
    log.reset();
}

// One heading and two plain lines. The expected texts of the copy and save tests repeat these
// strings, so change them together.
void tst_LogView::addThreeLines()
{
    log->slotAddLine(u"Chrome: Default"_s, true);
    log->slotAddLine(u"History: 2.0 MB -> 1.5 MB"_s, false);
    log->slotAddLine(u"Done."_s, false);
}

void tst_LogView::linesAndFonts()
{
    QCOMPARE(log->selectionMode(), QAbstractItemView::SingleSelection);
    QVERIFY(!log->wordWrap());
    QVERIFY(log->uniformItemSizes());
    QCOMPARE(log->asPlainText(), QString());

    addThreeLines();
    QCOMPARE(log->count(), 3);
    // The heading stays bold after more lines; plain lines keep the list's font.
    QCOMPARE(log->item(0)->font().weight(), QFont::Bold);
    // A line without a font of its own has no value for this role and is drawn in the list's font.
    QVERIFY(!log->item(1)->data(Qt::FontRole).isValid());
    QCOMPARE(log->asPlainText(), u"Chrome: Default\nHistory: 2.0 MB -> 1.5 MB\nDone."_s);

    // A name from another program's file cannot smuggle escapes or line breaks into the log.
    log->slotAddLine(u"Optimizing \x1b]52;c;eA==\x07 \r\n\u009b"_s, true);
    // Each control character becomes a backslash, an x and two hex digits: the carriage return,
    // 13, turns into \x0d and U+009B into \x9b. Printable characters and the space stay as they
    // are.
    QCOMPARE(log->item(3)->text(), u"Optimizing \\x1b]52;c;eA==\\x07 \\x0d\\x0a\\x9b"_s);

    log->clearLog();
    QCOMPARE(log->count(), 0);
    QCOMPARE(log->asPlainText(), QString());
}

void tst_LogView::copy_data()
{
    // A row of -1 means that nothing is selected.
    QTest::addColumn<int>("selectedRow");
    QTest::addColumn<QString>("clipboard");

    QTest::addRow("one line selected") << 1 << u"History: 2.0 MB -> 1.5 MB"_s;
    QTest::addRow("nothing selected: whole log")
        << -1 << u"Chrome: Default\nHistory: 2.0 MB -> 1.5 MB\nDone."_s;
}

void tst_LogView::copy()
{
    QFETCH(int, selectedRow);
    QFETCH(QString, clipboard);

    addThreeLines();
    if (selectedRow >= 0)
        log->item(selectedRow)->setSelected(true);
    log->copySelectionToClipboard();
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
}

void tst_LogView::copyKeys()
{
    addThreeLines();
    log->show();
    log->activateWindow();
    // Keys reach the list only in an active window with focus.
    QVERIFY(QTest::qWaitForWindowActive(log.get()));
    log->setFocus();
    // In single selection mode making a row current also selects it, which the copy key depends
    // on.
    log->setCurrentRow(0);
    QTest::keySequence(log.get(), QKeySequence::Copy);
    QCOMPARE(QGuiApplication::clipboard()->text(), u"Chrome: Default"_s);
}

void tst_LogView::contextMenu_data()
{
    QTest::addColumn<int>("currentRow");
    QTest::addColumn<QString>("choose");
    QTest::addColumn<bool>("copyLineEnabled");
    QTest::addColumn<QString>("clipboard");

    const auto all = u"Chrome: Default\nHistory: 2.0 MB -> 1.5 MB\nDone."_s;
    QTest::addRow("copy line") << 2 << u"Copy line"_s << true << u"Done."_s;
    QTest::addRow("copy all with a line selected") << 2 << u"Copy all"_s << true << all;
    QTest::addRow("copy all, nothing selected") << -1 << u"Copy all"_s << false << all;
}

void tst_LogView::contextMenu()
{
    QFETCH(int, currentRow);
    QFETCH(QString, choose);
    QFETCH(bool, copyLineEnabled);
    QFETCH(QString, clipboard);

    addThreeLines();
    if (currentRow >= 0)
        log->setCurrentRow(currentRow);
    // The menu is only built, not opened, so its actions can be triggered without a popup to
    // close.
    const auto menu = log->createContextMenu();
    QVERIFY(menu);
    QStringList texts;
    for (auto* const action : menu->actions())
        texts.append(action->text());
    QCOMPARE(texts, QStringList({u"Copy line"_s, u"Copy all"_s, u"Save..."_s}));
    // Only "Copy line" depends on a selection; copying everything works without one.
    QCOMPARE(menu->actions().first()->isEnabled(), copyLineEnabled);

    for (auto* const action : menu->actions()) {
        if (action->text() == choose)
            action->trigger();
    }
    QCOMPARE(QGuiApplication::clipboard()->text(), clipboard);
}

void tst_LogView::noMenuOnEmptyLog()
{
    QVERIFY(!log->createContextMenu());
    log->show();
    QVERIFY(QTest::qWaitForWindowExposed(log.get()));
    QStringList shown;
    const QPoint pos(10, 10);
    answerModal(
        [&] {
            // Sent to the viewport, as a real right click would be, since that is the widget under
            // the mouse in a scroll area.
            QContextMenuEvent event(QContextMenuEvent::Mouse, pos, log->viewport()->mapToGlobal(pos));
            QApplication::sendEvent(log->viewport(), &event);
        },
        [&](QWidget*) {
            // A menu is a popup and not a modal widget, so the argument is ignored and the popup
            // is looked up here.
            if (auto* const menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
                // Even a menu without a title adds an entry, so the list is empty only if no menu
                // was seen.
                shown.append(menu->title());
                menu->close();
            }
        });
    QVERIFY(shown.isEmpty());
}

void tst_LogView::saveWritesAndOverwrites()
{
    addThreeLines();
    const auto path = homePath(u"saved.log"_s);
    // Far longer than the 48 bytes of the log, so any old content left behind would show in the
    // comparison.
    QVERIFY(home->writeFile(u"saved.log"_s, QByteArray(4096, 'x')));
    QVERIFY(log->saveToFile(path));
    // The file ends with a line break after the last line, unlike asPlainText().
    QCOMPARE(readAll(path), QByteArray("Chrome: Default\nHistory: 2.0 MB -> 1.5 MB\nDone.\n"));

    // Non-ASCII text is written as UTF-8.
    log->clearLog();
    log->slotAddLine(u"Profil \u00e9t\u00e9"_s, false);
    QVERIFY(log->saveToFile(path));
    QCOMPARE(readAll(path), QByteArray("Profil \xc3\xa9t\xc3\xa9\n"));
}

void tst_LogView::saveThroughDialog()
{
    addThreeLines();
    const auto target = homePath(u"chosen.log"_s);
    QString offered;
    QString caption;
    // Without a path saveToFile() asks for one. If the window is not a file dialog, caption and
    // offered stay empty and the checks below fail.
    answerModal([&] { log->saveToFile(); },
                [&](QWidget* modal) {
                    auto* const dialog = qobject_cast<QFileDialog*>(modal);
                    if (!dialog)
                        return;
                    caption = dialog->windowTitle();
                    offered = dialog->selectedFiles().value(0);
                    dialog->selectFile(target);
                    // accept() is protected in QFileDialog but public in QDialog. The call is
                    // virtual, so the file dialog's own version still runs.
                    static_cast<QDialog*>(dialog)->accept();
                });
    QCOMPARE(caption, u"Save the log"_s);
    QCOMPARE(offered, homePath(u"trimbo.log"_s));
    QCOMPARE(readAll(target), QByteArray("Chrome: Default\nHistory: 2.0 MB -> 1.5 MB\nDone.\n"));

    // Cancelling writes nothing.
    answerModal([&] { log->saveToFile(); },
                [&](QWidget* modal) {
                    if (auto* const dialog = qobject_cast<QFileDialog*>(modal))
                        dialog->reject();
                });
    // This is the name the dialog offers; the first save went to chosen.log instead, so the file
    // can exist only if cancelling wrote it.
    QVERIFY(!QFileInfo::exists(homePath(u"trimbo.log"_s)));
}

void tst_LogView::saveFailure_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("needsPermissions");

    // A regular file where the folder should be: refused even for root.
    QTest::addRow("parent is a file") << u"not-a-folder"_s << false;
    QTest::addRow("folder without write permission") << u"read-only"_s << true;
}

void tst_LogView::saveFailure()
{
    QFETCH(QString, folder);
    QFETCH(bool, needsPermissions);
    // Permission bits do not bind root, so the save would succeed and the row could not show a
    // failure.
    if (needsPermissions && ::geteuid() == 0)
        QSKIP("root may write into any folder");

    const auto folderPath = homePath(folder);
    // Declared outside the branch so that it lives to the end of the test and restores the folder
    // even when a check returns early.
    std::unique_ptr<PermissionRestorer> restorer;
    if (needsPermissions) {
        home->makeDir(folder);
        // An earlier log in that folder must survive the failed save untouched.
        QVERIFY(home->writeFile(folder + u"/trimbo.log"_s, "old log\n"));
        restorer = std::make_unique<PermissionRestorer>(folderPath);
        // The folder can still be listed and entered, but no file can be created, replaced or
        // removed in it. The bits do not by themselves stop writing into the existing trimbo.log,
        // which is why its content is compared at the end.
        QVERIFY(QFile::setPermissions(folderPath, QFile::ReadOwner | QFile::ExeOwner));
    } else {
        QVERIFY(home->writeFile(folder, "a file"));
    }
    // Hidden entries are included so that a temporary file left by the failed save would be
    // noticed. When the path is a regular file, both listings are empty.
    const auto before = QDir(folderPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);

    addThreeLines();
    const auto target = folderPath + u"/trimbo.log"_s;
    QString title;
    QString text;
    // Starts as true, so the check passes only if saveToFile() really returned false.
    bool saved = true;
    answerModal([&] { saved = log->saveToFile(target); },
                [&](QWidget* modal) {
                    auto* const box = qobject_cast<QMessageBox*>(modal);
                    if (!box)
                        return;
                    title = box->windowTitle();
                    text = box->text();
                    // Closes the message box, which lets the blocked saveToFile() return.
                    box->button(QMessageBox::Ok)->click();
                });
    QVERIFY(!saved);
    QCOMPARE(title, u"Trimbo"_s);
    QCOMPARE(text, u"Cannot write "_s + QDir::toNativeSeparators(target));
    QCOMPARE(QDir(folderPath).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), before);
    if (needsPermissions)
        QCOMPARE(readAll(target), QByteArray("old log\n"));
    else
        QCOMPARE(readAll(folderPath), QByteArray("a file"));
    // A failed save must not cost the user the lines still on screen.
    QCOMPARE(log->count(), 3);
}

QTEST_MAIN(tst_LogView)
#include "tst_logview.moc"
