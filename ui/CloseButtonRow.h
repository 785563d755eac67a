#pragma once

class QBoxLayout;
class QDialog;
class QPushButton;

/// The bottom row of Trimbo's small dialogs: a stretch, then "Close" as the
/// default button, which accepts the dialog.
namespace CloseButtonRow {

QPushButton* add(QDialog* dialog, QBoxLayout* layout);

} // namespace CloseButtonRow
