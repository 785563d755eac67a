#pragma once

class QAbstractButton;
class QDialog;
class QString;

/// Small layout and button helpers for dialogs.
namespace GraphicHelpers {

/// Sets the right margin to `second` and the bottom margin to `first` of the
/// dialog's layout; -1 keeps a margin as it is.
void decreaseDialogLayoutMargins(QDialog* dialog, int first, int second);

void setButtonCheckedWithoutEmmitingSignal(QAbstractButton* button, bool checked);
/// The text (the button's own when empty) with n blanks on either side.
void setButtonTextWithSpacing(QAbstractButton* button, int n, const QString& text);
/// The button's own text with four blanks on either side.
void adjustButtonTextWithSpacing(QAbstractButton* button);

} // namespace GraphicHelpers
