/*
 * Builds a fixed-size window from an icon, a name and a rich-text description, all filled in once
 * by the constructor. The two text builders are static, so the same wording can be had without
 * creating a dialog.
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

} // namespace

AboutDialog::AboutDialog(QWidget* parent)
    : QDialogEx(parent)
{
    auto* const layout = new QVBoxLayout(this);

    auto* const top = new QHBoxLayout;
    iconLabel = new QLabel(this);
    iconLabel->setObjectName(u"iconLabel"_s);
    iconLabel->setFixedSize(iconSize, iconSize);
    // An icon may offer only a smaller pixmap; it is then stretched to fill the 64 by 64 label.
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

    setFixedSize(420, 220);
    setWindowTitle(u"About %1"_s.arg(TrimboApp::applicationDisplayName()));

    // Without a parent the dialog asks itself, and a widget with no icon of its own falls back to
    // the application's.
    const QWidget* const iconSource = parent != nullptr ? parent : this;
    iconLabel->setPixmap(
        iconSource->windowIcon().pixmap(QSize(iconSize, iconSize), QIcon::Normal, QIcon::Off));

    auto nameFont = nameLabel->font();
    nameFont.setWeight(QFont::Bold);
    // A 9-point default becomes 12 points.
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
    // One arg() call fills both places, so a percent sign in the first value is not taken for a
    // marker. Version 3.0.4 with build 17 ends in 3.0.4.17.
    return u"%1 %2"_s.arg(TrimboApp::applicationDisplayName(),
                          TrimboApp::versionString() + u'.'
                              + QString::number(QApplicationEx::applicationVersionBuild()));
}

QString AboutDialog::getDescriptionText()
{
    // Here arg() applies to the last literal alone; escaping keeps a quote in the URL from ending
    // the href.
    return u"Speeds up Firefox, Chrome and other programs by compacting their SQLite databases."_s
           u"<br><br>"_s
           u"\u00a9 Quellix Software<br><br>"_s
           + u"<a href=\"%1\">Home page</a>"_s.arg(TrimboApp::homePageUrl().toHtmlEscaped());
}
