#include "ui/CommandLineDialog.h"

#include "app/CommandLine.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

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

    auto* const bottom = new QHBoxLayout;
    closeButton = new QPushButton(u"Close"_s, this);
    closeButton->setObjectName(u"closeButton"_s);
    closeButton->setDefault(true);
    bottom->addStretch(1);
    bottom->addWidget(closeButton);
    layout->addLayout(bottom);

    resize(620, 380);
    setWindowTitle(u"Command line"_s);
    textBox->setPlainText(CommandLine::getUsageText());

    connect(closeButton, &QPushButton::clicked, this, &QDialog::accept);
}
