#include "app/ConsoleOutput.h"

#include <cstdio>

namespace {

void writeTo(std::FILE* stream, const QString& text)
{
    const QByteArray line = text.toUtf8() + '\n';
    std::fwrite(line.constData(), 1, static_cast<size_t>(line.size()), stream);
}

} // namespace

void ConsoleOutput::open()
{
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
