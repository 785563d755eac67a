/*
 * Shows the usage text in a read-only box and fits the dialog to it. The constructor sets the font
 * and the text before it calls resizeToText, which measures both.
 */
#include "ui/CommandLineDialog.h"

#include "app/CommandLine.h"
#include "ui/CloseButtonRow.h"

#include <QFontDatabase>
#include <QFontMetrics>
#include <QPlainTextEdit>
#include <QScreen>
#include <QTextDocument>
#include <QVBoxLayout>

#include <algorithm>

using namespace Qt::StringLiterals;

CommandLineDialog::CommandLineDialog(QWidget* parent)
    : QDialogEx(parent)
{
    auto* const layout = new QVBoxLayout(this);

    textBox = new QPlainTextEdit(this);
    textBox->setObjectName(u"textBox"_s);
    textBox->setReadOnly(true);
    textBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    textBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    layout->addWidget(textBox, 1);

    closeButton = CloseButtonRow::add(this, layout);

    setWindowTitle(u"Command line"_s);
    textBox->setPlainText(CommandLine::getUsageText());
    resizeToText();
}

// The whole text fits without scrolling where the screen allows it; a
// fixed size would hide the last example under the horizontal scroll bar.
void CommandLineDialog::resizeToText()
{
    const QFontMetrics metrics(textBox->font());
    const QStringList lines = textBox->toPlainText().split(u'\n');
    int textWidth = 0;
    for (const auto& line : lines)
        textWidth = std::max(textWidth, metrics.horizontalAdvance(line));
    // Frame and document margin count on both sides; the average character width is slack on top.
    const int margins = 2 * (textBox->frameWidth() + int(textBox->document()->documentMargin()))
                        + metrics.averageCharWidth();
    const QSize textSize(textWidth + margins,
                         int(lines.size() + 1) * metrics.lineSpacing() + margins);

    // The minimum size makes the layout's sizeHint() take in the whole text. It is dropped again
    // right after, so the user can still shrink the dialog.
    textBox->setMinimumSize(textSize);
    QSize wanted = sizeHint().expandedTo(QSize(620, 380));
    textBox->setMinimumSize(0, 0);
    // With 1000 pixels of available height the dialog gets at most 900.
    if (const auto* const shown = screen())
        wanted = wanted.boundedTo(shown->availableSize() * 9 / 10);
    resize(wanted);
}
