#pragma once

#include "core/QDialogEx.h"

class QLabel;
class QPushButton;

/// Trimbo's icon, name and full version, what it does, who makes it, its
/// licence and that of the Qt it runs with, and a link to the home page.
class AboutDialog : public QDialogEx
{
    Q_OBJECT

public:
    explicit AboutDialog(QWidget* parent = nullptr);

    /// "Trimbo 3.0.4.<build>".
    static QString getNameText();
    /// The rich text below the name.
    static QString getDescriptionText();

private:
    QLabel* iconLabel = nullptr;
    QLabel* nameLabel = nullptr;
    QLabel* textLabel = nullptr;
    QPushButton* closeButton = nullptr;
};
