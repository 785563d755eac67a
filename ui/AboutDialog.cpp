/*
 * Builds the fixed-size about box once, in the constructor. The layouts and empty labels come
 * first, then the icon, the bold name and the rich text are filled in. Both texts come from static
 * functions that need no dialog, so they can be had without opening one.
 */
#include "ui/AboutDialog.h"

#include "app/TrimboApp.h"
#include "ui/CloseButtonRow.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

constexpr int iconSize = 64;

const QString gplUrl = u"https://www.gnu.org/licenses/gpl-3.0.html"_s;
const QString lgplUrl = u"https://www.gnu.org/licenses/lgpl-3.0.html"_s;

// Escapes the address, so a quote in it cannot end the href attribute, but inserts the text as it
// is: callers must pass text that is already valid HTML.
QString link(const QString& url, const QString& text)
{
    return u"<a href=\"%1\">%2</a>"_s.arg(url.toHtmlEscaped(), text);
}

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialogEx(parent)
{
    auto* const layout = new QVBoxLayout(this);

    // Has no parent until addLayout() below hands it to the outer layout, which then owns it.
    auto* const top = new QHBoxLayout;
    iconLabel = new QLabel(this);
    iconLabel->setObjectName(u"iconLabel"_s);
    iconLabel->setFixedSize(iconSize, iconSize);
    iconLabel->setScaledContents(true);
    top->addWidget(iconLabel, 0, Qt::AlignTop);
    auto* const texts = new QVBoxLayout;
    nameLabel = new QLabel(this);
    nameLabel->setObjectName(u"nameLabel"_s);
    textLabel = new QLabel(this);
    textLabel->setObjectName(u"textLabel"_s);
    texts->addWidget(nameLabel);
    texts->addWidget(textLabel);
    texts->addStretch(1);
    top->addLayout(texts, 1);
    layout->addLayout(top);

    closeButton = CloseButtonRow::add(this, layout);

    // Tall enough for the licence lines at the default font.
    setFixedSize(420, 300);
    setWindowTitle(u"About %1"_s.arg(TrimboApp::applicationDisplayName()));

    // Without a parent the dialog's own windowIcon() is used, which falls back to the
    // application's icon.
    const QWidget* const iconSource = parent != nullptr ? parent : this;
    iconLabel->setPixmap(
        iconSource->windowIcon().pixmap(QSize(iconSize, iconSize), QIcon::Normal, QIcon::Off));

    auto nameFont = nameLabel->font();
    nameFont.setWeight(QFont::Bold);
    nameFont.setPointSize(nameFont.pointSize() + 3);
    nameLabel->setFont(nameFont);
    nameLabel->setText(getNameText());

    textLabel->setTextFormat(Qt::RichText);
    textLabel->setOpenExternalLinks(true);
    textLabel->setWordWrap(true);
    textLabel->setText(getDescriptionText());
}

QString AboutDialog::getNameText()
{
    return u"%1 %2"_s.arg(TrimboApp::applicationDisplayName(),
                          TrimboApp::versionString() + u'.'
                              + QString::number(QApplicationEx::applicationVersionBuild()));
}

QString AboutDialog::getDescriptionText()
{
    // The Qt that runs, which may be newer than the one Trimbo was built with.
    const QString qtVersion = QString::fromLatin1(qVersion()).toHtmlEscaped();
    // Each arg() binds tighter than +, so it fills only the literal it is called on, and the
    // numbering starts again at %1 in the next piece.
    return u"Speeds up Firefox, Chrome and other programs by compacting their SQLite databases."_s
           u"<br><br>"_s
           u"\u00a9 Quellix Software<br><br>"_s
           + u"Trimbo is free software under the %1, version 3 or later.<br>"_s.arg(
               link(gplUrl, u"GNU General Public License"_s))
           + u"It uses Qt %1, which is licensed under the %2, version 3.<br><br>"_s.arg(
               qtVersion, link(lgplUrl, u"GNU Lesser General Public License"_s))
           + link(TrimboApp::homePageUrl(), u"Home page"_s);
}
