/*
 * Edits one MinimumGain as free text. The constructor shows the current value, OK leads to
 * accept(), which closes the dialog only when the text parses, and getMinimumGain() parses the
 * same field again for the caller. The field's text is the only state.
 */
#include "ui/PreferencesDialog.h"

#include "core/QMessageBoxLocalized.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;

PreferencesDialog::PreferencesDialog(const MinimumGain& gain, QWidget* parent)
    : QDialogEx(parent)
{
    setWindowTitle(u"Preferences"_s);
    auto* const layout = new QVBoxLayout(this);
    auto* const form = new QFormLayout;
    minimumGainEdit = new QLineEdit(gain.toString(), this);
    minimumGainEdit->setObjectName(u"minimumGainEdit"_s);
    minimumGainEdit->setPlaceholderText(u"2 % and 1 MB"_s);
    minimumGainEdit->setToolTip(u"A size such as 500kB or 2MB, or a share of the file such as 5%. "
                                u"0 compacts every database; empty leaves alone those with under 2 % and "
                                u"1 MB to win and their pages in order."_s);
    form->addRow(u"Leave alone files with less to win than:"_s, minimumGainEdit);
    layout->addLayout(form);
    auto* const buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &PreferencesDialog::accept);
    // Cancel skips the parse check and does not restore the first value, so the field may then
    // hold anything.
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

PreferencesDialog::~PreferencesDialog() = default;

MinimumGain PreferencesDialog::getMinimumGain() const
{
    // The fallback is reached only with text that accept() would refuse, such as after a cancel.
    return MinimumGain::parse(minimumGainEdit->text()).value_or(MinimumGain());
}

void PreferencesDialog::accept()
{
    if (!MinimumGain::parse(minimumGainEdit->text())) {
        // arg() replaces only "%1"; the "%" of "5%" stays as it is because no digit follows it.
        QMessageBoxLocalized::warning(this, u"Trimbo"_s,
                                      u"\"%1\" is no size. Give a size such as 500kB or 2MB, a share of the "
                                      u"file such as 5%, 0 to compact every database, or nothing for the "
                                      u"default."_s.arg(minimumGainEdit->text()),
                                      QMessageBox::Ok, QMessageBox::NoButton);
        // Without QDialog::accept() the dialog stays open and the text can be corrected.
        return;
    }
    QDialog::accept();
}
