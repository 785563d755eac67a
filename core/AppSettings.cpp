#include "core/AppSettings.h"

#include "core/AppSettingsDeclaredValue.h"
#include "core/FileSystemHelpers.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSettings>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// Real settings files hold a few kilobytes; a larger one is no file of ours.
constexpr qint64 maxFileSize = 1024 * 1024;
// A lock held longer than this is a stuck process or a planted folder.
constexpr int lockWaitMs = 3000;

// Registry faults are programming errors: the debug log is their only reader.
void writeDebugLine(const QString& text)
{
    qDebug().noquote() << text;
}

enum class FileState { Absent, Usable, Unusable };

/// Only a regular file is read, never through a link: a FIFO, a device or a
/// link into /proc (whose files block or take data away) is unusable, and is
/// not even opened.
FileState examineFile(const QString& fileName)
{
    struct stat status {};
    const int fd = FileSystemHelpers::openRegularFile(fileName, &status);
    if (fd < 0)
        return errno == ENOENT ? FileState::Absent : FileState::Unusable;
    const bool usable = status.st_size <= maxFileSize && !FileSystemHelpers::checkIsOnKernelFileSystem(fd);
    ::close(fd);
    return usable ? FileState::Usable : FileState::Unusable;
}

} // namespace

AppSettings::AppSettings(const QString& application, const QString& organization)
    : AppSettings(getNativeFileName(application, organization))
{
}

AppSettings::AppSettings(const QString& fileName)
    : fileName(fileName)
{
    load();
}

AppSettings::~AppSettings()
{
    if (removeOnExit && checkCanSave() && checkFileIsUsable())
        QFile::remove(fileName);
}

void AppSettings::load()
{
    // A FIFO would block the read for ever, a huge file would fill the memory.
    if (!checkFileIsUsable())
        return;
    const QSettings file(fileName, QSettings::IniFormat);
    readable = file.status() != QSettings::FormatError;
    for (const QString& key : file.allKeys())
        values.insert(key, file.value(key));
}

bool AppSettings::checkFileIsUsable()
{
    if (examineFile(fileName) != FileState::Unusable)
        return true;
    giveUpSaving();
    return false;
}

void AppSettings::giveUpSaving()
{
    savingGivenUp = true;
}

bool AppSettings::takeSaveFailureNotice()
{
    if (readOnly || failureNoticeTaken || (!savingGivenUp && checkIsWritable()))
        return false;
    failureNoticeTaken = true;
    return true;
}

// Asked before anything is saved, so the window can say so while the user
// still makes choices: the file, or the nearest folder that would hold it.
bool AppSettings::checkIsWritable() const
{
    QString path = fileName;
    while (!path.isEmpty() && !QFileInfo::exists(path) && path != u"/"_s)
        path = QFileInfo(path).path();
    return ::access(QFile::encodeName(path).constData(), W_OK) == 0;
}

void AppSettings::save(const QString& key, const QVariant& value)
{
    if (!checkCanSave() || !checkFileIsUsable())
        return;
    // QSettings waits for its lock without end; a lock that does not come
    // within a few seconds (a stuck process, a folder in its place) ends saving.
    QDir().mkpath(QFileInfo(fileName).path());
    QLockFile lock(fileName + u".lock"_s);
    if (!lock.tryLock(lockWaitMs))
        return giveUpSaving();
    lock.unlock();

    QSettings file(fileName, QSettings::IniFormat);
    if (value.isValid())
        file.setValue(key, value);
    else
        file.remove(key);
    file.sync();
    if (file.status() != QSettings::NoError)
        giveUpSaving();
}

void AppSettings::registerValue(const QString& key, const QVariant& defaultValue)
{
    if (registeredTypes.contains(key)) {
        writeDebugLine(u"ERROR: trying to register a value '%1' for the second time!"_s.arg(key));
        return;
    }
    registeredTypes.insert(key, QString::fromLatin1(defaultValue.typeName()));
    // Kept in memory only: the file holds what was set, never a default.
    defaults.insert(key, defaultValue);
}

void AppSettings::registerValueInt(const QString& key, int defaultValue)
{
    registerValue(key, QVariant(defaultValue));
}

void AppSettings::registerValueString(const QString& key, const QString& defaultValue)
{
    registerValue(key, QVariant(defaultValue));
}

void AppSettings::registerValueStringList(const QString& key, const QStringList& defaultValue)
{
    registerValue(key, QVariant(defaultValue));
}

void AppSettings::registerValueBool(const QString& key, bool defaultValue)
{
    registerValue(key, QVariant(defaultValue));
}

void AppSettings::registerValueByteArray(const QString& key, const QByteArray& defaultValue)
{
    registerValue(key, QVariant(defaultValue));
}

void AppSettings::registerValueDateTime(const QString& key, const QDateTime& defaultValue)
{
    // The registered type is therefore QString, and getString() can read the key too. Qt::ISODate
    // carries no milliseconds: 12:00:00.250 comes back as 12:00:00.
    registerValueString(key, defaultValue.isValid() ? defaultValue.toString(Qt::ISODate) : QString());
}

template <typename T>
T AppSettings::getTyped(const QString& key, const char* typeName) const
{
    if (!registeredCheck(key, typeName))
        return T();
    return getValue(key).value<T>();
}

void AppSettings::setTyped(const QString& key, const char* typeName, const QVariant& value)
{
    if (!registeredCheck(key, typeName))
        return;
    // A value equal to its default needs no line in the file; an empty list
    // would otherwise be written as "@Invalid()".
    if (value == defaults.value(key))
        return setValue(key, {});
    setValue(key, value);
}

int AppSettings::getInt(const QString& key) const
{
    return getTyped<int>(key, "int");
}

QString AppSettings::getString(const QString& key) const
{
    return getTyped<QString>(key, "QString");
}

QStringList AppSettings::getStringList(const QString& key) const
{
    return getTyped<QStringList>(key, "QStringList");
}

bool AppSettings::getBool(const QString& key) const
{
    return getTyped<bool>(key, "bool");
}

QByteArray AppSettings::getByteArray(const QString& key) const
{
    return getTyped<QByteArray>(key, "QByteArray");
}

QDateTime AppSettings::getDateTime(const QString& key) const
{
    const QString text = getString(key);
    return text.isEmpty() ? QDateTime() : QDateTime::fromString(text, Qt::ISODate);
}

void AppSettings::setInt(const QString& key, int value)
{
    setTyped(key, "int", QVariant(value));
}

void AppSettings::setString(const QString& key, const QString& value)
{
    setTyped(key, "QString", QVariant(value));
}

void AppSettings::setStringList(const QString& key, const QStringList& value)
{
    setTyped(key, "QStringList", QVariant(value));
}

void AppSettings::setBool(const QString& key, bool value)
{
    setTyped(key, "bool", QVariant(value));
}

void AppSettings::setByteArray(const QString& key, const QByteArray& value)
{
    setTyped(key, "QByteArray", QVariant(value));
}

void AppSettings::setDateTime(const QString& key, const QDateTime& value)
{
    setString(key, value.isValid() ? value.toString(Qt::ISODate) : QString());
}

QVariant AppSettings::getValue(const QString& key) const
{
    const auto stored = values.constFind(key);
    return stored != values.cend() ? *stored : defaults.value(key);
}

void AppSettings::setValue(const QString& key, const QVariant& value)
{
    // An invalid value removes the key: reads give the default again.
    if (value.isValid())
        values.insert(key, value);
    else
        values.remove(key);
    save(key, value);
}

bool AppSettings::registeredCheck(const QString& key, const char* typeName) const
{
    if (legacyValues.contains(key))
        return true;
    const auto registered = registeredTypes.constFind(key);
    if (registered == registeredTypes.cend()) {
        writeDebugLine(u"ERROR: '%1' is not registered in AppSettings"_s.arg(key));
        return false;
    }
    // The names must be equal, with no conversion between types: a key registered as "int" is
    // refused to getBool().
    if (*registered == QLatin1StringView(typeName))
        return true;
    writeDebugLine(u"ERROR: '%1' is registered with another type %2"_s.arg(key, *registered));
    return false;
}

void AppSettings::declareLegacyValue(const QString& key)
{
    legacyValues.append(key);
}

void AppSettings::removeLegacyValues()
{
    for (const QString& key : std::as_const(legacyValues))
        setValue(key, {});
}

void AppSettings::clearOnExit()
{
    removeOnExit = true;
}

void AppSettings::doSanityCheck() const
{
    // Being a reference to the shared pointer, it lets the reset below reach
    // AppSettingsDeclaredValue, whose next object would then start a new list.
    QStringList*& declared = AppSettingsDeclaredValue::sanityList;
    if (!declared)
        return;
    // Run this after the registrations, since a key registered later would be reported. Declaring
    // a key as legacy does not count as registering it.
    for (const QString& key : std::as_const(*declared)) {
        if (!registeredTypes.contains(key))
            writeDebugLine(u"Value %1 is not registered but declared!"_s.arg(key));
    }
    delete declared;
    declared = nullptr;
}
