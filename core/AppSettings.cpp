/*
 * Guards a QSettings store with a registry that maps registered keys to the type name of their
 * default. Typed getters and setters go through getTyped() and setTyped(), which ask
 * registeredCheck() before they touch the store, so a key has to be registered or declared legacy
 * before typed use. getValue() and setValue() bypass that check. Date-times have no type of their
 * own and travel as strings.
 */
#include "core/AppSettings.h"

#include "core/AppSettingsDeclaredValue.h"

#include <QDebug>
#include <QFile>
#include <QSettings>

using namespace Qt::StringLiterals;

namespace {

// Registry faults are programming errors: the debug log is their only reader.
void writeDebugLine(const QString& text)
{
    qDebug().noquote() << text;
}

} // namespace

AppSettings::AppSettings(const QString& application, const QString& organization)
    : store(std::make_unique<QSettings>(organization, application))
{
}

AppSettings::AppSettings(const QString& fileName)
    : store(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
}

AppSettings::~AppSettings()
{
    if (!removeOnExit)
        return;
    // The name is still needed when the store is gone, so it is taken first. The QSettings object
    // has to be destroyed before the file is removed, because its destructor writes out pending
    // changes and could create the file again.
    const QString fileName = store->fileName();
    store->clear();
    store.reset();
    QFile::remove(fileName);
}

QString AppSettings::getFileName() const
{
    return store->fileName();
}

bool AppSettings::checkIsReadable() const
{
    return store->status() != QSettings::FormatError;
}

bool AppSettings::checkCanSave() const
{
    return store->isWritable() && store->status() != QSettings::AccessError;
}

bool AppSettings::takeSaveFailureNotice()
{
    if (checkCanSave() || failureNoticeTaken)
        return false;
    // Nothing resets this flag, so later calls return false even if saving recovers and then fails
    // again.
    failureNoticeTaken = true;
    return true;
}

void AppSettings::registerValue(const QString& key, const QVariant& defaultValue)
{
    if (registeredTypes.contains(key)) {
        writeDebugLine(u"ERROR: trying to register a value '%1' for the second time!"_s.arg(key));
        return;
    }
    // typeName() yields names such as "int" or "QStringList", the same spellings that the typed
    // getters and setters pass to registeredCheck(). A default of another type, such as double,
    // can be registered but has no typed getter here.
    registeredTypes.insert(key, QString::fromLatin1(defaultValue.typeName()));
    // A value of an earlier run wins over the default.
    if (!store->allKeys().contains(key)) {
        // Once written, the default counts as a stored value: changing it in the code later does
        // not alter a store that already holds the key.
        store->setValue(key, defaultValue);
        store->sync();
    }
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
    // value() converts where it can: an INI file hands back text, so a stored 42 arrives as "42"
    // and becomes the int 42.
    return store->value(key).value<T>();
}

void AppSettings::setTyped(const QString& key, const char* typeName, const QVariant& value)
{
    if (!registeredCheck(key, typeName))
        return;
    store->setValue(key, value);
    store->sync();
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
    return store->value(key);
}

void AppSettings::setValue(const QString& key, const QVariant& value)
{
    store->setValue(key, value);
    store->sync();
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
    // remove() also deletes the keys nested below the given one, so "a" takes "a/b" with it. The
    // list itself stays, so these keys still pass registeredCheck().
    for (const QString& key : std::as_const(legacyValues))
        store->remove(key);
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
