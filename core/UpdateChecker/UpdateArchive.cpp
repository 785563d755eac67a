/*
 * Unpacks an update archive by running tar three times: a listing of names, a verbose listing of
 * types and sizes, and then the extraction. A listing must pass its check before the next run
 * starts, so an archive refused by its listing writes nothing to the folder. What the text cannot
 * settle, above all where symbolic links lead, is checked on the unpacked tree afterwards. After
 * that, findBundle picks the folder that carries the expected version.
 */
#include "core/UpdateChecker/UpdateArchive.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

const QString tarProgram = u"/usr/bin/tar"_s;

QStringList splitLines(const QByteArray& bytes)
{
    return QString::fromUtf8(bytes).split(u'\n', Qt::SkipEmptyParts);
}

// "./a/b" and "a//b/" name the same member as "a/b".
QStringList nameParts(const QString& name)
{
    QStringList parts = name.split(u'/', Qt::SkipEmptyParts);
    parts.removeAll(u"."_s);
    return parts;
}

bool isInside(const QString& path, const QString& root)
{
    // The added slash keeps out a sibling with the same beginning: for root "/t/up", "/t/up/a" is
    // inside but "/t/up2/a" is not.
    return path == root || path.startsWith(root + u'/');
}

} // namespace

bool UpdateArchive::runTar(const QStringList& arguments, QStringList& output, QString& error)
{
    QProcess tar;
    // No single file may grow past the whole archive's budget, whatever tar was told.
    tar.setChildProcessModifier([] {
        const rlimit limit{static_cast<rlim_t>(maxUnpackedSize), static_cast<rlim_t>(maxUnpackedSize)};
        ::setrlimit(RLIMIT_FSIZE, &limit);
    });
    tar.start(tarProgram, arguments, QIODevice::ReadOnly);
    const bool ended = tar.waitForFinished(unpackTimeoutMs);
    if (!ended) {
        tar.kill();
        // Waits until the killed tar is gone, so that it no longer writes when the caller cleans
        // up the folder.
        tar.waitForFinished();
    }
    output = splitLines(tar.readAllStandardOutput());
    const QStringList errors = splitLines(tar.readAllStandardError());
    // Text on the error channel fails the run even with exit code 0, so a mere warning from tar
    // refuses the archive.
    if (!ended || tar.exitStatus() != QProcess::NormalExit || tar.exitCode() != 0 || !errors.isEmpty()) {
        error = errors.isEmpty() ? u"tar failed (%1)"_s.arg(tar.exitCode()) : errors.join(u"; "_s);
        return false;
    }
    return true;
}

// topLevel carries state between calls: the first name with a real part sets it and later ones
// must match. With "./App/bin" first it becomes "App", so "App/x" passes and "Other/x" is refused;
// "./" passes and leaves it as it was.
bool UpdateArchive::checkMemberName(const QString& name, QString& topLevel)
{
    if (name.startsWith(u'/'))
        return false;
    const QStringList parts = nameParts(name);
    if (parts.isEmpty())
        return !name.isEmpty(); // "./": the unpack folder itself
    if (parts.contains(u".."_s))
        return false;
    if (topLevel.isEmpty())
        topLevel = parts.first();
    return parts.first() == topLevel;
}

bool UpdateArchive::checkVerboseListing(const QStringList& lines, QString& error)
{
    qint64 total = 0;
    for (const auto& line : lines) {
        // "-rw-r--r-- 0/0 1234 2026-01-31 12:00 name": type, owner, size, date, time, name.
        const QStringList fields = line.simplified().split(u' ');
        const QChar type = line.isEmpty() ? QChar() : line.front();
        bool sizeOk = false;
        // simplified() folds the padding before the size into single spaces, so the size is the
        // third field, index 2; on a shorter line value(2) is empty and the conversion fails.
        const qint64 size = fields.value(2).toLongLong(&sizeOk);
        // Devices and pipes have other type letters and stop here. A symbolic link passes as "l",
        // since checkUnpackedTree judges its target once it exists.
        if (fields.size() < 6 || !u"-dlh"_s.contains(type) || !sizeOk || size < 0) {
            error = u"unsupported archive member: %1"_s.arg(line);
            return false;
        }
        // A hard link names another member; it must not reach out of the archive.
        const auto linkTo = line.lastIndexOf(u" link to "_s);
        if (type == u'h' && linkTo >= 0) {
            QString topLevel;
            // The 9 is the length of " link to ". The new, empty topLevel takes the target's own
            // first folder, so this call looks for a leading slash or a ".." part.
            if (!checkMemberName(line.mid(linkTo + 9), topLevel)) {
                error = u"hard link out of the archive: %1"_s.arg(line);
                return false;
            }
        }
        total += size;
        if (total > maxUnpackedSize) {
            error = u"the archive unpacks to more than %1 bytes"_s.arg(maxUnpackedSize);
            return false;
        }
    }
    return true;
}

bool UpdateArchive::checkUnpackedTree(const QString& folder, QString& error)
{
    // Link targets are compared in resolved form, so the root has to be resolved too; otherwise a
    // folder reached through a link would match none of them.
    const QString root = QFileInfo(folder).canonicalFilePath();
    // Hidden and System bring in dot files, broken links and special files. Links are listed but
    // not followed.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            error = u"cannot read %1"_s.arg(path);
            return false;
        }
        if (S_ISLNK(status.st_mode)) {
            // The real resolution, since ".." after a link climbs from its target.
            const QString target = QFileInfo(path).canonicalFilePath();
            if (root.isEmpty() || target.isEmpty() || !isInside(target, root)) {
                error = u"link leads out of the update: %1"_s.arg(path);
                return false;
            }
        } else if (!S_ISREG(status.st_mode) && !S_ISDIR(status.st_mode)) {
            error = u"special file in the update: %1"_s.arg(path);
            return false;
        } else if (status.st_mode & (S_ISUID | S_ISGID)) {
            // An update installed with administrator rights must bring no set-id program.
            error = u"set-id file in the update: %1"_s.arg(path);
            return false;
        }
    }
    return true;
}

bool UpdateArchive::unpack(const QString& archive, const QString& folder, QString& error)
{
    QStringList names;
    // With escape quoting a line break inside a name is printed as \n, so one line stays one
    // member.
    if (!runTar({u"--quoting-style=escape"_s, u"-tf"_s, archive}, names, error))
        return false;
    QString topLevel;
    for (const auto& name : names) {
        if (!checkMemberName(name, topLevel)) {
            error = u"unsafe member name: %1"_s.arg(name);
            return false;
        }
    }
    QStringList listing;
    // Numeric owners hold no spaces, so a user name cannot shift the size out of its field.
    if (!runTar({u"--numeric-owner"_s, u"--quoting-style=escape"_s, u"-tvf"_s, archive}, listing, error)
        || !checkVerboseListing(listing, error))
        return false;
    QStringList output;
    if (!runTar({u"-xf"_s, archive, u"-C"_s, folder, u"--no-same-owner"_s, u"--no-same-permissions"_s}, output,
                error))
        return false;
    return checkUnpackedTree(folder, error);
}

QString UpdateArchive::bundleName(const QString& version)
{
    return u"Trimbo-%1.trimbo"_s.arg(version);
}

QString UpdateArchive::findBundle(const QString& folder, const QString& version)
{
    const QString name = bundleName(version);
    // The version comes from the feed: it names one entry of the folder, nothing else.
    if (version.isEmpty() || name.contains(u'/') || !QDir(folder).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden).contains(name))
        return {};
    const QString path = folder + u'/' + name;
    const QFileInfo entry(path);
    const QFileInfo binary(path + u"/bin/trimbo"_s);
    // The folder listing above also accepts links to folders, so the bundle, its bin and the
    // binary are each tested for being a link.
    if (entry.isSymLink() || QFileInfo(path + u"/bin"_s).isSymLink() || !binary.isFile() || binary.isSymLink())
        return {};
    return path;
}
