#include "core/QMessageBoxEx.h"

#include <QFontMetrics>
#include <QLabel>
#include <QShowEvent>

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
        keepOnOneLine(label, text());
    auto* const infoLabel = informativeLabel();
    if (infoLabel != nullptr && !informativeText().isEmpty())
        keepOnOneLine(infoLabel, informativeText());
}

void QMessageBoxEx::makeMainTextBold(QLabel* label)
{
    // A bold font rather than "<b>" markup: the text keeps its format, so a
    // plain error text with "<" or "&" in a path shows as written, and
    // showing the box again changes nothing.
    QFont font = label->font();
    font.setBold(true);
    label->setFont(font);
}

void QMessageBoxEx::keepOnOneLine(QLabel* label, const QString& text)
{
    // Lines the text breaks itself are measured one by one; the margin keeps
    // rounding in the layout from wrapping the last word.
    const QFontMetrics metrics(label->font());
    int textWidth = 0;
    for (const auto& line : text.split(u'\n'))
        textWidth = qMax(textWidth, metrics.horizontalAdvance(line));
    label->setMinimumWidth(qMax(label->minimumWidth(), textWidth + metrics.averageCharWidth()));
}
