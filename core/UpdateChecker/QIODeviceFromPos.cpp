/*
 * Maps a read at window position p to source position offset + p and cuts it off at the window's
 * end; writes are refused.
 */
#include "core/UpdateChecker/QIODeviceFromPos.h"

#include <algorithm>

QIODeviceFromPos::QIODeviceFromPos(QIODevice* source, qint64 offset, qint64 size)
    : source(source)
    , offset(std::max<qint64>(offset, 0))
    , windowSize(std::max<qint64>(size, 0))
{
    // Unbuffered, so pos() is the window position of each readData call.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
}

qint64 QIODeviceFromPos::readData(char* data, qint64 maxSize)
{
    // With a 100-byte window at position 90, a request for 64 bytes yields 10.
    const qint64 count = std::min(maxSize, windowSize - pos());
    if (count <= 0)
        return 0;
    const qint64 sourcePosition = source->pos();
    if (!source->seek(offset + pos()))
        return -1;
    const qint64 read = source->read(data, count);
    source->seek(sourcePosition);
    return read;
}

qint64 QIODeviceFromPos::writeData(const char*, qint64)
{
    return -1;
}
