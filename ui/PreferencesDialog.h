#pragma once

#include "app/MinimumGain.h"
#include "core/QDialogEx.h"

class QLineEdit;

/// File > Preferences...: the least a database must win to be compacted.
class PreferencesDialog : public QDialogEx
{
    Q_OBJECT

public:
    explicit PreferencesDialog(const MinimumGain& gain, QWidget* parent = nullptr);
    ~PreferencesDialog() override;

    /// What the user entered; valid once the dialog was accepted.
    MinimumGain getMinimumGain() const;

    /// Refuses a value that means nothing, and says what would.
    void accept() override;

private:
    QLineEdit* minimumGainEdit = nullptr;
};
