#include "app/ConsoleOutput.h"

#include <QStringList>

#include <algorithm>
#include <cstdio>

using namespace Qt::StringLiterals;

namespace {

bool isControlCharacter(char16_t c)
{
    return c < 0x20 || (c >= 0x7f && c <= 0x9f);
}

void writeTo(std::FILE* stream, const QString& text)
{
    const QByteArray line = ConsoleOutput::sanitize(text).toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
}

} // namespace

// A pipe (tee, a log reader) must see the run as it happens, as a terminal does:
// stdio would otherwise hold the lines until the end.
void ConsoleOutput::open()
{
    std::setvbuf(stdout, nullptr, _IOLBF, BUFSIZ);
}

void ConsoleOutput::close()
{
    std::fflush(stdout);
    std::fflush(stderr);
}

void ConsoleOutput::writeLine(const QString& text)
{
    writeTo(stdout, text);
}

void ConsoleOutput::writeText(const QString& text)
{
    for (const QString& line : text.split(u'\n'))
        writeLine(line);
}

void ConsoleOutput::writeError(const QString& text)
{
    writeTo(stderr, text);
}

void ConsoleOutput::writeRaw(const QByteArray& bytes)
{
    std::fwrite(bytes.constData(), 1, static_cast<size_t>(bytes.size()), stdout);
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
