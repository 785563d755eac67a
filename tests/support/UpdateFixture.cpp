/*
 * Makes what an update test needs on disk and in memory: key pairs, signatures, a feed, bundle
 * folders and packed archives. A typical path is to make a bundle, pack it, hand the archive's
 * bytes to the feed and sign both with one key. Nothing is kept between calls; the functions work
 * through files in folders the caller names, and failure comes back as false or as empty bytes.
 * Archives come either from the system's tar or from headers put together by hand, for members tar
 * would refuse to write.
 */
#include "UpdateFixture.h"

#include "CompressionFixture.h"
#include "LocalHttpServer.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QProcess>

#include <cstring>

using namespace Qt::StringLiterals;

namespace UpdateFixture {

// Creates missing parent folders first, so a caller can name a nested path such as bin/trimbo in a
// folder that does not exist yet. A failure there is not reported by itself but shows when the
// file cannot be opened.
bool writeFile(const QString& path, const QByteArray& data)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    // A stand-in left read-only by an earlier case is replaced: only root could open it.
    QFile::remove(path);
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(data) == data.size();
}

// Two openssl runs: the first makes the private key, the second derives the public half from that
// file. For the name "a" the folder then holds a.pem and a.pub.der. The private path is set in the
// key even when this returns false.
bool makeSigningKey(const QString& folder, const QString& name, SigningKey& key)
{
    key.privateKeyPath = folder + u'/' + name + u".pem"_s;
    const QString der = folder + u'/' + name + u".pub.der"_s;
    if (!runOpenssl(folder, {u"genpkey"_s, u"-algorithm"_s, u"ed25519"_s, u"-out"_s, key.privateKeyPath})
        || !runOpenssl(folder, {u"pkey"_s, u"-in"_s, key.privateKeyPath, u"-pubout"_s, u"-outform"_s, u"DER"_s,
                                u"-out"_s, der}))
        return false;
    // The DER form ends with the 32 bytes of the key.
    key.rawPublicKey = readFile(der).right(32);
    // An Ed25519 public key in DER is 44 bytes, a 12 byte prefix and the key; a cut or empty file
    // leaves fewer than 32 bytes and fails here.
    return key.rawPublicKey.size() == 32;
}

// Ed25519 signs the message itself, hence -rawin. The raw signature passes through a scratch file
// beside the input, so that folder must be writable. Empty when openssl fails.
QByteArray sign(const SigningKey& key, const QString& file)
{
    const QString out = file + u".rawsig"_s;
    if (!runOpenssl(QFileInfo(file).absolutePath(), {u"pkeyutl"_s, u"-sign"_s, u"-rawin"_s, u"-inkey"_s,
                                                     key.privateKeyPath, u"-in"_s, file, u"-out"_s, out}))
        return {};
    const QByteArray signature = readFile(out);
    QFile::remove(out);
    // 64 raw bytes become 88 base64 characters, 89 with the line end.
    return signature.toBase64() + '\n';
}

// The scratch name is fixed: a to-sign.bin already in the folder is replaced and then deleted.
QByteArray signData(const SigningKey& key, const QByteArray& data, const QString& folder)
{
    const QString file = folder + u"/to-sign.bin"_s;
    if (!writeFile(file, data))
        return {};
    const QByteArray signature = sign(key, file);
    QFile::remove(file);
    return signature;
}

// Hash and size are worked out from the bytes passed in, not from what the url serves, so a test
// can make the two disagree by passing other bytes. The values go into the XML unescaped and must
// not hold quotes, ampersands or angle brackets.
QByteArray makeFeed(const QString& version, const QByteArray& url, const QByteArray& archive,
                    const QDateTime& generated)
{
    return "<updates generated='" + generated.toUTC().toString(Qt::ISODate).toUtf8() + "'><download linux_xz='"
        + url + "' linux_xz_sha256='" + QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()
        + "' linux_xz_size='" + QByteArray::number(archive.size()) + "'/><history><version name='"
        + version.toUtf8() + "' date='1.2.2026'><item type='new'><html lang='en'>New</html></item></version>"
        + "</history></updates>";
}

bool makeBundle(const QString& path, const QString& version, BundleFault fault)
{
    // Answers --help before anything is logged, so a help check leaves no line in the launch log.
    const QString help = fault == BundleFault::HelpFails ? u"exit 1"_s : u"echo 'Trimbo %1'; exit 0"_s.arg(version);
    // A bundle with StartFails still passes its --help check and still logs the launch; just the
    // exit code tells.
    const QString start = fault == BundleFault::StartFails ? u"exit 1"_s : u"exit 0"_s;
    // The three values are filled in by one arg() call. Version 3.1 started with two arguments
    // appends "3.1 2" to the log.
    const QString script = u"#!/bin/sh\nif [ \"$1\" = --help ]; then %2; fi\n"
                           u"echo \"%1 $#\" >> \"$TRIMBO_TEST_LAUNCH_LOG\"\n%3\n"_s.arg(version, help, start);
    if (!writeFile(path + u"/bin/trimbo"_s, script.toUtf8())
        || !writeFile(path + u"/share/trimbo/version"_s, version.toUtf8()))
        return false;
    if (fault == BundleFault::NotExecutable)
        return QFile::setPermissions(path + u"/bin/trimbo"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // This is mode 0755; a newly written file has no execute bit, and other users may need to run
    // the bundle too.
    return QFile::setPermissions(path + u"/bin/trimbo"_s, QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                                               | QFileDevice::ExeOwner | QFileDevice::ReadGroup
                                                               | QFileDevice::ExeGroup | QFileDevice::ReadOther
                                                               | QFileDevice::ExeOther);
}

QString bundleVersion(const QString& path)
{
    return QString::fromUtf8(readFile(path + u"/share/trimbo/version"_s));
}

// The extra options go ahead of -cJf, and -C makes the member names relative to the folder.
bool makeTarXz(const QString& archive, const QString& folder, const QStringList& members,
               const QStringList& extraOptions)
{
    QProcess tar;
    tar.setProcessChannelMode(QProcess::MergedChannels);
    tar.start(u"/usr/bin/tar"_s, extraOptions + QStringList{u"-cJf"_s, archive, u"-C"_s, folder} + members);
    // Also false when tar cannot be started or takes over a minute.
    if (!tar.waitForFinished(60000) || tar.exitCode() != 0) {
        qWarning().noquote() << "tar:" << QString::fromLocal8Bit(tar.readAll());
        return false;
    }
    return true;
}

namespace {

// Cuts a value that is too long and adds no terminator: a 120 byte name loses its last 20 bytes. A
// shorter value ends in the zeros the block was filled with. The field must lie inside the block.
void putField(QByteArray& header, int offset, int size, const QByteArray& value)
{
    std::memcpy(header.data() + offset, value.constData(), std::min<qsizetype>(value.size(), size));
}

// Leaves the field's last byte for the terminating zero: 1000 at width 12 gives the eleven digits
// 00000001750.
QByteArray octal(qint64 value, int width)
{
    return QByteArray::number(value, 8).rightJustified(width - 1, '0');
}

QByteArray header(const TarMember& member)
{
    QByteArray block(512, '\0');
    putField(block, 0, 100, member.name);
    // Since 0 selects the default, a member cannot be given a mode without any permission bits.
    const int mode = member.mode != 0 ? member.mode : member.type == '5' ? 0755 : 0644;
    putField(block, 100, 8, octal(mode, 8));
    putField(block, 108, 8, octal(0, 8));
    putField(block, 116, 8, octal(0, 8));
    // Must agree with makeRawTarXz(), which writes a body for type '0' alone; otherwise a reader
    // would take the next header for data.
    putField(block, 124, 12, octal(member.type == '0' ? member.data.size() : 0, 12));
    putField(block, 136, 12, octal(1700000000, 12));
    // The checksum is defined over the header with its own field read as eight spaces.
    putField(block, 148, 8, QByteArray(8, ' '));
    block[156] = member.type;
    putField(block, 157, 100, member.linkTarget);
    // Length 6 takes in the literal's closing zero, which is part of the magic.
    putField(block, 257, 6, QByteArray("ustar", 6));
    putField(block, 263, 2, "00");
    unsigned sum = 0;
    // Summed as unsigned bytes, because a plain char may be signed and a name byte above 127 would
    // then subtract.
    for (char c : block)
        sum += static_cast<unsigned char>(c);
    // Six digits and a zero cover seven bytes; the eighth stays a space from the fill above. The
    // largest possible sum, 512 times 255, still fits in six octal digits.
    putField(block, 148, 8, octal(sum, 7) + QByteArray(1, '\0'));
    return block;
}

} // namespace

// Members are written in the order given and their names are not checked, so duplicates and paths
// leading out of the folder are possible.
QByteArray makeRawTarXz(const QList<TarMember>& members)
{
    QByteArray tar;
    for (const auto& member : members) {
        tar += header(member);
        if (member.type == '0') {
            tar += member.data;
            // Fills up to a whole block: 700 bytes get 324 more, while 512 get none thanks to the
            // outer remainder.
            tar += QByteArray((512 - member.data.size() % 512) % 512, '\0');
        }
    }
    // Two zero blocks mark the end of a tar archive.
    tar += QByteArray(1024, '\0');
    return CompressionFixture::xz(tar);
}

} // namespace UpdateFixture
