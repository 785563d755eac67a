#pragma once

#include "core/QDialogEx.h"

class QPlainTextEdit;
class QPushButton;

/// The command-line usage in a read-only, monospaced, unwrapped text box.
class CommandLineDialog : public QDialogEx
{
    Q_OBJECT

public:
    explicit CommandLineDialog(QWidget* parent = nullptr);

private:
    void resizeToText();

    QPlainTextEdit* textBox = nullptr;
    QPushButton* closeButton = nullptr;
};
