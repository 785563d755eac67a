#include "app/ThreadWriteCounter.h"

#include <QByteArray>
#include <QFile>
#include <QList>

#include <algorithm>

#include <unistd.h>

using namespace Qt::StringLiterals;

ThreadWriteCounter ThreadWriteCounter::startOnThisThread()
{
    ThreadWriteCounter counter;
    counter.threadId = ::gettid();
    counter.totalAtStart = readTotal(counter.threadId);
    if (counter.totalAtStart < 0)
        counter.threadId = 0;
    return counter;
}

qint64 ThreadWriteCounter::getWrittenBytes() const
{
    if (threadId == 0)
        return 0;
    return std::max<qint64>(0, readTotal(threadId) - totalAtStart);
}

qint64 ThreadWriteCounter::readTotal(qint64 threadId)
{
    // wchar counts what write() and its kin were given, as they return:
    // write_bytes waits for the page cache, and tmpfs never reaches it.
    QFile file(u"/proc/self/task/%1/io"_s.arg(threadId));
    if (!file.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : file.readAll().split('\n')) {
        if (line.startsWith("wchar:")) {
            bool ok = false;
            const qint64 bytes = line.mid(6).trimmed().toLongLong(&ok);
            return ok ? bytes : -1;
        }
    }
    return -1;
}
