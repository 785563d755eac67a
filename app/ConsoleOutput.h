#pragma once

#include <QByteArray>
#include <QString>

/// Writes the command-line mode's lines, UTF-8 encoded, to standard output
/// and standard error. Each line (or text) reaches the stream in one write as
/// it is written, a terminal or not, with no buffer of its own. Every line
/// passes through sanitize(): names from other programs' files must not reach
/// the terminal as escape sequences.
class ConsoleOutput
{
public:
    ConsoleOutput() = delete;

    /// One line; a line feed inside the text is shown as \x0a. False when it
    /// could not be written (a closed pipe, a terminal gone).
    static bool writeLine(const QString& text);
    /// Several lines of the program's own text, split at its line feeds, in one write.
    static bool writeText(const QString& text);
    static bool writeError(const QString& text);
    /// Bytes to standard output as they are, for a document that escapes its own text.
    static bool writeRaw(const QByteArray& bytes);

    /// The text with every C0 and C1 control character (and DEL) shown as
    /// \xNN. Also what a window uses to show names from other programs' files.
    static QString sanitize(const QString& text);

private:
    /// Every byte to standard output (or error), continuing a write that was
    /// interrupted or cut short; false when the stream took no more.
    static bool writeAll(bool toStandardError, const QByteArray& bytes);
};
