#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <QVariantMap>

/// The application's persistent key-value store: an INI file in QSettings'
/// format with a registry of typed keys. Every key is registered once with a
/// default, whose type becomes the key's type; typed reads and writes of the
/// wrong type or of an unregistered key are refused and reported on the
/// debug log. Only set values reach the file; defaults live in memory.
///
/// The file is read once, and only when it is a regular file of at most
/// 1 MiB; anything else counts as absent and is left alone. Each accepted
/// write goes to the file at once, unless saving is off (setReadOnly) or was
/// given up (an unusable file, or a lock not had within a few seconds): then
/// the values live on in memory for this run.
class AppSettings
{
public:
    /// The platform's native store of the user scope.
    AppSettings(const QString& application, const QString& organization);
    /// An INI file store, for portable use.
    explicit AppSettings(const QString& fileName);
    /// Deletes the file after clearOnExit().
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

    /// Wipe the store and delete its file when this object is destroyed.
    void clearOnExit();

    /// Reports declared keys (AppSettingsDeclaredValue) never registered,
    /// once: the list of declared keys is discarded afterwards.
    void doSanityCheck() const;

    /// The path of the settings file.
    QString getFileName() const { return fileName; }
    /// With true, nothing reaches the file any more (the command line saves nothing).
    void setReadOnly(bool value) { readOnly = value; }
    /// Whether accepted writes still reach the file.
    bool checkCanSave() const { return !readOnly && !savingGivenUp; }
    /// False when the stored file could not be parsed.
    bool checkIsReadable() const { return readable; }
    /// True exactly once when writes cannot reach the file (saving given up,
    /// or no write access to it), so the window says so once.
    bool takeSaveFailureNotice();

private:
    /// The native file: <config home>/<organization>/<application>.conf.
    static QString getNativeFileName(const QString& application, const QString& organization);
    void load();
    /// Writes one key (or removes it, for an invalid value) to the file.
    void save(const QString& key, const QVariant& value);
    /// Whether the file is absent or usable; gives saving up when it is not.
    bool checkFileIsUsable();
    void giveUpSaving();
    bool checkIsWritable() const;

    template <typename T>
    T getTyped(const QString& key, const char* typeName) const;
    void setTyped(const QString& key, const char* typeName, const QVariant& value);

    QString fileName;
    /// What the file held at start and what was set since.
    QVariantMap values;
    QVariantMap defaults;
    QMap<QString, QString> registeredTypes;
    QStringList legacyValues;
    bool removeOnExit = false;
    bool readOnly = false;
    bool savingGivenUp = false;
    bool readable = true;
    bool failureNoticeTaken = false;
};
