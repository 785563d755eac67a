/*
 * Keeps the report as list rows of sanitized text and serves copying, saving and the context menu
 * from those rows. The whole log goes through asPlainText, for the clipboard as for the file.
 * Saving from the menu asks for a name first and then calls the overload that writes and reports a
 * failure.
 */
#include "ui/LogView.h"

#include "ui/ContextMenuKey.h"

#include "app/ConsoleOutput.h"

#include "core/QMessageBoxLocalized.h"

#include <QAction>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDir>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QSaveFile>

using namespace Qt::StringLiterals;

LogView::LogView(QWidget* parent)
    : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::SingleSelection);
    setWordWrap(false);
    setUniformItemSizes(true);
    ContextMenuKey::install(this);

    // The usual copy keys copy what "Copy line" would, or the whole log.
    auto* const copy = new QAction(this);
    copy->setShortcut(QKeySequence::Copy);
    // The shortcut fires only while the list itself has the focus, so other widgets of the window
    // keep their own copy keys.
    copy->setShortcutContext(Qt::WidgetShortcut);
    connect(copy, &QAction::triggered, this, [this] { copySelectionToClipboard(); });
    addAction(copy);
}

LogView::~LogView() = default;

void LogView::slotAddLine(const QString& text, bool bold)
{
    // Profile and file names come from other programs' files: shown, copied and
    // saved as the console shows them, control characters as \xNN.
    auto* const item = new QListWidgetItem(ConsoleOutput::sanitize(text), this);
    if (bold) {
        // An item without a font of its own returns an invalid value here; the list's font is then
        // the base, and only the weight changes.
        const auto stored = item->data(Qt::FontRole);
        auto font = stored.isValid() ? stored.value<QFont>() : this->font();
        font.setWeight(QFont::Bold);
        item->setFont(font);
    }
    scrollToBottom();
}

void LogView::clearLog()
{
    clear();
}

QString LogView::asPlainText() const
{
    QStringList lines;
    lines.reserve(count());
    for (int row = 0; row < count(); ++row)
        lines.append(item(row)->text());
    return lines.join(u'\n');
}

void LogView::copySelectionToClipboard() const
{
    QStringList lines;
    for (const auto* const selected : selectedItems())
        lines.append(selected->text());
    if (lines.isEmpty())
        lines.append(asPlainText());
    QGuiApplication::clipboard()->setText(lines.join(u'\n'));
}

void LogView::saveToFile()
{
    const auto fileName = QFileDialog::getSaveFileName(window(), u"Save the log"_s,
                                                       QDir::homePath() + u"/trimbo.log"_s,
                                                       u"Log files (*.log);;All files (*)"_s);
    if (!fileName.isEmpty())
        saveToFile(fileName);
}

bool LogView::saveToFile(const QString& fileName)
{
    // A save file replaces the old log only once the new one is complete, so a
    // full disk never leaves half a log behind; a failed write is reported too.
    QSaveFile file(fileName);
    // The chain ends at the first failure. Without a successful commit() the QSaveFile drops what
    // it wrote and the old file stays.
    const bool saved = file.open(QIODevice::WriteOnly)
        && file.write(asPlainText().toUtf8() + '\n') >= 0 && file.commit();
    if (!saved) {
        QMessageBoxLocalized::critical(window(), u"Trimbo"_s,
                                       u"Cannot write %1"_s.arg(QDir::toNativeSeparators(fileName)),
                                       QMessageBox::Ok, QMessageBox::NoButton);
    }
    return saved;
}

std::unique_ptr<QMenu> LogView::createContextMenu()
{
    if (count() == 0)
        return nullptr;
    auto menu = std::make_unique<QMenu>();
    auto* const copyLine = menu->addAction(u"Copy line"_s);
    // An item can be current without being selected. Copying would then fall back to the whole
    // log, which is not what "Copy line" says.
    copyLine->setEnabled(currentItem() && currentItem()->isSelected());
    connect(copyLine, &QAction::triggered, this, [this] { copySelectionToClipboard(); });
    connect(menu->addAction(u"Copy all"_s), &QAction::triggered, this,
            [this] { QGuiApplication::clipboard()->setText(asPlainText()); });
    connect(menu->addAction(u"Save..."_s), &QAction::triggered, this,
            [this] { saveToFile(); });
    return menu;
}

void LogView::contextMenuEvent(QContextMenuEvent* event)
{
    // exec() returns when the menu has closed, so the chosen action runs while the menu still
    // exists; the unique_ptr deletes it afterwards.
    if (const auto menu = createContextMenu())
        menu->exec(event->globalPos());
}
