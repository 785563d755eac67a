#pragma once

#include <QMap>
#include <QMessageBox>
#include <QString>

/// A message box whose standard buttons carry the captions of the language
/// file ("core/QMessageBoxEx/button..."). The captions are kept class-wide,
/// so every later box uses them; a box never quits the application on close.
class QMessageBoxLocalized : public QMessageBox
{
    Q_OBJECT

public:
    explicit QMessageBoxLocalized(QWidget* parent = nullptr);

    /// Sets the caption used for the button from now on; an empty text is ignored.
    static void setCustomTextForButton(QMessageBox::StandardButton button, const QString& text);
    /// Gives this box's standard buttons their stored captions.
    void setCustomTextForButtons();

    /// Runs the box modally; returns the pressed QMessageBox::StandardButton.
    int exec() override;

    // Modal boxes with the stored captions; they return the pressed button.
    // The text is shown as plain text, since it often carries paths and names
    // read from other programs' files.
    static QMessageBox::StandardButton critical(QWidget* parent, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons = Ok,
                                                QMessageBox::StandardButton defaultButton = NoButton);
    static QMessageBox::StandardButton information(QWidget* parent, const QString& title,
                                                   const QString& text,
                                                   QMessageBox::StandardButtons buttons = Ok,
                                                   QMessageBox::StandardButton defaultButton = NoButton);
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title,
                                                const QString& text,
                                                QMessageBox::StandardButtons buttons = Yes | No,
                                                QMessageBox::StandardButton defaultButton = NoButton);
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title,
                                               const QString& text,
                                               QMessageBox::StandardButtons buttons = Ok,
                                               QMessageBox::StandardButton defaultButton = NoButton);

private:
    static QMessageBox::StandardButton showBox(QMessageBox::Icon icon, QWidget* parent,
                                               const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons,
                                               QMessageBox::StandardButton defaultButton);
    static void loadCaptionsFromLocale();

    static QMap<QMessageBox::StandardButton, QString> m_customButtonNames;
};
