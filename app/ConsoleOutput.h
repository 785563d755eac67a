#pragma once

#include <QString>

/// Writes the command-line mode's lines, UTF-8 encoded, to standard output
/// and standard error. Each line reaches standard output as it is written,
/// a terminal or not; close() flushes both streams.
class ConsoleOutput
{
public:
    ConsoleOutput() = delete;

    static void open();
    static void close();
    static void writeLine(const QString& text);
    static void writeError(const QString& text);
};
