/*
 * Builds compressed data in memory, along with repeatable text to feed the encoders. zlib and gzip
 * differ only in the window argument they give deflateWith, lzma and xz set up an encoder that
 * runLzma drives to its end, and pbzx wraps the output of xz in chunk headers. Apart from pbzx,
 * which does not look at the result of xz, the encoders return an empty array when the library
 * reports an error.
 */
#include "CompressionFixture.h"

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <array>
#include <random>

namespace {

QByteArray deflateWith(const QByteArray& data, int windowBits)
{
    z_stream stream{};
    if (deflateInit2(&stream, 9, Z_DEFLATED, windowBits, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return {};
    // deflateBound is the largest size a single pass can need, so one call with Z_FINISH is enough
    // and no loop is required.
    QByteArray out(static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(data.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.constData()));
    stream.avail_in = static_cast<uInt>(data.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    const int result = deflate(&stream, Z_FINISH);
    out.resize(static_cast<qsizetype>(stream.total_out));
    deflateEnd(&stream);
    // Only Z_STREAM_END means a complete stream; Z_OK here would mean that the output room ran
    // out.
    return result == Z_STREAM_END ? out : QByteArray();
}

// Expects a stream whose encoder is already set up, and releases it with lzma_end, so the callers
// must not do so again.
QByteArray runLzma(lzma_stream& stream, const QByteArray& data)
{
    QByteArray out;
    std::array<uint8_t, 65536> buffer;
    stream.next_in = reinterpret_cast<const uint8_t*>(data.constData());
    stream.avail_in = static_cast<size_t>(data.size());
    lzma_ret result = LZMA_OK;
    // LZMA_OK means that more output is waiting. A result of 70000 bytes takes two rounds, 65536
    // and then 4464 bytes.
    while (result == LZMA_OK) {
        stream.next_out = buffer.data();
        stream.avail_out = buffer.size();
        result = lzma_code(&stream, LZMA_FINISH);
        out.append(reinterpret_cast<const char*>(buffer.data()),
                   static_cast<qsizetype>(buffer.size() - stream.avail_out));
    }
    lzma_end(&stream);
    return result == LZMA_STREAM_END ? out : QByteArray();
}

// Writes 8 bytes with the highest first: 0x1000000 becomes 00 00 00 00 01 00 00 00.
void appendBigEndian(QByteArray& out, quint64 value)
{
    for (int shift = 56; shift >= 0; shift -= 8)
        out.append(static_cast<char>((value >> shift) & 0xFF));
}

} // namespace

namespace CompressionFixture {

QByteArray zlib(const QByteArray& data)
{
    return deflateWith(data, 15);
}

QByteArray gzip(const QByteArray& data)
{
    // The 16 added to a window of 15 bits asks zlib for a gzip header and trailer.
    return deflateWith(data, 31);
}

QByteArray bzip2(const QByteArray& data)
{
    // bzip2 wants room for the input plus one percent plus 600 bytes, so 1000 bytes get 1610. The
    // call replaces this value with the size really used.
    auto length = static_cast<unsigned int>(data.size() + data.size() / 100 + 600);
    QByteArray out(static_cast<qsizetype>(length), '\0');
    const int result = BZ2_bzBuffToBuffCompress(out.data(), &length, const_cast<char*>(data.constData()),
                                                static_cast<unsigned int>(data.size()), 9, 0, 0);
    if (result != BZ_OK)
        return {};
    out.resize(static_cast<qsizetype>(length));
    return out;
}

QByteArray lzma(const QByteArray& data)
{
    lzma_options_lzma options;
    lzma_lzma_preset(&options, 6);
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_alone_encoder(&stream, &options) != LZMA_OK)
        return {};
    return runLzma(stream, data);
}

QByteArray xz(const QByteArray& data, int preset)
{
    lzma_stream stream = LZMA_STREAM_INIT;
    if (lzma_easy_encoder(&stream, static_cast<uint32_t>(preset), LZMA_CHECK_CRC64) != LZMA_OK)
        return {};
    return runLzma(stream, data);
}

QByteArray pbzx(const QList<QByteArray>& parts, bool storeLast)
{
    constexpr quint64 moreChunks = 0x1000000;
    QByteArray out("pbzx");
    appendBigEndian(out, parts.isEmpty() ? 0 : moreChunks);
    for (qsizetype i = 0; i < parts.size(); ++i) {
        const bool last = i == parts.size() - 1;
        const bool stored = last && storeLast;
        const QByteArray chunk = stored ? parts[i] : xz(parts[i]);
        // The unpacked size shares its number with the flag for a following chunk: 4096 bytes with
        // another part behind them give 0x1001000. Parts must stay below 0x1000000 bytes, or size
        // and flag would overlap.
        appendBigEndian(out, static_cast<quint64>(parts[i].size()) | (last ? 0 : moreChunks));
        appendBigEndian(out, static_cast<quint64>(chunk.size()));
        out.append(chunk);
    }
    return out;
}

QByteArray sampleText(qsizetype size, unsigned seed)
{
    static const std::array<const char*, 16> words = {
        "profile ", "database ", "vacuum ", "browser ", "cookies ", "history ", "places ", "favicons ",
        "storage ", "session ", "cache ", "index ", "page ", "free ", "list ", "sqlite\n"};
    // The standard fixes the sequence of mt19937, and the plain remainder keeps it the same with
    // each library, which a distribution class would not promise.
    std::mt19937 random(seed);
    QByteArray text;
    text.reserve(size + 16);
    while (text.size() < size)
        text.append(words[random() % words.size()]);
    // The last word can run past the end by up to 8 bytes, as the longest words have 9.
    text.truncate(size);
    return text;
}

} // namespace CompressionFixture
