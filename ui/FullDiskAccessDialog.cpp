/*
 * Asks the user to grant a macOS permission and holds back the rest of the program until they have
 * dealt with it. The constructor sets a drawn picture beside a panel of steps, then gives both the
 * same application icon. The static entry point probes for access first, and only when it is
 * missing does it create the dialog and run the application's event loop around it.
 */
#include "ui/FullDiskAccessDialog.h"

#include "browsers/MacFullDiskAccess.h"
#include "core/FileSystemHelpers.h"
#include "core/QApplicationExSingle.h"
#include "ui/DraggableAppIcon.h"
#include "ui/FullDiskAccessPicture.h"

#include <QFileIconProvider>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Applies to step numbers and step texts alike, so that their first lines sit level.
constexpr double stepScale = 1.08;

// Every text of the panel: rich text, wrapped, its font scaled from the default.
QLabel* createLabel(const QString& text, double scale, QWidget* parent)
{
    auto* const label = new QLabel(text, parent);
    label->setTextFormat(Qt::RichText);
    label->setWordWrap(true);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * scale);
    label->setFont(font);
    return label;
}

// A numbered step: the number in the narrow column, top-aligned with its text.
void addStep(QGridLayout* steps, int row, const QString& number, const QString& text, QWidget* parent)
{
    steps->addWidget(createLabel(number, stepScale, parent), row, 0, Qt::AlignTop);
    steps->addWidget(createLabel(text, stepScale, parent), row, 1);
}

// Makes the text translucent instead of picking a grey, so it suits both light and dark palettes.
// The opacity runs from 0, invisible, to 1, solid.
void fadeText(QLabel* label, double opacity)
{
    QPalette palette = label->palette();
    QColor colour = palette.color(label->foregroundRole());
    colour.setAlphaF(float(opacity));
    // Set for all colour groups, so the text does not change when the window loses focus.
    palette.setColor(QPalette::All, label->foregroundRole(), colour);
    label->setPalette(palette);
}

} // namespace

FullDiskAccessDialog::FullDiskAccessDialog(QWidget* parent)
    : QDialogEx(parent)
{
    auto* const layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    picture = new FullDiskAccessPicture(this);
    picture->setObjectName(u"picture"_s);
    picture->setFixedWidth(340);
    // The picture keeps its 340 pixels and the panel takes the remaining 460 of the 800.
    layout->addWidget(picture, 0);
    // This call also creates openSettingsButton and appIcon, so it must come before the lines
    // below that use them.
    layout->addWidget(createStepsPanel(), 1);
    setFixedSize(800, 520);

    setWindowTitle(u"Trimbo"_s);

    // The application bundle; on Linux the installation prefix. Empty when the
    // executable cannot be found, and then there is nothing to show or drag.
    const QString path = FileSystemHelpers::getCurrentAppBundlePath();
    const QIcon icon = path.isEmpty() ? QIcon() : QFileIconProvider().icon(QFileInfo(path));
    picture->setAppIcon(icon);
    // The path and the icon go in together: with an empty path the label shows no pixmap and its
    // move handler starts no drag.
    appIcon->setApp(path, icon);

    connect(openSettingsButton, &QPushButton::clicked, this, &FullDiskAccessDialog::slotOpenSettings);
}

// Builds the right-hand side and sets two members on the way. The widgets are children of the
// panel, which is itself a child of the dialog, so none needs deleting by hand.
QWidget* FullDiskAccessDialog::createStepsPanel()
{
    auto* const panel = new QWidget(this);
    panel->setObjectName(u"stepsPanel"_s);
    panel->setAutoFillBackground(true);
    panel->setBackgroundRole(QPalette::Base);

    auto* const title = createLabel(u"Grant Full Disk Access"_s, 2.0, panel);
    title->setObjectName(u"titleLabel"_s);
    QFont titleFont = title->font();
    titleFont.setWeight(QFont::Medium);
    title->setFont(titleFont);

    auto* const subtitle = createLabel(
        u"to Trimbo, so it can reach the databases of Safari, Chrome and other programs"_s, 1.15, panel);
    subtitle->setObjectName(u"subtitleLabel"_s);
    fadeText(subtitle, 0.55);

    auto* const steps = new QGridLayout;
    steps->setContentsMargins(0, 0, 0, 0);
    steps->setHorizontalSpacing(8);
    steps->setVerticalSpacing(0);
    steps->setColumnStretch(1, 1);
    addStep(steps, 0, u"1."_s,
            u"Click the button below or open <b>System Settings ▸ Privacy &amp; Security</b> and choose "
            u"<b>Full Disk Access</b>."_s,
            panel);
    // Rows 1 and 3 hold no widgets; with the grid's spacing at zero, their minimum heights make
    // the gaps around the button.
    steps->setRowMinimumHeight(1, 12);
    openSettingsButton = new QPushButton(u"Open System Settings"_s, panel);
    openSettingsButton->setObjectName(u"openSettingsButton"_s);
    openSettingsButton->setDefault(true);
    // Column 1 lines the button up with the step texts, not with their numbers.
    steps->addWidget(openSettingsButton, 2, 1, Qt::AlignLeft);
    steps->setRowMinimumHeight(3, 24);
    addStep(steps, 4, u"2."_s,
            u"<b>Drag</b> the Trimbo icon below onto the Full Disk Access list, then click <b>Quit &amp; "
            u"Reopen</b>."_s,
            panel);

    appIcon = new DraggableAppIcon(panel);
    appIcon->setObjectName(u"appIcon"_s);
    auto* const caption = createLabel(u"<b>Drag this icon to the Full Disk Access list</b>"_s, 1.0, panel);
    caption->setObjectName(u"captionLabel"_s);
    caption->setAlignment(Qt::AlignHCenter);

    auto* const column = new QVBoxLayout(panel);
    column->setContentsMargins(36, 40, 36, 28);
    column->setSpacing(0);
    column->addWidget(title);
    column->addSpacing(8);
    column->addWidget(subtitle);
    column->addSpacing(28);
    column->addLayout(steps);
    // Takes up the spare height, which pushes the icon and its caption to the bottom.
    column->addStretch(1);
    column->addWidget(appIcon, 0, Qt::AlignHCenter);
    column->addSpacing(10);
    column->addWidget(caption);
    return panel;
}

void FullDiskAccessDialog::slotOpenSettings()
{
    MacFullDiskAccess::openSettings();
}

// The result has to be tested for presence, not for its value: a normal close gives an optional
// that holds 0, which still means the run is over.
std::optional<int> FullDiskAccessDialog::execWhenAccessMissing(QApplicationExSingle& app)
{
    if (MacFullDiskAccess::checkIsGranted())
        return std::nullopt;
    // Granting access takes a relaunch, so closing this dialog ends the run.
    FullDiskAccessDialog dialog;
    // A second start of the program brings this dialog forward. The dialog is the connection's
    // context, so the lambda cannot run after it is destroyed.
    QObject::connect(&app, &QApplicationExSingle::anotherInstanceStarted, &dialog,
                     [&dialog] { QApplicationEx::activateAppTopmost(&dialog); });
    // Every way of closing a QDialog ends in finished(), so Esc and the title bar's button stop
    // the loop as well.
    QObject::connect(&dialog, &QDialog::finished, &app, &QCoreApplication::quit);
    // Shown without its own exec(), since the application's loop runs below; the dialog lives on
    // the stack until that loop returns.
    dialog.show();
    return app.exec();
}
