/*
 * Tests the dialog that asks for full disk access: its fixed frame, layout and texts, the settings
 * button, the icon's drag, and the call that shows it only when access is missing. The widgets are
 * real ones, found by object name or by their place in the layouts. Answers and actions of the
 * system are replaced through overrides in MacFullDiskAccess, which outlive a test and are
 * therefore reset by cleanup(). Where a call blocks in an event loop, the test queues its work
 * with a timer first and gets the findings back in a record struct.
 */
#include "ui/FullDiskAccessDialog.h"

#include "browsers/MacFullDiskAccess.h"
#include "core/QApplicationExSingle.h"
#include "ui/DraggableAppIcon.h"
#include "ui/FullDiskAccessPicture.h"

#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QDrag>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMimeData>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <memory>

using namespace Qt::StringLiterals;

// Started with --screenshot <file>, this executable saves a picture of the
// dialog instead of running the tests (scripts/screenshots).

namespace {

// Needs a running application object. A program in /a/bin yields "/a/bin/..", which cleanPath
// folds to "/a"; checkIconCarriesPrefix compares URLs, and an unfolded path would not match.
QString installationPrefix()
{
    return QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/.."_s);
}

// "space 8", "stretch", "grid", or a widget's object name ("... centred").
QString describeItem(QBoxLayout* layout, int index)
{
    QLayoutItem* const item = layout->itemAt(index);
    if (auto* const spacer = item->spacerItem()) {
        // A stretch is a spacer item too, so it has to be told apart by its factor before the
        // height is read; otherwise it would be described as a space.
        if (layout->stretch(index) > 0)
            return u"stretch"_s;
        return u"space %1"_s.arg(spacer->sizeHint().height());
    }
    if (item->layout() != nullptr)
        return u"grid"_s;
    // What is neither spacer nor layout is a widget, so widget() is used here without a null
    // check. That holds only while the two tests above come first.
    QString text = item->widget()->objectName();
    if (item->alignment() & Qt::AlignHCenter)
        text += u" centred"_s;
    return text;
}

// Gives null for an empty cell and also for a cell whose widget is not a label, so callers need
// only one check.
QLabel* labelAt(QGridLayout* grid, int row, int column)
{
    auto* const item = grid->itemAtPosition(row, column);
    return item == nullptr ? nullptr : qobject_cast<QLabel*>(item->widget());
}

// Holds copies of what the drag carried, because the QDrag object itself is deleted once the drag
// is over. While `started` is false the other fields stay empty.
struct DragRecord
{
    bool started = false;
    QList<QUrl> urls;
    QImage image;
    QPoint hotSpot;
};

// Delivers the event synchronously, so the widget's handler has finished when this returns.
// `button` is the one that caused the event, NoButton for a move; `buttons` are those down after
// it, so a release of the last button passes NoButton there.
void sendMouse(QWidget* widget, QEvent::Type type, QPoint position, Qt::MouseButton button,
               Qt::MouseButtons buttons)
{
    QMouseEvent event(type, position, widget->mapToGlobal(position), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(widget, &event);
}

// Presses the left button at (20, 20) and moves by `delta` with `held` down.
// A drag is read while it runs and then cancelled, or, where the platform
// returns at once, read from the drag object it leaves for deletion.
DragRecord moveFromPress(DraggableAppIcon* icon, QPoint delta, Qt::MouseButtons held)
{
    // Shared with the queued timer, which keeps the record alive for itself should it fire after
    // this function has returned.
    auto record = std::make_shared<DragRecord>();
    const auto capture = [icon, record] {
        auto* const drag = icon->findChild<QDrag*>();
        // The first reading wins. A later call returns false, so the timer cancels a drag only if
        // it was the one to read it.
        if (record->started || drag == nullptr)
            return false;
        record->started = true;
        record->urls = drag->mimeData()->urls();
        record->image = drag->pixmap().toImage();
        record->hotSpot = drag->hotSpot();
        return true;
    };
    // Queued before the mouse events because a platform that blocks runs its own event loop inside
    // the move event: nothing after that line would execute until the drag had ended.
    QTimer::singleShot(0, icon, [capture] {
        if (capture())
            QDrag::cancel();
    });
    const QPoint start(20, 20);
    sendMouse(icon, QEvent::MouseButtonPress, start, Qt::LeftButton, Qt::LeftButton);
    sendMouse(icon, QEvent::MouseMove, start + delta, Qt::NoButton, held);
    capture();
    sendMouse(icon, QEvent::MouseButtonRelease, start + delta, Qt::LeftButton, Qt::NoButton);
    // Lets the timer fire here if no drag loop ran it, so it cannot reach into the next test. With
    // no drag it finds no QDrag child and changes nothing.
    QCoreApplication::processEvents();
    return *record;
}

enum class CloseBy { CloseButton, Escape, CtrlW };

// The defaults of `dialogShown` and `modal` are the failing values, so a run in which the queued
// probe never got to the dialog cannot pass by accident.
struct LoopRecord
{
    bool dialogShown = false;
    bool modal = true;
    int otherWindows = 0;
};

// Runs in the event loop: notes what is on screen, then closes the dialog.
void closeDialogFromLoop(CloseBy way, LoopRecord& record)
{
    // `record` is captured by reference and must live until the loop has ended; the caller keeps
    // it on its stack across the blocking call.
    QTimer::singleShot(0, [way, &record] {
        FullDiskAccessDialog* dialog = nullptr;
        for (auto* const widget : QApplication::topLevelWidgets()) {
            if (auto* const found = qobject_cast<FullDiskAccessDialog*>(widget); found && found->isVisible())
                dialog = found;
            else if (widget->isVisible())
                ++record.otherWindows;
        }
        // Exit codes 99 here and 98 below end the loop with something other than the expected 0,
        // so the caller's comparison fails and tells which of the two happened.
        if (dialog == nullptr || !QTest::qWaitForWindowActive(dialog)) {
            QCoreApplication::exit(99);
            return;
        }
        record.dialogShown = true;
        record.modal = dialog->isModal();
        // Should the dialog's end not quit, the test fails instead of hanging;
        // the timer goes with the dialog.
        QTimer::singleShot(10000, dialog, [] { QCoreApplication::exit(98); });
        switch (way) {
        case CloseBy::CloseButton:
            dialog->close();
            break;
        case CloseBy::Escape:
            QTest::keyClick(dialog, Qt::Key_Escape);
            break;
        case CloseBy::CtrlW:
            QTest::keyClick(dialog, Qt::Key_W, Qt::ControlModifier);
            break;
        }
    });
}

// Returns the process exit code: 1 if the window never appears or the file can't be written. The
// picture's format follows from the file name's suffix, since save() is given none.
int saveScreenshot(int argc, char** argv)
{
    QApplicationExSingle app(argc, argv, u"Trimbo"_s, QString());
    FullDiskAccessDialog dialog;
    dialog.show();
    if (!QTest::qWaitForWindowExposed(&dialog))
        return 1;
    const QString file = QString::fromLocal8Bit(argv[2]);
    if (!dialog.grab().save(file)) {
        std::fprintf(stderr, "cannot write %s\n", argv[2]);
        return 1;
    }
    return 0;
}

} // namespace

// Lets CloseBy be a column type for addColumn and QFETCH. The macro has to stand outside any
// namespace, hence its place after the anonymous one.
Q_DECLARE_METATYPE(CloseBy)

class TestFullDiskAccessDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup();
    void checkFrameAndLayout();
    void checkTexts_data();
    void checkTexts();
    void checkTitleWeightAndSubtitleColour();
    void checkButtonOpensSettings();
    void checkIconCarriesPrefix();
    void checkDragStartsPastDistance_data();
    void checkDragStartsPastDistance();
    void checkClosingEndsLoopWithZero_data();
    void checkClosingEndsLoopWithZero();
    void checkGrantedAccessShowsNoDialog_data();
    void checkGrantedAccessShowsNoDialog();
};

// Qt Test calls this after every test function and data row, failed ones included, so an override
// set by one test cannot decide the result of the next.
void TestFullDiskAccessDialog::cleanup()
{
    MacFullDiskAccess::setGrantedOverride(std::nullopt);
    MacFullDiskAccess::setOpenSettingsOverride({});
}

void TestFullDiskAccessDialog::checkFrameAndLayout()
{
    FullDiskAccessDialog dialog;
    QCOMPARE(dialog.windowTitle(), u"Trimbo"_s);
    QCOMPARE(dialog.minimumSize(), QSize(800, 520));
    // Equal minimum and maximum sizes are what make the dialog impossible to resize.
    QCOMPARE(dialog.maximumSize(), QSize(800, 520));
    QVERIFY(!dialog.windowFlags().testFlag(Qt::WindowMinimizeButtonHint));

    auto* const row = qobject_cast<QHBoxLayout*>(dialog.layout());
    QVERIFY(row != nullptr);
    QCOMPARE(row->contentsMargins(), QMargins());
    QCOMPARE(row->spacing(), 0);
    QCOMPARE(row->count(), 2);
    auto* const picture = dynamic_cast<FullDiskAccessPicture*>(row->itemAt(0)->widget());
    QVERIFY(picture != nullptr);
    QCOMPARE(picture->minimumWidth(), 340);
    QCOMPARE(picture->maximumWidth(), 340);
    QCOMPARE(row->stretch(0), 0);
    auto* const panel = row->itemAt(1)->widget();
    QCOMPARE(panel->objectName(), u"stepsPanel"_s);
    QCOMPARE(row->stretch(1), 1);
    QVERIFY(panel->autoFillBackground());
    QCOMPARE(panel->backgroundRole(), QPalette::Base);

    auto* const column = qobject_cast<QVBoxLayout*>(panel->layout());
    QVERIFY(column != nullptr);
    QCOMPARE(column->contentsMargins(), QMargins(36, 40, 36, 28));
    QCOMPARE(column->spacing(), 0);
    QStringList order;
    for (int i = 0; i < column->count(); ++i)
        order << describeItem(column, i);
    QCOMPARE(order, QStringList({u"titleLabel"_s, u"space 8"_s, u"subtitleLabel"_s, u"space 28"_s, u"grid"_s,
                                 u"stretch"_s, u"appIcon centred"_s, u"space 10"_s, u"captionLabel"_s}));

    // Index 4 is the grid's place in the order compared above. checkTexts() uses the same index,
    // so an item added before the grid means changing both.
    auto* const grid = qobject_cast<QGridLayout*>(column->itemAt(4)->layout());
    QVERIFY(grid != nullptr);
    QCOMPARE(grid->contentsMargins(), QMargins());
    QCOMPARE(grid->horizontalSpacing(), 8);
    QCOMPARE(grid->verticalSpacing(), 0);
    QCOMPARE(grid->columnStretch(0), 0);
    QCOMPARE(grid->columnStretch(1), 1);
    QCOMPARE(grid->rowMinimumHeight(1), 12);
    QCOMPARE(grid->rowMinimumHeight(3), 24);
    QCOMPARE(grid->rowCount(), 5);
    QCOMPARE(grid->itemAtPosition(0, 0)->alignment(), Qt::AlignTop);
    QCOMPARE(grid->itemAtPosition(4, 0)->alignment(), Qt::AlignTop);
    // Rows 1 and 3 are only gaps: their minimum heights of 12 and 24 separate the content in rows
    // 0, 2 and 4, while the grid's own vertical spacing is 0.
    for (const int emptyRow : {1, 3})
        QVERIFY(grid->itemAtPosition(emptyRow, 0) == nullptr && grid->itemAtPosition(emptyRow, 1) == nullptr);
    auto* const button = qobject_cast<QPushButton*>(grid->itemAtPosition(2, 1)->widget());
    QVERIFY(button != nullptr);
    QCOMPARE(grid->itemAtPosition(2, 1)->alignment(), Qt::AlignLeft);
    QCOMPARE(button->text(), u"Open System Settings"_s);
    QVERIFY(button->isDefault());
    QVERIFY(grid->itemAtPosition(2, 0) == nullptr);

    auto* const icon = dialog.findChild<QLabel*>(u"appIcon"_s);
    QCOMPARE(icon->minimumSize(), QSize(96, 96));
    QCOMPARE(icon->maximumSize(), QSize(96, 96));
    QCOMPARE(icon->cursor().shape(), Qt::OpenHandCursor);
}

// Each text by where it sits: an object name, or "row,column" of the steps grid.
void TestFullDiskAccessDialog::checkTexts_data()
{
    QTest::addColumn<QString>("place");
    QTest::addColumn<QString>("text");
    QTest::addColumn<double>("scale");

    QTest::addRow("title") << u"titleLabel"_s << u"Grant Full Disk Access"_s << 2.0;
    QTest::addRow("subtitle") << u"subtitleLabel"_s
                              << u"to Trimbo, so it can reach the databases of Safari, Chrome and other programs"_s
                              << 1.15;
    QTest::addRow("number 1") << u"0,0"_s << u"1."_s << 1.08;
    QTest::addRow("step 1") << u"0,1"_s
                            << u"Click the button below or open <b>System Settings \u25B8 Privacy &amp; Security</b> "
                               u"and choose <b>Full Disk Access</b>."_s
                            << 1.08;
    QTest::addRow("number 2") << u"4,0"_s << u"2."_s << 1.08;
    QTest::addRow("step 2") << u"4,1"_s
                            << u"<b>Drag</b> the Trimbo icon below onto the Full Disk Access list, then click "
                               u"<b>Quit &amp; Reopen</b>."_s
                            << 1.08;
    QTest::addRow("caption") << u"captionLabel"_s << u"<b>Drag this icon to the Full Disk Access list</b>"_s << 1.0;
}

// A place such as "4,1" matches no object name, so the lookup falls through to the grid and splits
// it at the comma into row 4, column 1.
void TestFullDiskAccessDialog::checkTexts()
{
    QFETCH(QString, place);
    QFETCH(QString, text);
    QFETCH(double, scale);
    FullDiskAccessDialog dialog;
    QLabel* label = dialog.findChild<QLabel*>(place);
    if (label == nullptr) {
        auto* const panel = dialog.findChild<QWidget*>(u"stepsPanel"_s);
        auto* const grid = qobject_cast<QGridLayout*>(panel->layout()->itemAt(4)->layout());
        label = labelAt(grid, place.section(u',', 0, 0).toInt(), place.section(u',', 1).toInt());
    }
    QVERIFY(label != nullptr);
    QCOMPARE(label->text(), text);
    QCOMPARE(label->textFormat(), Qt::RichText);
    QVERIFY(label->wordWrap());
    // An untouched label supplies the base size, which keeps the test independent of the desktop's
    // font: at 10 points the title must have 20 and the subtitle 11.5.
    const QLabel plain;
    QVERIFY(qFuzzyCompare(label->font().pointSizeF(), plain.font().pointSizeF() * scale));
}

void TestFullDiskAccessDialog::checkTitleWeightAndSubtitleColour()
{
    FullDiskAccessDialog dialog;
    QCOMPARE(dialog.findChild<QLabel*>(u"titleLabel"_s)->font().weight(), QFont::Medium);

    // On the panel's Base background a label's text role is Text.
    const auto* const subtitle = dialog.findChild<QLabel*>(u"subtitleLabel"_s);
    QCOMPARE(subtitle->foregroundRole(), QPalette::Text);
    QColor faded = QApplication::palette().color(QPalette::Active, QPalette::Text);
    faded.setAlphaF(0.55f);
    // All three groups must hold the colour derived from the active one, so the subtitle looks the
    // same when the window loses focus.
    for (const auto group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled})
        QCOMPARE(subtitle->palette().color(group, QPalette::Text), faded);
}

void TestFullDiskAccessDialog::checkButtonOpensSettings()
{
    int opened = 0;
    // The override refers to a local counter, so it must not be called once this function has
    // returned; cleanup() drops it before the next test.
    MacFullDiskAccess::setOpenSettingsOverride([&opened] { ++opened; });
    FullDiskAccessDialog dialog;
    dialog.findChild<QPushButton*>(u"openSettingsButton"_s)->click();
    QCOMPARE(opened, 1);

    // The one slot of its own, and nothing else in its meta-object.
    const QMetaObject* const meta = dialog.metaObject();
    // methodCount() includes inherited methods and methodOffset() is the index of the first own
    // one, so the difference counts those the dialog declares itself.
    QCOMPARE(meta->methodCount() - meta->methodOffset(), 1);
    QCOMPARE(meta->method(meta->methodOffset()).name(), QByteArray("slotOpenSettings"));
}

void TestFullDiskAccessDialog::checkIconCarriesPrefix()
{
    FullDiskAccessDialog dialog;
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* const icon = dynamic_cast<DraggableAppIcon*>(dialog.findChild<QLabel*>(u"appIcon"_s));
    QVERIFY(icon != nullptr);
    QCOMPARE(icon->pixmap().deviceIndependentSize(), QSizeF(96, 96));

    const DragRecord drag = moveFromPress(icon, QPoint(3 * QApplication::startDragDistance(), 0), Qt::LeftButton);
    QVERIFY(drag.started);
    QCOMPARE(drag.urls, QList<QUrl>({QUrl::fromLocalFile(installationPrefix())}));
}

// The distance is the sum of both axes, and reaching it is enough. With d = 10 the diagonal rows
// are (-5, 4), which adds up to 9 and must not drag, and (5, -5), which adds up to 10 and must.
// Writing d - d / 2 keeps the sums right for an odd d.
void TestFullDiskAccessDialog::checkDragStartsPastDistance_data()
{
    QTest::addColumn<QPoint>("delta");
    QTest::addColumn<Qt::MouseButtons>("held");
    QTest::addColumn<bool>("drags");

    const int d = QApplication::startDragDistance();
    QTest::addRow("one short, across") << QPoint(d - 1, 0) << Qt::MouseButtons(Qt::LeftButton) << false;
    QTest::addRow("one short, diagonal") << QPoint(-(d / 2), d - 1 - d / 2) << Qt::MouseButtons(Qt::LeftButton) << false;
    QTest::addRow("at the distance") << QPoint(d, 0) << Qt::MouseButtons(Qt::LeftButton) << true;
    QTest::addRow("diagonal at the distance") << QPoint(d / 2, -(d - d / 2)) << Qt::MouseButtons(Qt::LeftButton)
                                              << true;
    QTest::addRow("far, no button") << QPoint(3 * d, 3 * d) << Qt::MouseButtons() << false;
    QTest::addRow("far, right button") << QPoint(3 * d, 0) << Qt::MouseButtons(Qt::RightButton) << false;
}

void TestFullDiskAccessDialog::checkDragStartsPastDistance()
{
    QFETCH(QPoint, delta);
    QFETCH(Qt::MouseButtons, held);
    QFETCH(bool, drags);
    // At a distance of 1 the "one short" rows would not move at all and would prove nothing.
    QVERIFY(QApplication::startDragDistance() > 1);

    QPixmap solid(96, 96);
    solid.fill(Qt::darkCyan);
    DraggableAppIcon icon;
    icon.setApp(u"/opt/Trimbo Test"_s, QIcon(solid));
    icon.show();
    QVERIFY(QTest::qWaitForWindowExposed(&icon));

    const DragRecord drag = moveFromPress(&icon, delta, held);
    QCOMPARE(drag.started, drags);
    if (!drags)
        return;
    QCOMPARE(drag.urls, QList<QUrl>({QUrl::fromLocalFile(u"/opt/Trimbo Test"_s)}));
    QCOMPARE(drag.image, icon.pixmap().toImage());
    // The middle of the 96 x 96 picture, although the press was at (20, 20): the hot spot does not
    // follow the point where the icon was grabbed.
    QCOMPARE(drag.hotSpot, QPoint(48, 48));
}

void TestFullDiskAccessDialog::checkClosingEndsLoopWithZero_data()
{
    QTest::addColumn<CloseBy>("way");
    QTest::addRow("close button") << CloseBy::CloseButton;
    QTest::addRow("Escape") << CloseBy::Escape;
    QTest::addRow("Ctrl+W") << CloseBy::CtrlW;
}

// The windowed start with the probe made to fail: the dialog alone, shown
// without blocking, and its end is the end of the run.
void TestFullDiskAccessDialog::checkClosingEndsLoopWithZero()
{
    QFETCH(CloseBy, way);
    MacFullDiskAccess::setGrantedOverride(false);
    auto* const app = qobject_cast<QApplicationExSingle*>(QCoreApplication::instance());
    LoopRecord record;
    // Has to be queued before execWhenAccessMissing(), which returns only after the dialog has
    // been closed.
    closeDialogFromLoop(way, record);

    // The dialog's own end must quit, not only the last window closing.
    QGuiApplication::setQuitOnLastWindowClosed(false);
    const std::optional<int> exitCode = FullDiskAccessDialog::execWhenAccessMissing(*app);
    // Restored ahead of the comparisons, because a failing QCOMPARE returns at once and would
    // leave the setting off for the tests that follow.
    QGuiApplication::setQuitOnLastWindowClosed(true);
    QCOMPARE(exitCode, std::optional<int>(0));
    QVERIFY(record.dialogShown);
    QVERIFY(!record.modal);
    QCOMPARE(record.otherWindows, 0);
    // Hidden widgets are listed too, so this shows that the dialog was destroyed and not merely
    // closed.
    for (auto* const widget : QApplication::topLevelWidgets())
        QVERIFY(qobject_cast<FullDiskAccessDialog*>(widget) == nullptr);
}

void TestFullDiskAccessDialog::checkGrantedAccessShowsNoDialog_data()
{
    QTest::addColumn<bool>("probed");
    QTest::addRow("granted") << false;
    // Linux has no such setting: a folder of macOS's name that refuses to open
    // (an on-access scanner, a FUSE mount) never brings up the dialog.
    QTest::addRow("the platform's answer") << true;
}

void TestFullDiskAccessDialog::checkGrantedAccessShowsNoDialog()
{
    QFETCH(bool, probed);
    if (probed) {
        const QString safari = QDir::homePath() + u"/Library/Safari"_s;
        QVERIFY(QDir().mkpath(safari));
        // Takes away all permissions, so an ordinary user can't open the folder. No override is
        // set on this path: the answer checked next is the platform's own.
        QVERIFY(QFile::setPermissions(safari, {}));
        QVERIFY(MacFullDiskAccess::checkIsGranted());
    } else {
        MacFullDiskAccess::setGrantedOverride(true);
    }
    auto* const app = qobject_cast<QApplicationExSingle*>(QCoreApplication::instance());
    QCOMPARE(FullDiskAccessDialog::execWhenAccessMissing(*app), std::nullopt);
    // Counts hidden windows as well, so it also relies on earlier tests leaving no top-level
    // widget behind.
    QVERIFY(QApplication::topLevelWidgets().isEmpty());
}

int main(int argc, char** argv)
{
    // Decided before the test home and application are created, as saveScreenshot() builds its own
    // application. Requiring argc > 2 guarantees that argv[2] exists there.
    if (argc > 2 && qstrcmp(argv[1], "--screenshot") == 0)
        return saveScreenshot(argc, argv);
    // Declared before the application, so it is in place when the application starts and is
    // destroyed only after it.
    const TestHome home;
    QApplicationExSingle app(argc, argv, u"TrimboTest"_s, QString());
    TestFullDiskAccessDialog test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_fulldiskaccessdialog.moc"
