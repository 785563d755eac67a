/*
 * Shows the usage text in a resizable window, with the shared close row beneath it.
 */
#include "ui/CommandLineDialog.h"

#include "app/CommandLine.h"
#include "ui/CloseButtonRow.h"

#include <QFontDatabase>
#include <QPlainTextEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

CommandLineDialog::CommandLineDialog(QWidget* parent)
    : QDialogEx(parent)
{
    auto* const layout = new QVBoxLayout(this);

    textBox = new QPlainTextEdit(this);
    textBox->setObjectName(u"textBox"_s);
    textBox->setReadOnly(true);
    // Wrapping would break the column alignment that the fixed-width font gives, so long lines
    // scroll sideways instead.
    textBox->setLineWrapMode(QPlainTextEdit::NoWrap);
    textBox->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // The stretch gives the extra height to the text when the window grows.
    layout->addWidget(textBox, 1);

    closeButton = CloseButtonRow::add(this, layout);

    resize(620, 380);
    setWindowTitle(u"Command line"_s);
    textBox->setPlainText(CommandLine::getUsageText());
}
