/*
 * Decompresses or copies one device into another, with progress reports, cancellation and an
 * output limit. DecompressStream picks the routine; those for zlib, bzip2, LZMA and XZ wrap their
 * library in a small decoder class and share the decode loop, while the pbzx routine cuts its
 * source into chunks and passes each to the XZ or the copy routine. Output does the writing and
 * enforces the limit. The result is the number of bytes written, or -1 on failure. A cancelled run
 * also returns its count, so the caller has to ask the callback to tell it from a complete one.
 */
#include "core/UpdateChecker/QCompress.h"

#include "core/UpdateChecker/QIODeviceFromPos.h"
#include "core/UpdateChecker/QStreamFromByteArray.h"

#include <QIODevice>

#include <bzlib.h>
#include <lzma.h>
#include <zlib.h>

#include <algorithm>
#include <array>

using namespace Qt::StringLiterals;

namespace QCompress {
namespace {

constexpr qint64 inputBufferSize = 16384;
constexpr qint64 outputBufferSize = 32768;
constexpr qint64 copyStepSize = 81920;
// Dictionaries up to 64 MiB (xz -9), plus the decoder's own state: with a
// limit of exactly 64 MiB an xz -9 archive would fail to decode.
constexpr std::uint64_t xzMemoryLimit = 0x4000000 + 0x400000;
// Tested in the flags word of the pbzx header and of each chunk: when set, another chunk follows.
constexpr qint64 pbzxMoreChunks = 0x1000000;
// The length is given because the magic ends in a zero byte, where a plain C string would stop.
// The literal is split so that the 7 is not read as part of the hex escape.
const QByteArray xzMagic("\xFD" "7zXZ\0", 6);

/// The destination side of a decoder: counts what was written and refuses
/// to go past the caller's limit.
class Output
{
public:
    Output(QIODevice* destination, qint64 limit, CompressProgressCalback* callback)
        : destination(destination)
        , limit(limit)
        , callback(callback)
    {
    }

    /// False when the destination fell short or the limit was reached.
    bool write(const char* data, qint64 size)
    {
        // At the limit, the part that still fits is written before the call fails: with a limit of
        // 100 and 90 written, 30 more bytes give 10 written and false. Output that ends exactly at
        // the limit succeeds.
        qint64 allowed = size;
        if (limit >= 0)
            allowed = std::min(size, limit - count);
        if (allowed > 0 && destination->write(data, allowed) != allowed) {
            report(u"Write error\n"_s);
            return false;
        }
        count += std::max<qint64>(allowed, 0);
        if (allowed < size) {
            report(u"Output limit reached\n"_s);
            return false;
        }
        return true;
    }

    void report(const QString& message) const
    {
        if (callback)
            callback->onError(message);
    }

    qint64 written() const { return count; }
    qint64 remaining() const { return limit < 0 ? unlimited : limit - count; }

private:
    // Borrowed, like the callback, which may be null.
    QIODevice* destination;
    qint64 limit;
    CompressProgressCalback* callback;
    qint64 count = 0;
};

// Continue also covers a call that made no progress; decode watches for that itself.
enum class Status { Continue, End, Error };

/// One call of a decoder: where its buffers stand and what it said.
struct Step
{
    Status status;
    QString message;
};

class ZlibDecoder
{
public:
    explicit ZlibDecoder(CompressionMethod method)
    {
        // 31 is the largest window of 15 bits plus 16, which makes zlib expect a gzip header and
        // trailer. Plain inflateInit expects the zlib wrapper instead.
        ready = (method == Gzip ? inflateInit2(&stream, 31) : inflateInit(&stream)) == Z_OK;
    }
    ~ZlibDecoder()
    {
        if (ready)
            inflateEnd(&stream);
    }
    bool isReady() const { return ready; }
    qint64 pendingInput() const { return stream.avail_in; }
    void setInput(const char* data, qint64 size)
    {
        stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data));
        // The value fits, since decode passes at most inputBufferSize bytes.
        stream.avail_in = static_cast<uInt>(size);
    }
    qint64 run(char* output, qint64 capacity, bool /*inputEnded*/, Step& step)
    {
        stream.next_out = reinterpret_cast<Bytef*>(output);
        stream.avail_out = static_cast<uInt>(capacity);
        const int result = inflate(&stream, Z_NO_FLUSH);
        step.status = result == Z_STREAM_END ? Status::End : (result == Z_OK ? Status::Continue : Status::Error);
        return capacity - stream.avail_out;
    }

private:
    z_stream stream{};
    bool ready = false;
};

class Bzip2Decoder
{
public:
    Bzip2Decoder() { ready = BZ2_bzDecompressInit(&stream, 0, 0) == BZ_OK; }
    ~Bzip2Decoder()
    {
        if (ready)
            BZ2_bzDecompressEnd(&stream);
    }
    bool isReady() const { return ready; }
    qint64 pendingInput() const { return stream.avail_in; }
    void setInput(const char* data, qint64 size)
    {
        stream.next_in = const_cast<char*>(data);
        stream.avail_in = static_cast<unsigned int>(size);
    }
    qint64 run(char* output, qint64 capacity, bool /*inputEnded*/, Step& step)
    {
        stream.next_out = output;
        stream.avail_out = static_cast<unsigned int>(capacity);
        // Without input bzip2 answers BZ_OK and makes no progress instead of failing, so a
        // truncated stream is noticed only by the idle count in decode.
        const int result = BZ2_bzDecompress(&stream);
        step.status = result == BZ_STREAM_END ? Status::End : (result == BZ_OK ? Status::Continue : Status::Error);
        return capacity - stream.avail_out;
    }

private:
    bz_stream stream{};
    bool ready = false;
};

QString xzErrorMessage(lzma_ret result)
{
    switch (result) {
    case LZMA_MEM_ERROR: return u"Memory allocation failed\n"_s;
    case LZMA_MEMLIMIT_ERROR: return u"Memory usage limit reached\n"_s;
    case LZMA_FORMAT_ERROR: return u"Not a .xz file\n"_s;
    case LZMA_OPTIONS_ERROR: return u"Unsupported options in the .xz headers\n"_s;
    case LZMA_DATA_ERROR:
    // Reported when no progress is possible, which happens here when the input ends early.
    case LZMA_BUF_ERROR: return u"File is corrupt\n"_s;
    default: return u"Bug!\n"_s;
    }
}

/// Legacy .lzma (explains nothing on failure) or .xz (names the failure).
class LzmaDecoder
{
public:
    explicit LzmaDecoder(CompressionMethod method)
        : xz(method == Xz)
    {
        // The same dictionary limit for both, so a header cannot ask for gigabytes.
        const lzma_ret result = xz ? lzma_stream_decoder(&stream, xzMemoryLimit, LZMA_TELL_UNSUPPORTED_CHECK)
                                   : lzma_alone_decoder(&stream, xzMemoryLimit);
        ready = result == LZMA_OK;
    }
    // lzma_end accepts a stream that was only set to LZMA_STREAM_INIT, so unlike in the other
    // decoders ready need not be tested.
    ~LzmaDecoder() { lzma_end(&stream); }
    bool isReady() const { return ready; }
    qint64 pendingInput() const { return static_cast<qint64>(stream.avail_in); }
    void setInput(const char* data, qint64 size)
    {
        stream.next_in = reinterpret_cast<const uint8_t*>(data);
        stream.avail_in = static_cast<size_t>(size);
    }
    qint64 run(char* output, qint64 capacity, bool inputEnded, Step& step)
    {
        stream.next_out = reinterpret_cast<uint8_t*>(output);
        stream.avail_out = static_cast<size_t>(capacity);
        // LZMA_FINISH promises that no more input follows and must not be taken back; decode never
        // clears inputEnded once it is set.
        const lzma_ret result = lzma_code(&stream, inputEnded ? LZMA_FINISH : LZMA_RUN);
        // LZMA_UNSUPPORTED_CHECK is a notice requested by the flag in the constructor, not an end;
        // decoding can continue after it.
        if (result == LZMA_OK || result == LZMA_UNSUPPORTED_CHECK) {
            step.status = Status::Continue;
        } else if (result == LZMA_STREAM_END) {
            step.status = Status::End;
        } else {
            step.status = Status::Error;
            if (xz)
                step.message = xzErrorMessage(result);
        }
        return capacity - static_cast<qint64>(stream.avail_out);
    }

private:
    lzma_stream stream = LZMA_STREAM_INIT;
    bool xz;
    bool ready = false;
};

/// The loop every decoder shares: ask for cancellation, refill the input
/// when it is used up, decode, write out what came, stop at the stream's end.
template <typename Decoder>
qint64 decode(Decoder& decoder, QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
              qint64 maxOutput)
{
    if (!decoder.isReady())
        return -1;
    Output output(destination, maxOutput, callback);
    std::array<char, inputBufferSize> input;
    std::array<char, outputBufferSize> buffer;
    bool inputEnded = false;
    int idleCalls = 0;
    for (;;) {
        if (callback && callback->isCancelled())
            return output.written();
        qint64 consumed = 0;
        // Refilled only when empty, because setInput replaces the pointer and would drop bytes not
        // yet decoded.
        if (decoder.pendingInput() == 0 && !inputEnded) {
            consumed = source->read(input.data(), input.size());
            // A read error counts as the end of the input, just like a real end, so an unfinished
            // stream then fails below.
            inputEnded = consumed <= 0;
            if (consumed > 0) {
                decoder.setInput(input.data(), consumed);
                if (callback)
                    callback->onProgress(consumed);
            }
        }
        const qint64 inputBefore = decoder.pendingInput();
        Step step{Status::Continue, {}};
        const qint64 produced = decoder.run(buffer.data(), buffer.size(), inputEnded, step);
        // Written before the status is looked at, since the call that reports the end can also
        // deliver the last bytes.
        if (!output.write(buffer.data(), produced))
            return -1;
        if (step.status == Status::End)
            return output.written();
        // Input that ends before the stream does is a failure, never a short success.
        const bool idle = inputEnded && produced == 0 && decoder.pendingInput() == inputBefore;
        // Two idle calls in a row are needed, and any progress resets the count. By the second one
        // liblzma itself reports LZMA_BUF_ERROR; for XZ its message is used, while the legacy
        // format has none and gets the general text.
        idleCalls = idle ? idleCalls + 1 : 0;
        const bool stuck = idleCalls >= 2;
        if (step.status == Status::Error || stuck) {
            output.report(step.message.isEmpty() && stuck ? u"Unexpected end of input\n"_s : step.message);
            return -1;
        }
    }
}

} // namespace

// Reads eight bytes, most significant first: seven bytes 00 00 00 00 00 00 01 and a last 00 give
// 256. A short read gives 0, which is also a valid value, so callers need ok to tell the two
// apart.
qint64 read_64be(QIODevice* device, bool* ok)
{
    unsigned char bytes[8];
    const bool complete = device->read(reinterpret_cast<char*>(bytes), 8) == 8;
    if (ok)
        *ok = complete;
    if (!complete)
        return 0;
    // Unsigned while shifting; a set top bit makes the returned value negative, which
    // pbzx_inflate_stream refuses as a length.
    quint64 value = 0;
    for (const unsigned char byte : bytes)
        value = (value << 8) | byte;
    return static_cast<qint64>(value);
}

// Copies from the current position up to the size the source has at the start, so the source must
// know its size. 200000 bytes go in steps of 81920, 81920 and 36160. A step that reads less than
// wanted is a failure, and a source already at its end gives 0.
qint64 copy_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback, qint64 maxOutput)
{
    Output output(destination, maxOutput, callback);
    std::array<char, copyStepSize> buffer;
    for (qint64 remaining = source->size() - source->pos(); remaining > 0;) {
        if (callback && callback->isCancelled())
            return output.written();
        const qint64 wanted = std::min<qint64>(remaining, buffer.size());
        const qint64 read = source->read(buffer.data(), wanted);
        if (read > 0 && callback)
            callback->onProgress(read);
        if (read != wanted) {
            output.report(u"Unexpected end of input\n"_s);
            return -1;
        }
        if (!output.write(buffer.data(), read))
            return -1;
        remaining -= read;
    }
    return output.written();
}

qint64 zlib_inflate_stream(QIODevice* source, QIODevice* destination, CompressionMethod method,
                           CompressProgressCalback* callback, qint64 maxOutput)
{
    ZlibDecoder decoder(method);
    return decode(decoder, source, destination, callback, maxOutput);
}

qint64 bzlib2_inflate_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                             qint64 maxOutput)
{
    Bzip2Decoder decoder;
    return decode(decoder, source, destination, callback, maxOutput);
}

qint64 lzma_inflate_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                           qint64 maxOutput)
{
    LzmaDecoder decoder(Lzma);
    return decode(decoder, source, destination, callback, maxOutput);
}

qint64 xz_inflate_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                         qint64 maxOutput)
{
    LzmaDecoder decoder(Xz);
    return decode(decoder, source, destination, callback, maxOutput);
}

// Expects the magic and a flags word, then chunks made of a flags word, a length and that many
// bytes. The loop tests the flags word read before the chunk: with 0x1000000 in the header,
// 0x1000000 in the first chunk and 0x500 in the second, both chunks are decoded and the loop ends
// after the second.
qint64 pbzx_inflate_stream(QIODevice* source, QIODevice* destination, CompressProgressCalback* callback,
                           qint64 maxOutput)
{
    const auto fail = [callback](const QString& message) -> qint64 {
        if (callback)
            callback->onError(message);
        return -1;
    };
    if (source->read(4) != "pbzx")
        return fail(u"pbzx_inflate_stream: not a pbzx stream"_s);
    bool ok = false;
    qint64 flags = read_64be(source, &ok);
    qint64 total = 0;
    while (ok && (flags & pbzxMoreChunks)) {
        const qint64 chunkFlags = read_64be(source, &ok);
        const qint64 length = ok ? read_64be(source, &ok) : 0;
        const qint64 start = source->pos();
        // Compared with what is left instead of adding start and length, since a huge length would
        // overflow the sum.
        if (!ok || length < 0 || length > source->size() - start)
            return fail(u"pbzx_inflate_stream: truncated chunk"_s);
        QIODeviceFromPos window(source, start, length);
        // A chunk whose length equals its own flags word is copied as it stands and has no XZ
        // magic or footer to check.
        const bool stored = length == chunkFlags;
        if (!stored && window.read(6) != xzMagic)
            return fail(u"pbzx_inflate_stream: the header is not <FD>7zXZ<00>"_s);
        // Goes back over the bytes read for the magic check, as the decoder needs the chunk from
        // its first byte.
        window.seek(0);
        source->seek(start + length);
        // The limit holds for the whole stream: with a maximum of 100 and 70 written so far, this
        // chunk may add 30.
        const qint64 limit = maxOutput < 0 ? unlimited : maxOutput - total;
        const qint64 result = stored ? copy_stream(&window, destination, callback, limit)
                                     : xz_inflate_stream(&window, destination, callback, limit);
        if (result < 0)
            return -1;
        total += result;
        window.seek(length - 2);
        if (!stored && window.read(2) != "YZ")
            return fail(u"pbzx_inflate_stream: the footer is not YZ"_s);
        flags = chunkFlags;
    }
    // ok is false here only when the header's flags word could not be read, as failures inside the
    // loop return at once.
    return ok ? total : fail(u"pbzx_inflate_stream: truncated chunk"_s);
}

qint64 DecompressStream(QIODevice* source, QIODevice* destination, CompressionMethod method,
                        CompressProgressCalback* callback, bool suppressTotal, qint64 maxOutput)
{
    if (!source || !destination || !source->isOpen())
        return -1;
    // The total and the progress both count bytes of the source, not of the output.
    if (callback && !suppressTotal)
        callback->onTotal(source->size());
    switch (method) {
    case Zlib:
    case Gzip: return zlib_inflate_stream(source, destination, method, callback, maxOutput);
    case Bzip2: return bzlib2_inflate_stream(source, destination, callback, maxOutput);
    case Lzma: return lzma_inflate_stream(source, destination, callback, maxOutput);
    case Xz: return xz_inflate_stream(source, destination, callback, maxOutput);
    case Pbzx: return pbzx_inflate_stream(source, destination, callback, maxOutput);
    case NoCompression: return copy_stream(source, destination, callback, maxOutput);
    default: return -1;
    }
}

// Passes no callback, so the run cannot be cancelled and a result of 0 or more means a complete
// one. An empty return stands for a failure as well as for data that decodes to nothing.
QByteArray DecompressByteArray(const QByteArray& input, CompressionMethod method, qint64 maxOutput)
{
    QByteArray source = input;
    QByteArray result;
    QStreamFromByteArray sourceDevice(&source);
    QStreamFromByteArray resultDevice(&result);
    // A stream that did not decode to its end is no result at all.
    if (DecompressStream(&sourceDevice, &resultDevice, method, nullptr, false, maxOutput) < 0)
        return {};
    return result;
}

// peek leaves the position unchanged, so the same device can go straight to DecompressStream.
// Fewer than four bytes, and formats without a test here such as XZ, give NotDetected.
CompressionMethod DetectCompression(QIODevice* device)
{
    const QByteArray head = device->peek(4);
    if (head.size() < 4)
        return NotDetected;
    if (head.startsWith("\x1F\x8B"))
        return Gzip;
    if (head.startsWith("BZh"))
        return Bzip2;
    if (head == "pbzx")
        return Pbzx;
    return NotDetected;
}

CompressionMethod DetectCompressionByFileName(const QString& name)
{
    // The endings have no dot, so "gz" also covers "tgz".
    const struct
    {
        const char* endings[5];
        CompressionMethod method;
    } rules[] = {{{"gz"}, Gzip},
                 {{"bz2", "bz", "bzip2", "tbz", "tbz2"}, Bzip2},
                 {{"xz", "txz"}, Xz},
                 {{"pbzx"}, Pbzx}};
    for (const auto& rule : rules) {
        for (const char* ending : rule.endings) {
            // Rules with fewer than five endings hold null pointers in the remaining places, which
            // have to be skipped.
            if (ending && name.endsWith(QLatin1StringView(ending), Qt::CaseInsensitive))
                return rule.method;
        }
    }
    return NotDetected;
}

} // namespace QCompress
