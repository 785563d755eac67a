#include "app/ConsoleOutput.h"

#include <cstdio>

namespace {

void writeTo(std::FILE* stream, const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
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

void ConsoleOutput::writeError(const QString& text)
{
    writeTo(stderr, text);
}
