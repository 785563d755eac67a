#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class QSettings;

/// The application's persistent key-value store: a QSettings with a registry
/// of typed keys. Every key is registered once with a default, whose type
/// becomes the key's type; typed reads and writes of the wrong type or of an
/// unregistered key are refused and reported on the debug log.
class AppSettings
{
public:
    /// The platform's native store of the user scope.
    AppSettings(const QString& application, const QString& organization);
    /// An INI file store, for portable use.
    explicit AppSettings(const QString& fileName);
    /// Writes out pending changes; wipes the store first after clearOnExit().
    ~AppSettings();

    AppSettings(const AppSettings&) = delete;
    AppSettings& operator=(const AppSettings&) = delete;

    /// Records the key with the type of the default and stores the default
    /// unless the store already holds the key. A second registration is
    /// reported and ignored.
    void registerValue(const QString& key, const QVariant& defaultValue);
    void registerValueInt(const QString& key, int defaultValue);
    void registerValueString(const QString& key, const QString& defaultValue);
    void registerValueStringList(const QString& key, const QStringList& defaultValue);
    void registerValueBool(const QString& key, bool defaultValue);
    void registerValueByteArray(const QString& key, const QByteArray& defaultValue);
    /// A string key holding the date-time in ISO 8601 form.
    void registerValueDateTime(const QString& key, const QDateTime& defaultValue);

    // Typed getters answer the empty value when the check fails.
    int getInt(const QString& key) const;
    QString getString(const QString& key) const;
    QStringList getStringList(const QString& key) const;
    bool getBool(const QString& key) const;
    QByteArray getByteArray(const QString& key) const;
    /// An invalid date-time when unregistered, empty or unparsable.
    QDateTime getDateTime(const QString& key) const;

    // Typed setters write and sync at once, or write nothing when the check fails.
    void setInt(const QString& key, int value);
    void setString(const QString& key, const QString& value);
    void setStringList(const QString& key, const QStringList& value);
    void setBool(const QString& key, bool value);
    void setByteArray(const QString& key, const QByteArray& value);
    /// An invalid date-time is stored as an empty string.
    void setDateTime(const QString& key, const QDateTime& value);

    /// Direct access without any registration test.
    QVariant getValue(const QString& key) const;
    void setValue(const QString& key, const QVariant& value);

    /// Whether typed access to the key as typeName is allowed; reports why not.
    bool registeredCheck(const QString& key, const char* typeName) const;

    /// A legacy key passes every typed check without registration.
    void declareLegacyValue(const QString& key);
    void removeLegacyValues();

    /// The path of the settings file.
    QString getFileName() const;
    /// False when the stored file could not be parsed.
    bool checkIsReadable() const;
    /// Whether accepted writes still reach the file (no access, not a file).
    bool checkCanSave() const;
    /// True exactly once when writes cannot reach the file, so the window says so once.
    bool takeSaveFailureNotice();

    /// Wipe the store and delete its file when this object is destroyed.
    void clearOnExit();

    /// Reports declared keys (AppSettingsDeclaredValue) never registered,
    /// once: the list of declared keys is discarded afterwards.
    void doSanityCheck() const;

private:
    template <typename T>
    T getTyped(const QString& key, const char* typeName) const;
    void setTyped(const QString& key, const char* typeName, const QVariant& value);

    std::unique_ptr<QSettings> store;
    QMap<QString, QString> registeredTypes;
    QStringList legacyValues;
    bool removeOnExit = false;
    bool failureNoticeTaken = false;
};
