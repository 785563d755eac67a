/*
 * Builds one flat table of texts from nested XML and works out which language to use. LoadLanguage
 * fills the table in two passes: the built-in resource first, then a file from the languages
 * folder whose entries replace those with the same key, so texts absent from a translation stay
 * English. Both getString overloads read that table. The language name is set by LoadLanguage
 * alone, and getLanguageLocale derives its number format from it, so loading has to come first.
 */
#include "core/AppLocale.h"

#include "core/FileSystemHelpers.h"

#include <QDir>
#include <QFile>
#include <QLocale>

#include <tinyxml2.h>

using namespace Qt::StringLiterals;

namespace {

const QString builtInLanguage = u"English.xml"_s;
const QString languageFileSuffix = u".xml"_s;

// A document holding nothing but comments parses without error yet has no root. Checking the root
// here lets callers pass RootElement() on without testing it.
bool parseXml(tinyxml2::XMLDocument& document, const QByteArray& bytes)
{
    return !bytes.isEmpty()
        && document.Parse(bytes.constData(), static_cast<size_t>(bytes.size())) == tinyxml2::XML_SUCCESS
        && document.RootElement() != nullptr;
}

// The element's whole text content; GetText() would stop at a comment.
QString elementText(const tinyxml2::XMLElement* element)
{
    QByteArray text;
    for (auto node = element->FirstChild(); node; node = node->NextSibling()) {
        // Comments and child elements give null here and are skipped, so "Save<!-- verb --> as" is
        // read as "Save as".
        if (const auto textNode = node->ToText())
            text.append(textNode->Value());
    }
    return QString::fromUtf8(text);
}

} // namespace

AppLocale::AppLocale(const QString& defaultLanguageFile)
    : defaultLanguageFile(defaultLanguageFile)
{
}

void AppLocale::LoadLanguage(const QString& name)
{
    // Keys found only in the previously loaded language must not survive a switch.
    strings.clear();
    {
        tinyxml2::XMLDocument builtIn(true, tinyxml2::PRESERVE_WHITESPACE);
        if (LoadDefaultLanguage(builtIn)) {
            // Set before the overlay is tried, so a language file that is missing or does not
            // parse leaves English in force.
            languageName = builtInLanguage;
            RecurReadXML(builtIn.RootElement(), QString());
        }
    }

    QString fileName = name;
    if (fileName.isEmpty())
        fileName = AutoDetectLanguage();
    else if (fileName.size() > languageFileSuffix.size() && !fileName.endsWith(languageFileSuffix))
        fileName += languageFileSuffix;

    // The built-in texts are the English language.
    if (name == builtInLanguage)
        return;

    QString path = languagesFolder();
    FileSystemHelpers::PathAddSeparator(path);
    QFile file(path + fileName);
    if (!file.open(QIODevice::ReadOnly))
        return;
    tinyxml2::XMLDocument overlay(true, tinyxml2::PRESERVE_WHITESPACE);
    if (!parseXml(overlay, file.readAll()))
        return;
    RecurReadXML(overlay.RootElement(), QString());
    // Changed only once the overlay has parsed, so the name matches the texts in the table.
    languageName = fileName;
}

QString AppLocale::getString(const QString& key) const
{
    return strings.value(key, key);
}

bool AppLocale::getString(const QString& key, QString& text) const
{
    const auto found = strings.constFind(key);
    if (found == strings.cend())
        return false;
    text = *found;
    return true;
}

QString AppLocale::GetLanguageName() const
{
    // chopped() must not be asked for more characters than there are, and the name is empty before
    // loading.
    if (languageName.size() < languageFileSuffix.size())
        return languageName;
    return languageName.chopped(languageFileSuffix.size());
}

QString AppLocale::GetLanguageNameRaw() const
{
    return languageName;
}

QStringList AppLocale::GetLanguagesList() const
{
    const QDir folder(languagesFolder());
    QStringList languages;
    const QStringList files = folder.entryList(QDir::Files, QDir::Name | QDir::IgnoreCase);
    for (const QString& file : files) {
        if (file.endsWith(languageFileSuffix))
            languages.append(file.chopped(languageFileSuffix.size()));
    }
    return languages;
}

QLocale AppLocale::getTextLocale()
{
    QLocale english(QLocale::English, QLocale::UnitedStates);
    english.setNumberOptions(QLocale::OmitGroupSeparator);
    return english;
}

QString AppLocale::AutoDetectLanguage() const
{
    return QLocale::languageToString(systemLanguage().language()) + languageFileSuffix;
}

QLocale AppLocale::getLanguageLocale() const
{
    // Language files are named after the language in English ("German.xml").
    const QString language = GetLanguageName();
    // Reverses languageToString() by trying each language Qt knows. "German" ends at
    // QLocale::German with its default territory; a name that matches none gets the English locale
    // below.
    for (int id = QLocale::AnyLanguage + 1; id <= QLocale::LastLanguage; ++id) {
        const auto candidate = static_cast<QLocale::Language>(id);
        if (candidate != QLocale::C && QLocale::languageToString(candidate) == language) {
            QLocale locale(candidate);
            locale.setNumberOptions(QLocale::OmitGroupSeparator);
            return locale;
        }
    }
    return getTextLocale();
}

bool AppLocale::LoadDefaultLanguage(tinyxml2::XMLDocument& document) const
{
    // A missing resource arrives as an empty array, which parseXml refuses.
    return parseXml(document, FileSystemHelpers::extractResourceToByteArray(defaultLanguageFile));
}

// Both loads start at the root with an empty prefix, so the root's own name is not part of a key:
// core containing buttonOK gives "core/buttonOK". Only elements without child elements are stored,
// and a repeated path keeps its last text.
void AppLocale::RecurReadXML(const tinyxml2::XMLElement* element, const QString& prefix)
{
    for (auto child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
        const QString path = prefix + QString::fromUtf8(child->Name());
        if (child->FirstChildElement())
            RecurReadXML(child, path + u'/');
        else
            strings.insert(path, PrepaireString(elementText(child)));
    }
}

QString AppLocale::PrepaireString(const QString& text)
{
    QString prepared = text;
    // Turns the two characters backslash and n, as typed in the XML, into a real line break.
    return prepared.replace(u"\\n"_s, u"\n"_s);
}
