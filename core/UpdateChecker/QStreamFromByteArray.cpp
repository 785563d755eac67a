/*
 * Copies bytes directly between the caller and the borrowed array at pos(), so the array must
 * outlive the device.
 */
#include "core/UpdateChecker/QStreamFromByteArray.h"

#include <algorithm>
#include <cstring>

namespace QCompress {

QStreamFromByteArray::QStreamFromByteArray(QByteArray* array)
    : array(array)
{
    open(QIODevice::ReadWrite | QIODevice::Unbuffered);
}

qint64 QStreamFromByteArray::readData(char* data, qint64 maxSize)
{
    const qint64 count = std::min(maxSize, array->size() - pos());
    if (count <= 0)
        return 0;
    std::memcpy(data, array->constData() + pos(), static_cast<size_t>(count));
    return count;
}

qint64 QStreamFromByteArray::writeData(const char* data, qint64 maxSize)
{
    const qint64 end = pos() + maxSize;
    // Writing 4 bytes at position 8 of a 10-byte array first grows it to 12.
    if (end > array->size())
        array->resize(end);
    std::memcpy(array->data() + pos(), data, static_cast<size_t>(maxSize));
    return maxSize;
}

} // namespace QCompress
