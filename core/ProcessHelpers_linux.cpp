#include "core/ProcessHelpers.h"

#include <QByteArray>

#include <pthread.h>

namespace {

// The kernel keeps 15 bytes of a thread name and pthread_setname_np refuses
// longer ones (ERANGE), so cut the name, without splitting a UTF-8 sequence.
QByteArray threadNameBytes(const QString& name)
{
    constexpr qsizetype maxBytes = 15;
    QByteArray bytes = name.toUtf8();
    if (bytes.size() <= maxBytes)
        return bytes;
    qsizetype cut = maxBytes;
    while (cut > 0 && (static_cast<unsigned char>(bytes.at(cut)) & 0xC0) == 0x80)
        --cut;
    bytes.truncate(cut);
    return bytes;
}

} // namespace

void ProcessHelpers::setCurrentThreadDescription(const QString& name)
{
    pthread_setname_np(pthread_self(), threadNameBytes(name).constData());
}
