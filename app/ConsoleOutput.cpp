#include "app/ConsoleOutput.h"

#include <QStringList>

#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

bool isControlCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

/// The lines, each sanitized and ended by a line feed, in one write: a pipe
/// (tee, a log reader) sees the run as it happens, as a terminal does, and a
/// reader that stops early (head -n1) gets whole lines.
QByteArray linesBytes(const QStringList& lines)
{
    QByteArray bytes;
    for (const QString& line : lines)
        bytes += ConsoleOutput::sanitize(line).toUtf8() + '\n';
    return bytes;
}

} // namespace

bool ConsoleOutput::writeLine(const QString& text)
{
    return writeAll(false, linesBytes({text}));
}

bool ConsoleOutput::writeText(const QString& text)
{
    return writeAll(false, linesBytes(text.split(u'\n')));
}

bool ConsoleOutput::writeError(const QString& text)
{
    return writeAll(true, linesBytes({text}));
}

bool ConsoleOutput::writeRaw(const QByteArray& bytes)
{
    return writeAll(false, bytes);
}

QString ConsoleOutput::sanitize(const QString& text)
{
    if (std::none_of(text.cbegin(), text.cend(), [](QChar c) { return isControlCharacter(c.unicode()); }))
        return text;
    QString safe;
    safe.reserve(text.size() + 8);
    for (const QChar c : text) {
        if (isControlCharacter(c.unicode()))
            safe += u"\\x%1"_s.arg(c.unicode(), 2, 16, QLatin1Char('0'));
        else
            safe += c;
    }
    return safe;
}
