#pragma once

#include "core/QMessageBoxLocalized.h"

class QLabel;
class QShowEvent;

/// A localized message box whose main text is bold by default and that can
/// keep its texts on one line each.
class QMessageBoxEx : public QMessageBoxLocalized
{
    Q_OBJECT

public:
    explicit QMessageBoxEx(QWidget* parent = nullptr);

    /// Lay out the main and informative texts on one line each.
    void setNoWrap(bool noWrap);
    /// Show the main text in bold (the default).
    void setBoldText(bool boldText);
    void setMinimumTextWidth(int width);
    void setMaximumInfoTextWidth(int width);

    int exec() override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QLabel* mainLabel() const;
    QLabel* informativeLabel() const;
    static void makeMainTextBold(QLabel* label);
    static void keepOnOneLine(QLabel* label, const QString& text);

    bool noWrap = false;
    bool boldText = true;
};
