#pragma once

#include <QByteArray>
#include <QIODevice>

namespace QCompress {

/// A read-write device over a byte array that it does not own. Writing at
/// the current position overwrites the array's bytes and grows it as needed.
class QStreamFromByteArray : public QIODevice
{
    Q_OBJECT

public:
    explicit QStreamFromByteArray(QByteArray* array);

    qint64 size() const override { return array->size(); }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QByteArray* array;
};

} // namespace QCompress
