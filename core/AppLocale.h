#pragma once

#include <QHash>
#include <QLocale>
#include <QString>
#include <QStringList>

namespace tinyxml2 {
class XMLDocument;
class XMLElement;
}

/// The translatable texts of the shared components: a table from key paths
/// such as "core/QMessageBoxEx/buttonOK" to texts, read from the built-in
/// English file and optionally overlaid by a language file next to the program.
class AppLocale
{
public:
    /// Remembers the resource path of the built-in language file; loads nothing.
    explicit AppLocale(const QString& defaultLanguageFile);

    /// Reloads the built-in texts, then overlays the named language file of
    /// the languages folder ("English.xml" loads the built-in texts only; an
    /// empty name picks the system's language). Failures leave what loaded.
    void LoadLanguage(const QString& name);

    /// The text of the key, or the key itself when there is none.
    QString getString(const QString& key) const;
    /// True and the text in *text* when the key is known; false, text untouched, otherwise.
    bool getString(const QString& key, QString& text) const;

    /// The language in force without ".xml" ("English").
    QString GetLanguageName() const;
    /// The file name of the language in force ("English.xml"); empty before loading.
    QString GetLanguageNameRaw() const;
    /// The language files of the languages folder, without ".xml", sorted ignoring case.
    QStringList GetLanguagesList() const;
    /// The language file name of the system's language of messages, such as
    /// "German.xml" under LANG=de_DE.UTF-8.
    QString AutoDetectLanguage() const;
    /// How the language in force writes numbers and dates: Russian after
    /// "Russian.xml" was loaded, English for the built-in texts.
    QLocale getLanguageLocale() const;

    /// How numbers, sizes and dates are written beside the program's texts:
    /// in the language of those texts, never the system's alone ("2.5 MB (was
    /// 5.0 MB)", not "2,5 МБ" inside an English sentence). The window's and
    /// the report's texts are English, so English without digit grouping.
    static QLocale getTextLocale();

private:
    bool LoadDefaultLanguage(tinyxml2::XMLDocument& document) const;
    void RecurReadXML(const tinyxml2::XMLElement* element, const QString& prefix);
    static QString PrepaireString(const QString& text);
    /// Where the language files of this installation lie.
    static QString languagesFolder();
    /// The language the system asks messages in.
    static QLocale systemLanguage();

    QHash<QString, QString> strings;
    QString languageName;
    QString defaultLanguageFile;
};
