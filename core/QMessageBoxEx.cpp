#include "core/QMessageBoxEx.h"

#include <QFontMetrics>
#include <QLabel>
#include <QShowEvent>
#include <QTextDocument>

using namespace Qt::StringLiterals;

QMessageBoxEx::QMessageBoxEx(QWidget* parent)
    : QMessageBoxLocalized(parent)
{
}

void QMessageBoxEx::setNoWrap(bool value)
{
    noWrap = value;
}

void QMessageBoxEx::setBoldText(bool value)
{
    boldText = value;
}

void QMessageBoxEx::setMinimumTextWidth(int width)
{
    if (auto* const label = mainLabel())
        label->setMinimumWidth(width);
}

void QMessageBoxEx::setMaximumInfoTextWidth(int width)
{
    if (auto* const label = informativeLabel())
        label->setMaximumWidth(width);
}

int QMessageBoxEx::exec()
{
    setCustomTextForButtons();
    return QMessageBoxLocalized::exec();
}

QLabel* QMessageBoxEx::mainLabel() const
{
    return findChild<QLabel*>(u"qt_msgbox_label"_s);
}

QLabel* QMessageBoxEx::informativeLabel() const
{
    return findChild<QLabel*>(u"qt_msgbox_informativelabel"_s);
}

void QMessageBoxEx::showEvent(QShowEvent* event)
{
    QMessageBox::showEvent(event);
    auto* const label = mainLabel();
    if (boldText && label != nullptr && !text().isEmpty())
        makeMainTextBold(label);
    if (!noWrap)
        return;
    if (label != nullptr && !text().isEmpty())
        keepOnOneLine(label, text(), boldText);
    auto* const infoLabel = informativeLabel();
    if (infoLabel != nullptr && !informativeText().isEmpty())
        keepOnOneLine(infoLabel, informativeText(), false);
}

void QMessageBoxEx::makeMainTextBold(QLabel* label) const
{
    QString current = label->text();
    if (current.startsWith("<b>"_L1))
        return; // shown before
    // Plain text (error texts with paths) must stay plain inside the markup.
    const bool rich = label->textFormat() == Qt::RichText
        || (label->textFormat() == Qt::AutoText && Qt::mightBeRichText(current));
    if (!rich)
        current = current.toHtmlEscaped().replace(u'\n', "<br>"_L1);
    label->setTextFormat(Qt::RichText);
    label->setText(u"<b>%1</b>"_s.arg(current));
}

void QMessageBoxEx::keepOnOneLine(QLabel* label, const QString& text, bool bold)
{
    // Measure what is shown (not the markup), in the weight it is shown in;
    // lines the text breaks itself are measured one by one.
    QFont font = label->font();
    font.setBold(bold);
    const QFontMetrics metrics(font);
    int textWidth = 0;
    for (const auto& line : text.split(u'\n'))
        textWidth = qMax(textWidth, metrics.horizontalAdvance(line));
    // The margin keeps rounding in the layout from wrapping the last word.
    label->setMinimumWidth(qMax(label->minimumWidth(), textWidth + metrics.averageCharWidth()));
}
