/*
 * Packs sample data with CompressionFixture, runs it through DecompressStream and
 * DecompressByteArray, and compares the bytes, the return value and the callback's reports. Most
 * stream cases go through decompress(), which puts a QBuffer at both ends, while a
 * RecordingCallback collects what the decoder says. Rows built by a _data slot reach the slot of
 * the same name through QFETCH, matched by column name. A failed stream is expected to return -1,
 * possibly after part of the output has been written, whereas the array function then returns
 * nothing. The last slots cover format detection and the two small QIODevice wrappers.
 */
#include "core/UpdateChecker/QCompress.h"
#include "core/UpdateChecker/QIODeviceFromPos.h"
#include "core/UpdateChecker/QStreamFromByteArray.h"

#include "CompressionFixture.h"

#include <QBuffer>
#include <QTest>

#include <functional>

using namespace Qt::StringLiterals;
using namespace QCompress;

// The test table stores column values by meta type, so the enum has to be registered before
// addColumn and QFETCH use it, and at global scope, outside any namespace.
Q_DECLARE_METATYPE(QCompress::CompressionMethod)

namespace {

/// Records what the decoders report; can cancel after a number of reads.
class RecordingCallback : public CompressProgressCalback
{
public:
    // A negative limit switches cancelling off. The limit counts onProgress calls, not bytes: with
    // 2, the answer turns true once the second read has been reported.
    bool isCancelled() override { return cancelAfterReads >= 0 && reads >= cancelAfterReads; }
    void onProgress(qint64 bytesRead) override
    {
        ++reads;
        // Each report is taken as the size of one read, not as a running position.
        // progressAndCancel depends on this, since it compares the sum with the size of the
        // compressed input.
        bytesReported += bytesRead;
    }
    void onTotal(qint64 total) override { totals.append(total); }
    void onError(const QString& message) override { errors.append(message); }

    int cancelAfterReads = -1;
    int reads = 0;
    qint64 bytesReported = 0;
    // Kept as a list so that a test can tell no start report from one or several.
    QList<qint64> totals;
    QStringList errors;
};

struct Result
{
    qint64 returned;
    // Holds whatever reached the destination, even if returned is -1, so tests can examine the
    // output written before a failure.
    QByteArray output;
};

Result decompress(const QByteArray& input, CompressionMethod method, CompressProgressCalback* callback = nullptr,
                  qint64 maxOutput = unlimited)
{
    // QBuffer needs a pointer to a non-const array, hence the copy. Implicit sharing keeps it
    // cheap.
    QByteArray source = input;
    QBuffer sourceDevice(&source);
    sourceDevice.open(QIODevice::ReadOnly);
    QByteArray output;
    QBuffer destination(&output);
    destination.open(QIODevice::WriteOnly);
    const qint64 returned = DecompressStream(&sourceDevice, &destination, method, callback, false, maxOutput);
    return {returned, output};
}

using Encoder = std::function<QByteArray(const QByteArray&)>;

// Pbzx input is cut in two so that the decoder has to cross a chunk boundary: the 19 bytes of
// "Trimbo update feed\n" become chunks of 9 and 10. Empty data yields two empty parts. The default
// branch hands the data back unchanged, which is what the NoCompression rows need.
QByteArray encode(CompressionMethod method, const QByteArray& data)
{
    switch (method) {
    case Zlib: return CompressionFixture::zlib(data);
    case Gzip: return CompressionFixture::gzip(data);
    case Bzip2: return CompressionFixture::bzip2(data);
    case Lzma: return CompressionFixture::lzma(data);
    case Xz: return CompressionFixture::xz(data);
    case Pbzx: return CompressionFixture::pbzx({data.left(data.size() / 2), data.mid(data.size() / 2)});
    default: return data;
    }
}

// Drives the rows of roundTrip, truncated and corrupt. A format added here also needs a case in
// encode(), or its rows would feed uncompressed data to the decoder.
const QList<std::pair<const char*, CompressionMethod>> compressedFormats = {
    {"zlib", Zlib}, {"gzip", Gzip}, {"bzip2", Bzip2}, {"lzma", Lzma}, {"xz", Xz}, {"pbzx", Pbzx}};

} // namespace

class TestQCompress : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void roundTrip_data();
    void roundTrip();
    void pbzxStoredChunk();
    void largestDictionary();
    void truncated_data();
    void truncated();
    void corrupt_data();
    void corrupt();
    void pbzxBadChunkKeepsEarlierOutput_data();
    void pbzxBadChunkKeepsEarlierOutput();
    void bombStopsAtLimit_data();
    void bombStopsAtLimit();
    void progressAndCancel();
    void refusedInput();
    void detectCompression_data();
    void detectCompression();
    void detectCompressionByFileName_data();
    void detectCompressionByFileName();
    void deviceWindows();
};

void TestQCompress::roundTrip_data()
{
    QTest::addColumn<CompressionMethod>("method");
    QTest::addColumn<QByteArray>("data");

    // Big enough to take many passes through the input and output buffers.
    const QByteArray large = CompressionFixture::sampleText(700 * 1024);
    QByteArray binary(100000, '\0');
    // A repeatable pattern that uses the whole byte range; only the low eight bits survive the
    // cast. For i = 1, 7919 is 0x1EEF and gives 0xEF. The shifted term changes every 32 bytes;
    // without it the pattern would repeat every 256 bytes.
    for (qsizetype i = 0; i < binary.size(); ++i)
        binary[i] = static_cast<char>((i * 7919) ^ (i >> 5));
    for (const auto& [name, method] : compressedFormats) {
        QTest::addRow("%s, empty", name) << method << QByteArray();
        QTest::addRow("%s, one line", name) << method << QByteArray("Trimbo update feed\n");
        QTest::addRow("%s, 700 KB of text", name) << method << large;
        QTest::addRow("%s, binary", name) << method << binary;
    }
    QTest::addRow("plain copy, 700 KB") << NoCompression << large;
    QTest::addRow("plain copy, empty") << NoCompression << QByteArray();
}

void TestQCompress::roundTrip()
{
    QFETCH(CompressionMethod, method);
    QFETCH(QByteArray, data);
    const QByteArray compressed = encode(method, data);
    // Even empty data has a header once packed, so an empty result means that the encoder failed.
    // The plain copy is exempt because its empty row really is empty.
    QVERIFY(method == NoCompression || !compressed.isEmpty());

    RecordingCallback callback;
    const auto result = decompress(compressed, method, &callback);
    QCOMPARE(result.returned, data.size());
    QCOMPARE(result.output, data);
    QVERIFY2(callback.errors.isEmpty(), qPrintable(callback.errors.join(u' ')));
    QCOMPARE(DecompressByteArray(compressed, method), data);
}

void TestQCompress::pbzxStoredChunk()
{
    const QList<QByteArray> parts = {"compressed part, ", "stored part"};
    const auto result = decompress(CompressionFixture::pbzx(parts, true), Pbzx);
    QCOMPARE(result.output, QByteArray("compressed part, stored part"));
    // The count has to cover both chunks: 17 + 11 = 28 bytes.
    QCOMPARE(result.returned, result.output.size());
}

void TestQCompress::largestDictionary()
{
    // xz -9 writes a 64 MiB dictionary into the header, whatever the input's size.
    const QByteArray data = CompressionFixture::sampleText(100000);
    // Decoding needs memory for the dictionary named in the header, not for the 100000 bytes of
    // data. A decoder memory limit set below that would refuse this stream.
    const QByteArray compressed = CompressionFixture::xz(data, 9);
    RecordingCallback callback;
    QCOMPARE(decompress(compressed, Xz, &callback).output, data);
    QCOMPARE(callback.errors, QStringList());
}

void TestQCompress::truncated_data()
{
    QTest::addColumn<CompressionMethod>("method");
    QTest::addColumn<QByteArray>("data");

    const QByteArray text = CompressionFixture::sampleText(200 * 1024, 7);
    for (const auto& [name, method] : compressedFormats) {
        const QByteArray whole = encode(method, text);
        // Six bytes stop inside the fixed header of gzip (10 bytes), xz (12) and lzma (13). In
        // zlib the header takes two bytes, so there the cut already falls after it.
        QTest::addRow("%s, header only", name) << method << whole.left(6);
        QTest::addRow("%s, half", name) << method << whole.left(whole.size() / 2);
        // In zlib and gzip the missing byte belongs to the trailer, so all the data can still be
        // decoded. Just a decoder that insists on reaching the proper end of the stream notices
        // the loss.
        QTest::addRow("%s, last byte missing", name) << method << whole.chopped(1);
    }
}

void TestQCompress::truncated()
{
    QFETCH(CompressionMethod, method);
    QFETCH(QByteArray, data);
    RecordingCallback callback;
    const auto result = decompress(data, method, &callback);
    // The output is not compared, because a decoder may have written a good part of it before
    // running out of input. The array function must not pass such a part on.
    QCOMPARE(result.returned, -1);
    QVERIFY(DecompressByteArray(data, method).isEmpty());
}

void TestQCompress::corrupt_data()
{
    QTest::addColumn<CompressionMethod>("method");
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");

    const QByteArray text = CompressionFixture::sampleText(64 * 1024, 3);
    // Flipping a byte in the middle breaks the data or its checksum.
    for (const auto& [name, method] : compressedFormats) {
        if (method == Lzma)
            continue; // the legacy format has no checksum; its header case is below
        QByteArray data = encode(method, text);
        // In pbzx the middle may be a chunk's size field, which the decoder does not need.
        const qsizetype at = method == Pbzx ? 4 + 8 + 16 + 100 : data.size() / 2;
        // For pbzx the index is 4 + 8 + 16 + 100 = 128, which is 100 bytes into the first chunk's
        // data. XOR with a nonzero value is certain to change the byte.
        data[at] = static_cast<char>(data[at] ^ 0x55);
        const QString error = method == Xz ? u"File is corrupt\n"_s : QString();
        QTest::addRow("%s, byte flipped", name) << method << data << error;
    }
    QByteArray lzma = encode(Lzma, text);
    // The first byte of this format packs three settings as (pb * 5 + lp) * 9 + lc, at most (4 * 5
    // + 4) * 9 + 8 = 224, so 255 cannot occur.
    lzma[0] = static_cast<char>(0xFF);
    QTest::addRow("lzma, impossible properties") << Lzma << lzma << QString();
    // From here on the input is intact but belongs to another format. The method passed in is
    // binding: the decoder has to fail and not switch to the format it finds.
    QTest::addRow("gzip given a zlib stream") << Gzip << encode(Zlib, text) << QString();
    QTest::addRow("gzip given plain text") << Gzip << text << QString();
    QTest::addRow("zlib given a gzip stream") << Zlib << encode(Gzip, text) << QString();
    QTest::addRow("bzip2 given text") << Bzip2 << text << QString();
    QTest::addRow("xz given a gzip stream") << Xz << encode(Gzip, text) << u"Not a .xz file\n"_s;
    QTest::addRow("pbzx given text") << Pbzx << text << u"pbzx_inflate_stream: not a pbzx stream"_s;
}

void TestQCompress::corrupt()
{
    QFETCH(CompressionMethod, method);
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    RecordingCallback callback;
    const auto result = decompress(data, method, &callback);
    QCOMPARE(result.returned, -1);
    QVERIFY(DecompressByteArray(data, method).isEmpty());
    // An empty column means that the row does not pin down a message. Otherwise one matching entry
    // is enough, and the decoder may report others besides it.
    if (!error.isEmpty())
        QVERIFY2(callback.errors.contains(error), qPrintable(callback.errors.join(u'|')));
}

void TestQCompress::pbzxBadChunkKeepsEarlierOutput_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QString>("error");

    const QByteArray first = "first chunk ";
    const QByteArray good = CompressionFixture::pbzx({first, "second chunk"});
    // The second chunk's data starts 4 + 8 + 16 bytes plus the first chunk after the start.
    const qsizetype secondData = 4 + 8 + 16 + CompressionFixture::xz(first).size() + 16;
    // With L bytes of xz data in the first chunk, the second chunk's data starts at 4 + 8 + 16 + L
    // + 16 = 44 + L. Changing that byte spoils the second chunk's magic and leaves the first chunk
    // intact.
    QByteArray badHeader = good;
    badHeader[secondData] = 'X';
    QTest::addRow("second chunk without XZ magic")
        << badHeader << u"pbzx_inflate_stream: the header is not <FD>7zXZ<00>"_s;
    // A valid XZ stream followed by a stray byte inside the chunk: it decodes, but the chunk does not end in YZ.
    QByteArray badFooter = good.left(secondData - 8);
    const QByteArray secondChunk = CompressionFixture::xz("second chunk") + "!";
    // Replaces the 8-byte size that was cut off above, most significant byte first; 300 would
    // become six zero bytes, 0x01 and 0x2C. It has to be rewritten because the stray byte makes
    // the chunk one byte longer.
    for (int shift = 56; shift >= 0; shift -= 8)
        badFooter.append(static_cast<char>((quint64(secondChunk.size()) >> shift) & 0xFF));
    badFooter.append(secondChunk);
    QTest::addRow("second chunk not ending in YZ") << badFooter << u"pbzx_inflate_stream: the footer is not YZ"_s;
}

void TestQCompress::pbzxBadChunkKeepsEarlierOutput()
{
    QFETCH(QByteArray, data);
    QFETCH(QString, error);
    RecordingCallback callback;
    const auto result = decompress(data, Pbzx, &callback);
    QCOMPARE(result.returned, -1);
    // Compares the beginning alone, since the second chunk may have been decoded and written
    // before its ending is found to be wrong.
    QVERIFY(result.output.startsWith("first chunk "));
    // Exactly one message is expected, so the decoder must stop at the bad chunk without adding
    // follow-up errors.
    QCOMPARE(callback.errors, QStringList{error});
}

void TestQCompress::bombStopsAtLimit_data()
{
    QTest::addColumn<CompressionMethod>("method");
    QTest::addColumn<QByteArray>("data");

    // 64 MB of zeros shrink to a few kilobytes.
    const QByteArray zeros(64 * 1024 * 1024, '\0');
    QTest::addRow("gzip") << Gzip << CompressionFixture::gzip(zeros);
    QTest::addRow("bzip2") << Bzip2 << CompressionFixture::bzip2(zeros);
    QTest::addRow("xz") << Xz << CompressionFixture::xz(zeros, 0);
    // The first chunk, 1 MiB, fits under the limit and the second runs into it. This shows that
    // the limit applies to the whole stream: counted per chunk, it would let 1 MiB too much
    // through.
    QTest::addRow("pbzx") << Pbzx << CompressionFixture::pbzx({zeros.left(1024 * 1024), zeros});
}

void TestQCompress::bombStopsAtLimit()
{
    QFETCH(CompressionMethod, method);
    QFETCH(QByteArray, data);
    QVERIFY(data.size() < 1024 * 1024);
    // The extra 123 bytes keep the limit off a multiple of the usual buffer sizes, so the last
    // block has to be written in part.
    constexpr qint64 limit = 4 * 1024 * 1024 + 123;
    RecordingCallback callback;
    const auto result = decompress(data, method, &callback, limit);
    QCOMPARE(result.returned, -1);
    // The output is filled right up to the limit and not a byte further, although the call as a
    // whole counts as failed.
    QCOMPARE(result.output.size(), limit);
    QVERIFY(callback.errors.contains(u"Output limit reached\n"_s));
    QVERIFY(DecompressByteArray(data, method, limit).isEmpty());
    // Exactly the decompressed size is within the limit.
    QCOMPARE(DecompressByteArray(CompressionFixture::gzip(QByteArray(1000, 'a')), Gzip, 1000).size(), 1000);
}

void TestQCompress::progressAndCancel()
{
    const QByteArray text = CompressionFixture::sampleText(2 * 1024 * 1024, 5);
    const QByteArray compressed = CompressionFixture::bzip2(text);
    RecordingCallback callback;
    QCOMPARE(decompress(compressed, Bzip2, &callback).returned, text.size());
    // The one start report gives the compressed size, because progress is measured on the input
    // side.
    QCOMPARE(callback.totals, QList<qint64>{compressed.size()});
    QCOMPARE(callback.bytesReported, compressed.size());

    RecordingCallback cancelling;
    cancelling.cancelAfterReads = 2;
    const auto cancelled = decompress(compressed, Bzip2, &cancelling);
    // Cancelling is not an error: the result is the number of bytes written so far, not -1. A
    // caller that needs to know whether the data is complete has to ask its own callback.
    QVERIFY(cancelled.returned >= 0);
    QVERIFY(cancelled.returned < text.size());
    QCOMPARE(cancelled.output, text.left(cancelled.returned));

    // The start report can be left out, for callers that send their own total.
    QByteArray source = compressed;
    QBuffer sourceDevice(&source);
    sourceDevice.open(QIODevice::ReadOnly);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    RecordingCallback quiet;
    // The fifth argument, true here, suppresses onTotal. The decompressed data must be the same
    // either way.
    QCOMPARE(DecompressStream(&sourceDevice, &sink, Bzip2, &quiet, true), text.size());
    QVERIFY(quiet.totals.isEmpty());
}

void TestQCompress::refusedInput()
{
    const QByteArray compressed = CompressionFixture::gzip("data");
    // The input is a valid gzip stream, so the refusal comes from the method alone.
    // DecompressStream does not try to detect the format by itself.
    QCOMPARE(decompress(compressed, NotDetected).returned, -1);
    QVERIFY(decompress(compressed, NotDetected).output.isEmpty());
    QCOMPARE(decompress(compressed, static_cast<CompressionMethod>(42)).returned, -1);

    QByteArray source = compressed;
    QBuffer closed(&source);
    QBuffer sink;
    sink.open(QIODevice::WriteOnly);
    // The source was never opened, so it cannot be read. Passing no callback must be possible too;
    // the return value is then the sole sign of failure.
    QCOMPARE(DecompressStream(&closed, &sink, Gzip, nullptr, false), -1);
}

void TestQCompress::detectCompression_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<CompressionMethod>("expected");

    QTest::addRow("gzip") << CompressionFixture::gzip("x") << Gzip;
    QTest::addRow("bzip2") << CompressionFixture::bzip2("x") << Bzip2;
    QTest::addRow("pbzx") << CompressionFixture::pbzx({"x"}) << Pbzx;
    // Content detection leaves out xz and zlib, so callers need another way to choose them. For xz
    // the file name works, as the rows of detectCompressionByFileName show.
    QTest::addRow("xz is not recognised") << CompressionFixture::xz("x") << NotDetected;
    QTest::addRow("zlib is not recognised") << CompressionFixture::zlib("x") << NotDetected;
    // These are the opening bytes of a gzip stream, but three are too few for detection to decide.
    QTest::addRow("three bytes") << QByteArray("\x1F\x8B\x08") << NotDetected;
    QTest::addRow("text") << QByteArray("<feed/>") << NotDetected;
}

void TestQCompress::detectCompression()
{
    QFETCH(QByteArray, data);
    QFETCH(CompressionMethod, expected);
    QByteArray bytes = "ab" + data;
    QBuffer device(&bytes);
    device.open(QIODevice::ReadOnly);
    // Starting behind two foreign bytes proves that detection looks at the current position, not
    // at the start of the device. The position must be 2 again afterwards, so that the same device
    // can go straight to the decoder.
    device.seek(2);
    QCOMPARE(DetectCompression(&device), expected);
    QCOMPARE(device.pos(), 2);
}

void TestQCompress::detectCompressionByFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<CompressionMethod>("expected");

    QTest::addRow("gz") << u"trimbo.xml.gz"_s << Gzip;
    QTest::addRow("tgz") << u"trimbo.tgz"_s << Gzip;
    QTest::addRow("bz2 upper case") << u"ARCHIVE.BZ2"_s << Bzip2;
    QTest::addRow("bz") << u"a.bz"_s << Bzip2;
    QTest::addRow("bzip2") << u"a.bzip2"_s << Bzip2;
    QTest::addRow("tbz2 upper case") << u"update.TBZ2"_s << Bzip2;
    QTest::addRow("tbz") << u"a.tbz"_s << Bzip2;
    QTest::addRow("xz") << u"trimbo.tar.xz"_s << Xz;
    QTest::addRow("txz") << u"trimbo.txz"_s << Xz;
    QTest::addRow("pbzx") << u"Payload.pbzx"_s << Pbzx;
    QTest::addRow("zip") << u"trimbo.zip"_s << NotDetected;
    // A name shorter than the endings it is compared with must simply not match.
    QTest::addRow("shorter than an ending") << u"z"_s << NotDetected;
    // Nothing is required in front of the ending, not even a dot.
    QTest::addRow("the ending alone") << u"xz"_s << Xz;
    QTest::addRow("empty") << QString() << NotDetected;
}

void TestQCompress::detectCompressionByFileName()
{
    QFETCH(QString, name);
    QFETCH(CompressionMethod, expected);
    QCOMPARE(DetectCompressionByFileName(name), expected);
}

void TestQCompress::deviceWindows()
{
    QByteArray bytes = "0123456789";
    QBuffer source(&bytes);
    source.open(QIODevice::ReadOnly);
    source.seek(1);
    // The window covers four bytes from offset 3, "3456", and counts its own positions from 0, so
    // seek(1) below leads to '4'. Reading through it must leave the source at position 1.
    QIODeviceFromPos window(&source, 3, 4);
    QVERIFY(window.isReadable());
    QCOMPARE(window.size(), 4);
    QCOMPARE(window.read(3), QByteArray("345"));
    QCOMPARE(source.pos(), 1);
    QCOMPARE(window.read(10), QByteArray("6"));
    QVERIFY(window.atEnd());
    QVERIFY(window.seek(1));
    QCOMPARE(window.read(2), QByteArray("45"));
    // Has to come before the write that triggers the warning. The test also fails if the warning
    // does not appear.
    QTest::ignoreMessage(QtWarningMsg, "QIODevice::write (QIODeviceFromPos): ReadOnly device");
    QCOMPARE(window.write("x"), -1);
    // The requested range runs far past the ten bytes of the source, and reading ends after the
    // two that exist.
    QIODeviceFromPos beyond(&source, 8, 100);
    QCOMPARE(beyond.readAll(), QByteArray("89"));

    QByteArray array = "abcdef";
    QStreamFromByteArray stream(&array);
    QCOMPARE(stream.size(), 6);
    QCOMPARE(stream.read(2), QByteArray("ab"));
    // Reading and writing share one position. The two bytes just read put it at 2, so the five new
    // bytes replace "cdef" and add one, giving 7 in total. The caller's array is changed directly.
    QCOMPARE(stream.write("XYZWV"), 5);
    QCOMPARE(array, QByteArray("abXYZWV"));
    QCOMPARE(stream.size(), 7);
    QVERIFY(stream.seek(0));
    QCOMPARE(stream.readAll(), QByteArray("abXYZWV"));
    QCOMPARE(read_64be(&stream), 0); // too few bytes left
    QByteArray number("\x01\x02\x03\x04\x05\x06\x07\x08", 8);
    QStreamFromByteArray numberStream(&number);
    bool ok = false;
    // The first byte is the most significant. Zero is also a possible value, as the short read
    // above shows, so the flag is needed to tell success from failure.
    QCOMPARE(read_64be(&numberStream, &ok), Q_INT64_C(0x0102030405060708));
    QVERIFY(ok);
}

// No application object is created. That is enough here because the tests use in-memory devices
// and need no event loop.
QTEST_APPLESS_MAIN(TestQCompress)

#include "tst_qcompress.moc"
