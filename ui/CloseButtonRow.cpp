/*
 * Appends a right-aligned button row to a dialog's layout; the caller receives the button's
 * pointer, but the dialog is its parent and deletes it.
 */
#include "ui/CloseButtonRow.h"

#include <QBoxLayout>
#include <QDialog>
#include <QPushButton>

using namespace Qt::StringLiterals;

namespace CloseButtonRow {

QPushButton* add(QDialog* dialog, QBoxLayout* layout)
{
    // Has no parent until addLayout() hands it over.
    auto* const row = new QHBoxLayout;
    auto* const button = new QPushButton(u"Close"_s, dialog);
    button->setObjectName(u"closeButton"_s);
    button->setDefault(true);
    row->addStretch(1);
    row->addWidget(button);
    layout->addLayout(row);
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    return button;
}

} // namespace CloseButtonRow
