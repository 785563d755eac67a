#include "app/SqliteDatabase.h"

#include <QByteArray>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include <sqlite3.h>

#include <array>
#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

constexpr qsizetype signatureSize = 16;

/// "SQLite format 3" and its terminating zero: the first bytes of every database file.
const QByteArray& databaseSignature()
{
    static const QByteArray signature("SQLite format 3", signatureSize);
    return signature;
}

/// Credential stores: never compacted, even though they are SQLite files.
const QStringList& excludedNames()
{
    static const QStringList names{
        u"Login Data"_s, // Chromium saved passwords
        u"Login Data For Account"_s, // Chromium saved passwords of the signed-in account
        u"key3.db"_s, // Firefox key store, old format
        u"key4.db"_s, // Firefox key store
        u"cert9.db"_s, // Firefox certificate store
        u"signons.sqlite"_s, // Firefox saved passwords, old format
        u"logins.db"_s, // Firefox saved passwords, current format
    };
    return names;
}

/// Reads up to buffer.size() bytes; the count read, or -1 on an error.
qsizetype readFully(int fd, std::array<char, signatureSize>& buffer)
{
    qsizetype total = 0;
    while (total < qsizetype(buffer.size())) {
        const auto count = ::read(fd, buffer.data() + total, buffer.size() - total);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return -1;
        if (count == 0)
            break;
        total += count;
    }
    return total;
}

int cancelRequested(void* cancel)
{
    return static_cast<const std::atomic<bool>*>(cancel)->load() ? 1 : 0;
}

SqliteDatabase::VacuumResult::Type typeOfVacuumCode(int code)
{
    using Result = SqliteDatabase::VacuumResult;
    switch (code) {
    case SQLITE_OK:
        return Result::Ok;
    case SQLITE_INTERRUPT:
        return Result::Interrupted;
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
        return Result::Locked;
    case SQLITE_NOTADB:
        return Result::NotADatabase;
    default:
        return Result::Failed;
    }
}

} // namespace

bool SqliteDatabase::checkFileIsDatabase(const QString& path)
{
    // Plain POSIX instead of QFile: a FIFO or a device in a profile folder (or a
    // link to one) would block a blocking open or read, and listing would hang.
    const QByteArray nativePath = QFile::encodeName(path);
    const int fd = ::open(nativePath.constData(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat status {};
    bool isDatabase = false;
    if (::fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
        std::array<char, signatureSize> header{};
        isDatabase = readFully(fd, header) == signatureSize
            && std::memcmp(header.data(), databaseSignature().constData(), signatureSize) == 0;
    }
    ::close(fd);
    return isDatabase;
}

QStringList SqliteDatabase::findInFolder(const QString& folder, bool recursive)
{
    if (folder.isEmpty() || !QFileInfo(folder).isDir())
        return {};
    QDirIterator it(folder, QDir::Files | QDir::NoDotAndDotDot,
                    recursive ? QDirIterator::Subdirectories : QDirIterator::NoIteratorFlags);
    QStringList databases;
    while (it.hasNext()) {
        const QString path = it.next();
        if (excludedNames().contains(it.fileName(), Qt::CaseInsensitive))
            continue;
        if (checkFileIsDatabase(path))
            databases << path;
    }
    databases.sort(Qt::CaseInsensitive);
    return databases;
}

SqliteDatabase::VacuumResult SqliteDatabase::vacuum(const QString& path,
                                                    const std::atomic<bool>* cancel)
{
    VacuumResult result;
    // Read-write without create: a file that vanished since it was listed must not
    // come back as an empty database in another program's profile.
    sqlite3* db = nullptr;
    const int openCode = sqlite3_open_v2(path.toUtf8().constData(), &db, SQLITE_OPEN_READWRITE, nullptr);
    if (openCode != SQLITE_OK) {
        result.message = db ? QString::fromUtf8(sqlite3_errmsg(db)) : u"out of memory"_s;
        result.type = openCode == SQLITE_CANTOPEN ? VacuumResult::CannotOpen : VacuumResult::Failed;
        sqlite3_close(db);
        return result;
    }

    if (cancel)
        sqlite3_progress_handler(db, 1000, &cancelRequested,
                                 const_cast<std::atomic<bool>*>(cancel));

    char* errorText = nullptr;
    const int code = sqlite3_exec(db, "VACUUM", nullptr, nullptr, &errorText);
    if (errorText) {
        result.message = QString::fromUtf8(errorText);
        sqlite3_free(errorText);
    }
    result.type = typeOfVacuumCode(code);
    sqlite3_close(db);
    return result;
}
