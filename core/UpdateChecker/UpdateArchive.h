#pragma once

#include <QString>
#include <QStringList>

/// Unpacks an update archive (.tar.xz) with the system's tar, refusing
/// archives that could write outside the target folder or fill the disk.
class UpdateArchive
{
public:
    UpdateArchive() = delete;

    /// The most an archive may unpack to, in bytes, over all its members.
    static constexpr qint64 maxUnpackedSize = 512LL * 1024 * 1024;
    static constexpr int unpackTimeoutMs = 20000;

    /// Lists the archive and unpacks it into the (empty) folder when every
    /// member is safe; afterwards checks that no link leads out of it. False
    /// with the reason in error; the folder may then hold a partial unpack.
    static bool unpack(const QString& archive, const QString& folder, QString& error);
    /// The top-level folder "Trimbo-<version>.trimbo" when it holds a
    /// bin/trimbo file; empty when there is none (or it is another version).
    static QString findBundle(const QString& folder, const QString& version);
    /// "Trimbo-<version>.trimbo".
    static QString bundleName(const QString& version);

    /// A member name is relative, has no ".." part and lies in one top-level folder.
    static bool checkMemberName(const QString& name, QString& topLevel);
    /// Lines of "tar -tvf": the types and sizes of the members are allowed.
    static bool checkVerboseListing(const QStringList& lines, QString& error);
    /// Every item below the folder is a file, folder or a link resolving inside it.
    static bool checkUnpackedTree(const QString& folder, QString& error);

private:
    static bool runTar(const QStringList& arguments, QStringList& output, QString& error);
};
