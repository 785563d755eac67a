/*
 * Adjusts a dialog's margins and a button's state or caption; a null dialog, layout or button
 * makes the call do nothing.
 */
#include "core/GraphicHelpers.h"

#include <QAbstractButton>
#include <QDialog>
#include <QLayout>
#include <QSignalBlocker>

namespace GraphicHelpers {

void decreaseDialogLayoutMargins(QDialog* dialog, int first, int second)
{
    auto* const layout = dialog != nullptr ? dialog->layout() : nullptr;
    if (layout == nullptr)
        return;
    QMargins margins = layout->contentsMargins();
    if (second != -1)
        margins.setRight(second);
    if (first != -1)
        margins.setBottom(first);
    layout->setContentsMargins(margins);
}

void setButtonCheckedWithoutEmmitingSignal(QAbstractButton* button, bool checked)
{
    if (button == nullptr)
        return;
    // Signals stay blocked until the blocker goes out of scope, so slots connected to toggled() do
    // not run for this change.
    const QSignalBlocker blocker(button);
    button->setChecked(checked);
}

void setButtonTextWithSpacing(QAbstractButton* button, int n, const QString& text)
{
    if (button == nullptr)
        return;
    const QString blanks(qMax(0, n), u' ');
    button->setText(blanks + (text.isEmpty() ? button->text() : text) + blanks);
}

void adjustButtonTextWithSpacing(QAbstractButton* button)
{
    // Blanks add up over repeated calls: "OK" adjusted twice has eight on either side, not four.
    setButtonTextWithSpacing(button, 4, {});
}

} // namespace GraphicHelpers
