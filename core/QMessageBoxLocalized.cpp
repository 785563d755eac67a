/*
 * Keeps one caption map for the whole process and writes it onto the standard buttons of a box
 * just before the box runs. Each construction reads the captions from the application's locale
 * again, so the map is filled before exec() copies it to the buttons. The static message functions
 * differ only in the icon they hand to showBox, which builds a box on the stack, runs it and
 * returns the pressed button. The map has no lock, so it belongs to the GUI thread like the
 * widgets themselves.
 */
#include "core/QMessageBoxLocalized.h"

#include "core/AppLocale.h"
#include "core/QApplicationEx.h"

#include <QAbstractButton>

using namespace Qt::StringLiterals;

QMap<QMessageBox::StandardButton, QString> QMessageBoxLocalized::m_customButtonNames;

QMessageBoxLocalized::QMessageBoxLocalized(QWidget* parent)
    : QMessageBox(parent)
{
    // Dismissing a box must not end the program, even with no window left open.
    setAttribute(Qt::WA_QuitOnClose, false);
    loadCaptionsFromLocale();
}

void QMessageBoxLocalized::loadCaptionsFromLocale()
{
    // The cast gives null when no application object exists or it is of another class; the map
    // then stays as it is, and buttons without an entry keep Qt's own captions.
    const auto* const app = qobject_cast<QApplicationEx*>(QCoreApplication::instance());
    const AppLocale* const locale = app != nullptr ? app->locale() : nullptr;
    if (locale == nullptr)
        return;
    static const struct
    {
        QMessageBox::StandardButton button;
        const char16_t* key;
    } captionKeys[] = {
        {QMessageBox::Ok, u"core/QMessageBoxEx/buttonOK"},
        {QMessageBox::Cancel, u"core/QMessageBoxEx/buttonCancel"},
        {QMessageBox::Close, u"core/QMessageBoxEx/buttonClose"},
        {QMessageBox::Yes, u"core/QMessageBoxEx/buttonYes"},
        {QMessageBox::No, u"core/QMessageBoxEx/buttonNo"},
    };
    for (const auto& entry : captionKeys) {
        QString text;
        // A failed lookup leaves the button's earlier entry in place, so a language file may cover
        // only some of the buttons.
        if (locale->getString(QString::fromUtf16(entry.key), text))
            setCustomTextForButton(entry.button, text);
    }
}

void QMessageBoxLocalized::setCustomTextForButton(QMessageBox::StandardButton button,
                                                  const QString& text)
{
    if (!text.isEmpty())
        m_customButtonNames.insert(button, text);
}

void QMessageBoxLocalized::setCustomTextForButtons()
{
    // The map may name buttons this box does not have; button() returns null for those. Only
    // buttons that already exist get a caption, so the standard buttons must be set first.
    for (auto it = m_customButtonNames.cbegin(); it != m_customButtonNames.cend(); ++it) {
        if (auto* const standardButton = button(it.key()))
            standardButton->setText(it.value());
    }
}

int QMessageBoxLocalized::exec()
{
    // Done here so that buttons added after construction are covered too; setting the same
    // captions twice changes nothing.
    setCustomTextForButtons();
    return QMessageBox::exec();
}

QMessageBox::StandardButton QMessageBoxLocalized::showBox(QMessageBox::Icon icon, QWidget* parent,
                                                          const QString& title, const QString& text,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton)
{
    QMessageBoxLocalized box(parent);
    box.setIcon(icon);
    box.setWindowTitle(title);
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    box.setStandardButtons(buttons);
    // Must follow setStandardButtons: Qt ignores a default button that the box does not contain
    // yet.
    box.setDefaultButton(defaultButton);
    box.setCustomTextForButtons();
    // Closing the box without a click yields Qt's escape button: No for Yes | No, and Ok when that
    // is the sole button.
    return static_cast<QMessageBox::StandardButton>(box.exec());
}

QMessageBox::StandardButton QMessageBoxLocalized::critical(QWidget* parent, const QString& title,
                                                           const QString& text,
                                                           QMessageBox::StandardButtons buttons,
                                                           QMessageBox::StandardButton defaultButton)
{
    return showBox(Critical, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton QMessageBoxLocalized::information(QWidget* parent, const QString& title,
                                                              const QString& text,
                                                              QMessageBox::StandardButtons buttons,
                                                              QMessageBox::StandardButton defaultButton)
{
    return showBox(Information, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton QMessageBoxLocalized::question(QWidget* parent, const QString& title,
                                                           const QString& text,
                                                           QMessageBox::StandardButtons buttons,
                                                           QMessageBox::StandardButton defaultButton)
{
    return showBox(Question, parent, title, text, buttons, defaultButton);
}

QMessageBox::StandardButton QMessageBoxLocalized::warning(QWidget* parent, const QString& title,
                                                          const QString& text,
                                                          QMessageBox::StandardButtons buttons,
                                                          QMessageBox::StandardButton defaultButton)
{
    return showBox(Warning, parent, title, text, buttons, defaultButton);
}
