#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QIODevice;

/// Decompression of zlib, gzip, bzip2, legacy LZMA, XZ and pbzx streams
/// from one device into another, and format detection.
///
/// Every function that decodes takes an optional output limit: a stream that
/// would expand past it stops there and fails, so a small hostile input cannot
/// fill the memory or the disk. Failures return -1 (the destination then holds
/// what was written before the failure); cancellation returns the bytes written.
namespace QCompress {

enum CompressionMethod {
    Zlib = 0,
    Gzip = 1,
    Bzip2 = 2,
    Lzma = 3,
    Xz = 4,
    Pbzx = 5,
    NoCompression = 6,
    /// Returned by detection when nothing matched; not accepted for decompression.
    NotDetected = 7
};

/// No output limit.
constexpr qint64 unlimited = -1;

/// Receives progress and errors of a decompression.
class CompressProgressCalback
{
public:
    virtual ~CompressProgressCalback() = default;
    /// True stops the work; what was written so far stays.
    virtual bool isCancelled() = 0;
    /// The number of input bytes just read.
    virtual void onProgress(qint64 bytesRead) = 0;
    /// The total input size, sent once at the start.
    virtual void onTotal(qint64 total) = 0;
    virtual void onError(const QString& message) = 0;
};

/// Bytes written, or -1 on failure. The callback may be null; suppressTotal
/// leaves out the onTotal report.
qint64 DecompressStream(QIODevice* source, QIODevice* destination, CompressionMethod method,
                        CompressProgressCalback* callback, bool suppressTotal, qint64 maxOutput = unlimited);
/// The decompressed bytes; empty when the input does not decode completely.
QByteArray DecompressByteArray(const QByteArray& input, CompressionMethod method, qint64 maxOutput = unlimited);

/// From the next four bytes, which stay unread: gzip, bzip2 and pbzx only.
CompressionMethod DetectCompression(QIODevice* device);
/// From the ending of the name, ignoring case.
CompressionMethod DetectCompressionByFileName(const QString& name);

qint64 copy_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                   qint64 maxOutput = unlimited);
qint64 zlib_inflate_stream(QIODevice* source, QIODevice* destination, CompressionMethod method,
                           CompressProgressCalback* callback, qint64 maxOutput = unlimited);
qint64 bzlib2_inflate_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                             qint64 maxOutput = unlimited);
qint64 lzma_inflate_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                           qint64 maxOutput = unlimited);
qint64 xz_inflate_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                         qint64 maxOutput = unlimited);
qint64 pbzx_inflate_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                           qint64 maxOutput = unlimited);

/// Eight bytes as a big-endian number; *ok (when given) false when fewer were read.
qint64 read_64be(QIODevice* device, bool* ok = nullptr);

} // namespace QCompress
