/*
 * Builds the window that offers a new version and turns the user's answer into a dialog result.
 * The constructor fills it once from the checker, whose update must already exist because its
 * version, notes and install flag are read without a null test. Each button, like the window's
 * close button, ends in done() with a Result value, and acting on that value is left to the code
 * that opened the dialog. Only the automatic-check box reaches back into the checker while the
 * dialog is open.
 */
#include "core/UpdateChecker/QUpdatesDialog.h"

#include "core/AppLocale.h"
#include "core/GraphicHelpers.h"
#include "core/UpdateChecker/AvailableUpdate.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/WindowHelpers.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

QLabel* makeBoldLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
    return label;
}

// Only an absolute web address leaves the dialog, to the desktop's browser;
// a relative or file link in the notes goes nowhere.
void openReleaseNoteLink(const QUrl& url)
{
    if (!url.isRelative() && (url.scheme() == "https"_L1 || url.scheme() == "http"_L1) && !url.host().isEmpty())
        QDesktopServices::openUrl(url);
}

// Without a locale the bare key is shown: "UpdateAlertTitle" is looked up as
// "core/UpdateChecker/UpdateAlertTitle", but returned unprefixed when there is none.
QString text(const QUpdateChecker* checker, const QString& key)
{
    return checker->getLocale() ? checker->getLocale()->getString(u"core/UpdateChecker/"_s + key) : key;
}

} // namespace

QUpdatesDialog::QUpdatesDialog(QUpdateChecker* checker, QWidget* parent)
    : QDialogEx(parent)
    , checker(checker)
{
    // Closing this dialog must not end the application when it is the last visible window.
    setAttribute(Qt::WA_QuitOnClose, false);
    setupUI();
    adjustSize();
}

// The returned layout has no parent until the caller adds it to another layout; the label already
// belongs to the given parent.
QVBoxLayout* QUpdatesDialog::createIconColumn(QWidget* parent, const QIcon& icon)
{
    constexpr int iconSize = 64;
    auto* column = new QVBoxLayout;
    auto* label = new QLabel(parent);
    // QIcon::pixmap may return less than 64 x 64, as it does not enlarge; the fixed size keeps the
    // column's width regardless.
    label->setFixedSize(iconSize, iconSize);
    label->setPixmap(icon.pixmap(iconSize, iconSize));
    column->addWidget(label);
    column->addStretch();
    return column;
}

void QUpdatesDialog::setupUI()
{
    setWindowTitle(text(checker, u"UpdateAlertTitle"_s));
    auto* layout = new QHBoxLayout(this);

    layout->addLayout(QUpdatesDialog::createIconColumn(this, checker->getApplicationIcon()));

    auto* column = new QVBoxLayout;
    const QString name = checker->getApplicationName();
    auto* title = makeBoldLabel(text(checker, u"NewVersionAvailable"_s).arg(name), this);
    title->setObjectName(u"titleLabel"_s);
    // The version name comes from the feed: shown as written.
    auto* description = new QLabel(text(checker, u"NewVersionAvailableText"_s)
                                       .arg(name, checker->getUpdate()->getLatestVersion(),
                                            checker->getApplicationVersion()),
                                   this);
    description->setTextFormat(Qt::PlainText);
    description->setObjectName(u"descriptionLabel"_s);
    description->setWordWrap(true);
    description->setMinimumWidth(457);
    auto* notesLabel = makeBoldLabel(text(checker, u"UpdateAlertReleaseNotes"_s), this);
    auto* notes = new QTextBrowser(this);
    notes->setObjectName(u"releaseNotes"_s);
    notes->setReadOnly(true);
    // Otherwise the browser would load a clicked link itself; anchorClicked is still emitted and
    // leads to openReleaseNoteLink.
    notes->setOpenLinks(false);
    notes->setOpenExternalLinks(false);
    connect(notes, &QTextBrowser::anchorClicked, this, &openReleaseNoteLink);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::LinksAccessibleByMouse
                                   | Qt::LinksAccessibleByKeyboard);
    notes->setMinimumHeight(200);
    notes->setHtml(checker->getUpdate()->toHTML());
    auto* automatic = new QCheckBox(text(checker, u"UpdateAlertAutomaticUpdates"_s), this);
    automatic->setObjectName(u"automaticCheckBox"_s);
    // Set before connecting, so showing the stored choice does not write it back through
    // slotAutoUpdateToggle.
    automatic->setChecked(checker->isCheckOnStartup());
    connect(automatic, &QCheckBox::toggled, this, &QUpdatesDialog::slotAutoUpdateToggle);

    auto* buttons = new QDialogButtonBox(this);
    auto* remind = buttons->addButton(text(checker, u"UpdateAlertRemindLater"_s), QDialogButtonBox::AcceptRole);
    auto* install = buttons->addButton(text(checker, u"UpdateAlertInstall"_s), QDialogButtonBox::AcceptRole);
    auto* skip = buttons->addButton(text(checker, u"UpdateAlertSkip"_s), QDialogButtonBox::ResetRole);
    remind->setObjectName(u"remindButton"_s);
    install->setObjectName(u"installButton"_s);
    skip->setObjectName(u"skipButton"_s);
    // Without an explicit default, the button box would pick its first AcceptRole button, which is
    // the remind button.
    install->setDefault(true);
    // Two buttons share AcceptRole, so the box's accepted() signal could not tell them apart; each
    // button's own click is used instead.
    connect(remind, &QPushButton::clicked, this, &QUpdatesDialog::slotRemindLater);
    connect(install, &QPushButton::clicked, this, &QUpdatesDialog::slotInstall);
    connect(skip, &QPushButton::clicked, this, &QUpdatesDialog::slotSkip);

    for (QWidget* widget : {static_cast<QWidget*>(description), static_cast<QWidget*>(notesLabel),
                            static_cast<QWidget*>(automatic), static_cast<QWidget*>(notes)})
        WindowHelpers::Darwin::setWidgetSmallFont(widget);
    // With no settings store there is nowhere to keep a skipped version or the automatic-check
    // choice, so neither is offered.
    if (!checker->getSettings()) {
        skip->hide();
        automatic->hide();
    }
    if (checker->getUpdate()->isNoInstall())
        install->setEnabled(false);

    column->addWidget(title);
    column->addWidget(description);
    column->addWidget(notesLabel);
    column->addWidget(notes);
    column->addWidget(automatic);
    column->addWidget(buttons);
    layout->addLayout(column);
    GraphicHelpers::decreaseDialogLayoutMargins(this, 8, 8);
}

void QUpdatesDialog::slotRemindLater()
{
    done(RemindLater);
}

// Skip has the value 1, the same as QDialog::Accepted, so callers must compare with Result and not
// treat Accepted as consent to install.
void QUpdatesDialog::slotSkip()
{
    done(Skip);
}

void QUpdatesDialog::slotInstall()
{
    done(Install);
}

// Applied at once, so the choice stands whichever button closes the dialog afterwards.
void QUpdatesDialog::slotAutoUpdateToggle(bool checked)
{
    checker->setCheckOnStartup(checked);
}

void QUpdatesDialog::closeEvent(QCloseEvent* event)
{
    // The close event is refused because done() itself hides the dialog and sets the result.
    event->ignore();
    done(RemindLater);
}
