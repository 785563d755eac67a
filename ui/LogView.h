#pragma once

#include <QListWidget>
#include <QString>

#include <memory>

class QMenu;

/// The compaction report, one row per line, headings in bold. Its context
/// menu copies a line or the whole log and saves it to a text file.
class LogView : public QListWidget
{
    Q_OBJECT

public:
    explicit LogView(QWidget* parent = nullptr);
    ~LogView() override;

    void clearLog();
    /// All lines joined with "\n", no line feed after the last one.
    QString asPlainText() const;
    /// The selected lines, or the whole log when none is selected.
    void copySelectionToClipboard() const;
    /// Asks for a file name (default "trimbo.log" in the home folder) and saves.
    void saveToFile();
    /// Writes the log and a final line feed to fileName, replacing it only
    /// once everything is written; on failure a "Cannot write" box names the
    /// file and false is returned.
    bool saveToFile(const QString& fileName);

    /// The context menu: null for an empty log.
    std::unique_ptr<QMenu> createContextMenu();

public Q_SLOTS:
    void slotAddLine(const QString& text, bool bold);

protected:
    void contextMenuEvent(QContextMenuEvent* event) override;
};
