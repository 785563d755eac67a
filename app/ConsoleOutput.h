#pragma once

#include <QString>

/// Writes the command-line mode's lines, UTF-8 encoded, to standard output
/// and standard error. Each line reaches standard output as it is written,
/// a terminal or not; close() flushes both streams. Every line passes through
/// sanitize(): names from other programs' files must not reach the terminal
/// as escape sequences.
class ConsoleOutput
{
public:
    ConsoleOutput() = delete;

    static void open();
    static void close();
    /// One line; a line feed inside the text is shown as \x0a.
    static void writeLine(const QString& text);
    /// Several lines of the program's own text, split at its line feeds.
    static void writeText(const QString& text);
    static void writeError(const QString& text);
    /// Bytes to standard output as they are, for a document that escapes its own text.
    static void writeRaw(const QByteArray& bytes);

    /// The text with every C0 and C1 control character (and DEL) shown as
    /// \xNN. Also what a window uses to show names from other programs' files.
    static QString sanitize(const QString& text);
};
