#pragma once

#include <QByteArray>
#include <QList>

/// Compressed fixtures made in the process with the same libraries the
/// decoders use, so no binary sample files are needed.
namespace CompressionFixture {

QByteArray zlib(const QByteArray& data);
QByteArray gzip(const QByteArray& data);
QByteArray bzip2(const QByteArray& data);
/// Legacy .lzma with an unknown size and an end marker.
QByteArray lzma(const QByteArray& data);
QByteArray xz(const QByteArray& data, int preset = 6);
/// A pbzx container of one XZ chunk per part (a stored chunk when the part
/// is marked so: only the last part can be, as the format has it).
QByteArray pbzx(const QList<QByteArray>& parts, bool storeLast = false);

/// Text that compresses like a real file: words from a small vocabulary in
/// an order fixed by the seed.
QByteArray sampleText(qsizetype size, unsigned seed = 1);

} // namespace CompressionFixture
