#pragma once

#include <QIODevice>

/// A read-only window onto the bytes [offset, offset + size) of another
/// device, which is not owned. Each read leaves the source's position as it was.
class QIODeviceFromPos : public QIODevice
{
    Q_OBJECT

public:
    QIODeviceFromPos(QIODevice* source, qint64 offset, qint64 size);

    qint64 size() const override { return windowSize; }

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    qint64 writeData(const char* data, qint64 maxSize) override;

private:
    QIODevice* source;
    qint64 offset;
    qint64 windowSize;
};
