/*
 * Checks how AppLocale serves texts by key from the built-in English.xml, with the texts of a file
 * from the languages folder laid over them. Tests put such files into the folder with
 * writeLanguageFile(), load one by name and compare what getString() returns; cleanup() then
 * removes them, so each test starts with an empty folder. The shipped Russian and German files are
 * also compared with English key by key. A last test covers FileSystemHelpers::PathAddSeparator().
 */
#include "core/AppLocale.h"
#include "core/FileSystemHelpers.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QTest>

#include <tinyxml2.h>

#include <functional>

using namespace Qt::StringLiterals;

namespace {

// The :/ prefix names a Qt resource compiled into the binary, not a file on disk.
const QString builtInFile = u":/English.xml"_s;

// A key is the path of element names below the document element, joined by slashes:
// <core><QMessageBoxEx><buttonOK> becomes core/QMessageBoxEx/buttonOK. Plain pointers to literals
// allow the table to be constexpr; the tests convert them from UTF-8.
struct Entry
{
    const char* key;
    const char* text;
};

// The texts the components look up, as they must read in English.
constexpr Entry englishEntries[] = {
    {"core/UpdateChecker/ReleasedOn", "released on %1"},
    {"core/UpdateChecker/NewVersionAvailable", "A new version of %1 is available!"},
    {"core/UpdateChecker/NewVersionAvailableText",
     "%1 %2 is now available - you have %3. Would you like to download it now?"},
    {"core/UpdateChecker/UpdateAlertTitle", "Software Update"},
    {"core/UpdateChecker/UpdateAlertReleaseNotes", "Release Notes:"},
    {"core/UpdateChecker/UpdateAlertRemindLater", "Remind Me Later"},
    {"core/UpdateChecker/UpdateAlertSkip", "Skip This Version"},
    {"core/UpdateChecker/UpdateAlertInstall", "Install Update"},
    {"core/UpdateChecker/UpdateAlertAutomaticUpdates", "Check for updates automatically"},
    {"core/UpdateChecker/MessageNoUpdateAvailable", "You're up to date!"},
    {"core/UpdateChecker/MessageNoUpdateAvailableDescription",
     "%1 %2 is currently the newest version available."},
    {"core/UpdateChecker/MessageErrorConnect",
     "An error occurred while downloading the update. Please try again later."},
    {"core/UpdateChecker/MessageErrorParse", "An error occurred while parsing the update feed."},
    {"core/UpdateChecker/UpdateProgressTitle", "Updating %1"},
    {"core/UpdateChecker/UpdateProgressCancel", "Cancel"},
    {"core/UpdateChecker/UpdateProgressInstallAndRelaunch", "Install and Relaunch"},
    {"core/UpdateChecker/UpdateProgressStatusDownloading", "Downloading update..."},
    {"core/UpdateChecker/UpdateProgressExtract", "Extracting update..."},
    {"core/UpdateChecker/UpdateProgressStatusReady", "Ready to Install"},
    {"core/UpdateChecker/UpdateProgressSize", "%1 of %2"},
    {"core/UpdateChecker/UpdateProgressB", "B"},
    {"core/UpdateChecker/UpdateProgressKB", "KB"},
    {"core/UpdateChecker/UpdateProgressMB", "MB"},
    {"core/UpdateChecker/UpdateProgressGB", "GB"},
    {"core/QMessageBoxEx/buttonOK", "OK"},
    {"core/QMessageBoxEx/buttonCancel", "Cancel"},
    {"core/QMessageBoxEx/buttonClose", "Close"},
    {"core/QMessageBoxEx/buttonYes", "Yes"},
    {"core/QMessageBoxEx/buttonNo", "No"},
};

// An overlay with the cases the reader must get right: escapes, entities,
// white space, comments inside a text, attributes, an element that has both
// text and children, and an empty entry.
const QByteArray overlayXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<LanguageStrings version="1.0" Author="Someone">
  <core>
    <QMessageBoxEx>
      <buttonOK lang="xx">D'accord</buttonOK>
      <buttonNo>Non &amp; jamais &#233;</buttonNo>
    </QMessageBoxEx>
    <UpdateChecker>
      <UpdateAlertTitle>Line one\nline two</UpdateAlertTitle>
      <UpdateProgressB>  spaced  out </UpdateProgressB>
      <UpdateProgressKB>k<!-- a translator's note -->o</UpdateProgressKB>
      <Mixed>ignored text<Inner>inner</Inner></Mixed>
      <Empty/>
    </UpdateChecker>
  </core>
</LanguageStrings>
)";

} // namespace

// Every test makes its own AppLocale, so only the languages folder and the environment could carry
// something over from one test to the next.
class TestAppLocale : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void builtInStrings();
    void overlayReplacesOnlyItsKeys_data();
    void overlayReplacesOnlyItsKeys();
    void unusableOverlayKeepsEnglish_data();
    void unusableOverlayKeepsEnglish();
    void shortNameGetsNoSuffix();
    void emptyNameUsesSystemLanguage();
    void missingKey();
    void missingBuiltInFile();
    void languagesList();
    void systemLanguage_data();
    void systemLanguage();
    void shippedTranslations_data();
    void shippedTranslations();
    void pathAddSeparator_data();
    void pathAddSeparator();

private:
    void writeLanguageFile(const QString& name, const QByteArray& contents);

    // The installation's languages folder as the program computes it: the
    // test binary lies in <build>/tests/core, so this is below <build>/tests.
    QString languagesFolder;
    // Names inside languagesFolder that cleanup() removes after each test or row. Whatever a test
    // creates there has to be added, or the following tests will find it.
    QStringList created;
};

void TestAppLocale::initTestCase()
{
    // cleanPath() folds the core/.. away, so that rmpath() later climbs a plain path:
    // <build>/tests/share/trimbo/languages.
    languagesFolder = QDir::cleanPath(QCoreApplication::applicationDirPath()
                                      + u"/../share/trimbo/languages"_s);
    QVERIFY(QDir().mkpath(languagesFolder));
    // A file left by an aborted run would be loaded or listed like any other language. cleanup()
    // knows only the names in created, so such a file is reported here and not deleted.
    QVERIFY2(QDir(languagesFolder).isEmpty(), qPrintable(languagesFolder + u" holds leftovers"_s));
}

void TestAppLocale::cleanup()
{
    for (const QString& name : std::as_const(created)) {
        const QString path = languagesFolder + u'/' + name;
        // QFile::remove() fails on a folder, such as the Folder.xml of languagesList(), and
        // rmdir() then takes it.
        if (!QFile::remove(path))
            QDir().rmdir(path);
    }
    created.clear();
}

void TestAppLocale::cleanupTestCase()
{
    // Removes the folder and then its parents one by one, stopping at the first that is not empty.
    QDir().rmpath(languagesFolder);
}

// The checks in here return from this function only: a failure marks the test as failed, but the
// calling test still goes on.
void TestAppLocale::writeLanguageFile(const QString& name, const QByteArray& contents)
{
    QFile file(languagesFolder + u'/' + name);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    // Noted as soon as the file exists and before the write is checked, so that a half-written
    // file is removed as well.
    created.append(name);
    QCOMPARE(file.write(contents), contents.size());
}

void TestAppLocale::builtInStrings()
{
    // Read from the library's compiled-in resource, without Q_INIT_RESOURCE.
    const QByteArray bytes = FileSystemHelpers::extractResourceToByteArray(builtInFile);
    // The file begins with the UTF-8 byte order mark, the bytes EF BB BF, which the reader has to
    // step over before the XML declaration.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF<?xml"));

    AppLocale locale(builtInFile);
    // The name is empty until LoadLanguage() has run; constructing the object loads no language
    // yet.
    QCOMPARE(locale.GetLanguageNameRaw(), QString());
    // The languages folder is empty here, so the texts can only come from the built-in file.
    locale.LoadLanguage(u"English.xml"_s);
    for (const Entry& entry : englishEntries)
        QCOMPARE(locale.getString(QString::fromUtf8(entry.key)), QString::fromUtf8(entry.text));
    QCOMPARE(locale.GetLanguageNameRaw(), u"English.xml"_s);
    QCOMPARE(locale.GetLanguageName(), u"English"_s);
    // Nothing but entries: no key for the sections or the document element.
    QCOMPARE(locale.getString(u"core/UpdateChecker"_s), u"core/UpdateChecker"_s);
}

void TestAppLocale::overlayReplacesOnlyItsKeys_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("without suffix") << u"Testish"_s;
    QTest::addRow("with suffix") << u"Testish.xml"_s;
}

void TestAppLocale::overlayReplacesOnlyItsKeys()
{
    QFETCH(QString, name);
    writeLanguageFile(u"Testish.xml"_s, overlayXml);

    AppLocale locale(builtInFile);
    locale.LoadLanguage(name);
    // Both rows must end at the same file: the suffix is added when it is missing and not doubled
    // when it is there. The raw name keeps it, GetLanguageName() drops it.
    QCOMPARE(locale.GetLanguageNameRaw(), u"Testish.xml"_s);
    QCOMPARE(locale.GetLanguageName(), u"Testish"_s);

    QCOMPARE(locale.getString(u"core/QMessageBoxEx/buttonOK"_s), u"D'accord"_s);
    QCOMPARE(locale.getString(u"core/QMessageBoxEx/buttonNo"_s), u"Non & jamais \u00e9"_s);
    // In the raw string above, \n is two characters, a backslash and an n. The reader turns them
    // into a real line break.
    QCOMPARE(locale.getString(u"core/UpdateChecker/UpdateAlertTitle"_s), u"Line one\nline two"_s);
    QCOMPARE(locale.getString(u"core/UpdateChecker/UpdateProgressB"_s), u"  spaced  out "_s);
    // The comment splits the content into two pieces of text, k and o, which have to be joined.
    QCOMPARE(locale.getString(u"core/UpdateChecker/UpdateProgressKB"_s), u"ko"_s);
    QCOMPARE(locale.getString(u"core/UpdateChecker/Mixed/Inner"_s), u"inner"_s);
    // A missing key is returned as its own text, so this shows that an element with child elements
    // counts as a section and that its own text is dropped.
    QCOMPARE(locale.getString(u"core/UpdateChecker/Mixed"_s), u"core/UpdateChecker/Mixed"_s);
    // The form with an output argument returns whether the key exists, which is what tells an
    // empty text from a missing one. Starting with another text shows that the empty one is really
    // assigned.
    QString empty = u"untouched"_s;
    QVERIFY(locale.getString(u"core/UpdateChecker/Empty"_s, empty));
    QCOMPARE(empty, QString());
    // Keys the overlay lacks keep their English texts.
    QCOMPARE(locale.getString(u"core/QMessageBoxEx/buttonYes"_s), u"Yes"_s);
    QCOMPARE(locale.getString(u"core/UpdateChecker/UpdateProgressGB"_s), u"GB"_s);
}

void TestAppLocale::unusableOverlayKeepsEnglish_data()
{
    QTest::addColumn<QByteArray>("contents");
    // With empty contents no file is written at all.
    QTest::addRow("missing") << QByteArray();
    // QMessageBoxEx is never closed, so parsing fails only after a complete buttonOK. The test
    // then expects OK and not Broken: nothing may be taken from a file that is not well formed.
    QTest::addRow("malformed") << QByteArray("<LanguageStrings><core><QMessageBoxEx>"
                                             "<buttonOK>Broken</buttonOK></core>");
}

void TestAppLocale::unusableOverlayKeepsEnglish()
{
    QFETCH(QByteArray, contents);
    if (!contents.isEmpty())
        writeLanguageFile(u"Broken.xml"_s, contents);

    AppLocale locale(builtInFile);
    locale.LoadLanguage(u"Broken"_s);
    // The name tells what was really loaded, not what was asked for.
    QCOMPARE(locale.GetLanguageNameRaw(), u"English.xml"_s);
    QCOMPARE(locale.getString(u"core/QMessageBoxEx/buttonOK"_s), u"OK"_s);
}

void TestAppLocale::shortNameGetsNoSuffix()
{
    writeLanguageFile(u"xml"_s, overlayXml);
    // Both candidates exist, so a suffix added by mistake would load this file and show up as the
    // text Wrong.
    writeLanguageFile(u"xml.xml"_s, QByteArray("<L><core><QMessageBoxEx><buttonOK>Wrong</buttonOK>"
                                               "</QMessageBoxEx></core></L>"));
    AppLocale locale(builtInFile);
    locale.LoadLanguage(u"xml"_s);
    QCOMPARE(locale.GetLanguageNameRaw(), u"xml"_s);
    QCOMPARE(locale.GetLanguageName(), u"xml"_s);
    QCOMPARE(locale.getString(u"core/QMessageBoxEx/buttonOK"_s), u"D'accord"_s);
}

void TestAppLocale::emptyNameUsesSystemLanguage()
{
    AppLocale locale(builtInFile);
    // The name depends on the machine the test runs on. Where it is English.xml, the file written
    // below has to win over the built-in one of the same name.
    const QString systemFile = locale.AutoDetectLanguage();
    QVERIFY(systemFile.endsWith(u".xml"_s));
    writeLanguageFile(systemFile, overlayXml);
    locale.LoadLanguage(QString());
    QCOMPARE(locale.GetLanguageNameRaw(), systemFile);
    QCOMPARE(locale.getString(u"core/QMessageBoxEx/buttonOK"_s), u"D'accord"_s);
}

void TestAppLocale::missingKey()
{
    AppLocale locale(builtInFile);
    locale.LoadLanguage(u"English.xml"_s);
    QCOMPARE(locale.getString(u"core/Nowhere/nothing"_s), u"core/Nowhere/nothing"_s);
    QString text = u"untouched"_s;
    // A failed lookup returns false and leaves the caller's text as it was, so a caller can put
    // its default there beforehand.
    QVERIFY(!locale.getString(u"core/Nowhere/nothing"_s, text));
    QCOMPARE(text, u"untouched"_s);
    QVERIFY(locale.getString(u"core/QMessageBoxEx/buttonClose"_s, text));
    QCOMPARE(text, u"Close"_s);
}

void TestAppLocale::missingBuiltInFile()
{
    AppLocale locale(u":/Missing.xml"_s);
    // Has to be set before LoadLanguage(), and the test also fails when this message does not
    // appear.
    QTest::ignoreMessage(QtDebugMsg, "Unable to find :/Missing.xml");
    locale.LoadLanguage(u"English.xml"_s);
    QCOMPARE(locale.getString(u"core/QMessageBoxEx/buttonOK"_s), u"core/QMessageBoxEx/buttonOK"_s);
    QCOMPARE(locale.GetLanguageNameRaw(), QString());
}

void TestAppLocale::languagesList()
{
    // Two of these may be listed. Notes.txt has another suffix, LOUD.XML has it in capitals, and
    // the Folder.xml made below is no file.
    for (const QString& name : {u"Testish.xml"_s, u"abc.xml"_s, u"Notes.txt"_s, u"LOUD.XML"_s})
        writeLanguageFile(name, overlayXml);
    QVERIFY(QDir(languagesFolder).mkdir(u"Folder.xml"_s));
    created.append(u"Folder.xml"_s);

    const AppLocale locale(builtInFile);
    // Sorted without regard to case: by character code, the capital T (84) would come before a
    // (97). No language has to be loaded for this.
    QCOMPARE(locale.GetLanguagesList(), QStringList({u"abc"_s, u"Testish"_s}));
}

// The columns stand in order of precedence: LC_ALL, then LC_MESSAGES, then LANG.
void TestAppLocale::systemLanguage_data()
{
    QTest::addColumn<QString>("lcAll");
    QTest::addColumn<QString>("lcMessages");
    QTest::addColumn<QString>("lang");
    QTest::addColumn<QString>("expected");
    QTest::addRow("LANG Russian") << QString() << QString() << u"ru_RU.UTF-8"_s << u"Russian.xml"_s;
    QTest::addRow("LANG German") << QString() << QString() << u"de_AT.UTF-8"_s << u"German.xml"_s;
    QTest::addRow("LC_MESSAGES over LANG") << QString() << u"de_DE.UTF-8"_s << u"ru_RU.UTF-8"_s << u"German.xml"_s;
    // Country, encoding and modifier are all ignored: of ru_UA.UTF-8@euro only ru counts, just as
    // de_AT leads to German.
    QTest::addRow("LC_ALL over all") << u"ru_UA.UTF-8@euro"_s << u"de_DE"_s << u"de_DE"_s << u"Russian.xml"_s;
    QTest::addRow("language without a file") << QString() << QString() << u"fr_FR.UTF-8"_s << u"English.xml"_s;
    QTest::addRow("C") << QString() << QString() << u"C.UTF-8"_s << u"English.xml"_s;
    // POSIX in LC_ALL is an answer of its own and means English; the German LANG must not be used
    // after it.
    QTest::addRow("POSIX") << u"POSIX"_s << QString() << u"de_DE.UTF-8"_s << u"English.xml"_s;
    QTest::addRow("nothing set") << QString() << QString() << QString() << u"English.xml"_s;
}

void TestAppLocale::systemLanguage()
{
    QFETCH(QString, lcAll);
    QFETCH(QString, lcMessages);
    QFETCH(QString, lang);
    QFETCH(QString, expected);
    // The build tree's copies stand in for the installed ones.
    for (const QString& name : {u"Russian.xml"_s, u"German.xml"_s}) {
        QFile shipped(QStringLiteral(TRIMBO_SOURCE_DIR "/core/") + name);
        QVERIFY(shipped.open(QIODevice::ReadOnly));
        writeLanguageFile(name, shipped.readAll());
    }
    const QByteArray saved[] = {qgetenv("LC_ALL"), qgetenv("LC_MESSAGES"), qgetenv("LANG")};
    // An empty value stands for an unset variable, both in the rows and when restoring, since
    // qgetenv() returns an empty array for a variable that is not set.
    const auto setOrUnset = [](const char* variable, const QString& value) {
        if (value.isEmpty())
            qunsetenv(variable);
        else
            qputenv(variable, value.toUtf8());
    };
    setOrUnset("LC_ALL", lcAll);
    setOrUnset("LC_MESSAGES", lcMessages);
    setOrUnset("LANG", lang);

    AppLocale locale(builtInFile);
    locale.LoadLanguage(QString());
    // Restored before the first comparison: a failed QCOMPARE returns at once and would leave the
    // changed environment to the tests that follow.
    setOrUnset("LC_ALL", QString::fromUtf8(saved[0]));
    setOrUnset("LC_MESSAGES", QString::fromUtf8(saved[1]));
    setOrUnset("LANG", QString::fromUtf8(saved[2]));

    QCOMPARE(locale.GetLanguageNameRaw(), expected);
    // Numbers follow the language of the texts.
    const QString expectedSize = expected == u"Russian.xml"_s ? u"2,5 МБ"_s
                               : expected == u"German.xml"_s  ? u"2,5 MB"_s
                                                              : u"2.5 MB"_s;
    // The number format comes from the language that was loaded and not from the environment. With
    // fr_FR the texts fall back to English, so 2.5 is written with a point although French uses a
    // comma.
    QCOMPARE(locale.getLanguageLocale().toString(2.5, 'f', 1) + u" "_s
                 + locale.getString(u"core/UpdateChecker/UpdateProgressMB"_s),
             expectedSize);
}

void TestAppLocale::shippedTranslations_data()
{
    QTest::addColumn<QString>("name");
    QTest::addRow("Russian") << u"Russian.xml"_s;
    QTest::addRow("German") << u"German.xml"_s;
}

// Every shipped language has all of English's texts, with the same placeholders,
// and nothing English lacks (a misspelt key would silently stay English).
void TestAppLocale::shippedTranslations()
{
    QFETCH(QString, name);
    QFile file(QStringLiteral(TRIMBO_SOURCE_DIR "/core/") + name);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    // The shipped files carry the same byte order mark as the built-in one.
    QVERIFY(bytes.startsWith("\xEF\xBB\xBF<?xml"));
    writeLanguageFile(name, bytes);

    AppLocale english(builtInFile);
    english.LoadLanguage(u"English.xml"_s);
    AppLocale translated(builtInFile);
    translated.LoadLanguage(name);
    // Had the file failed to load, both objects would hold English and the comparison of
    // placeholders below would pass without testing anything.
    QCOMPARE(translated.GetLanguageNameRaw(), name);

    // The file's own keys, read without the English underneath.
    QStringList keys;
    tinyxml2::XMLDocument document;
    QCOMPARE(document.Parse(bytes.constData(), static_cast<size_t>(bytes.size())), tinyxml2::XML_SUCCESS);
    // Kept in a std::function, captured by reference, because the lambda calls itself for nested
    // sections.
    const std::function<void(const tinyxml2::XMLElement*, const QString&)> collect =
        [&](const tinyxml2::XMLElement* element, const QString& prefix) {
            for (auto child = element->FirstChildElement(); child; child = child->NextSiblingElement()) {
                const QString path = prefix + QString::fromUtf8(child->Name());
                // The same rule as in AppLocale: an element with child elements is a section and
                // gives no key. Below core and UpdateChecker the prefix has grown to
                // core/UpdateChecker/.
                if (child->FirstChildElement())
                    collect(child, path + u'/');
                else
                    keys.append(path);
            }
        };
    // Starts with an empty prefix, so the name of the document element is not part of any key.
    collect(document.RootElement(), QString());

    QStringList englishKeys;
    for (const Entry& entry : englishEntries)
        englishKeys.append(QString::fromUtf8(entry.key));
    // The language files also hold these two keys, which the table above does not list.
    englishKeys.append(u"core/UpdateChecker/UpdateProgressSavedToDownloads"_s);
    englishKeys.append(u"core/UpdateChecker/UpdateProgressClose"_s);
    englishKeys.sort();
    // With both lists sorted, the order in the file does not matter. A key that occurs twice still
    // makes the lists differ.
    keys.sort();
    QCOMPARE(keys, englishKeys);

    static const QRegularExpression placeholder(u"%[0-9]"_s);
    const auto placeholders = [](const QString& text) {
        QStringList found;
        for (const auto& match : placeholder.globalMatch(text))
            found.append(match.captured());
        // A translation may put %2 before %1, so only the set and the number of placeholders
        // count. For NewVersionAvailableText both languages have to give %1, %2 and %3.
        found.sort();
        return found;
    };
    for (const QString& key : std::as_const(keys)) {
        const QString text = translated.getString(key);
        // An entry that is present but blank passes the comparison of keys, so it is looked for
        // separately.
        QVERIFY2(!text.trimmed().isEmpty(), qPrintable(key));
        QCOMPARE(placeholders(text), placeholders(english.getString(key)));
    }
}

void TestAppLocale::pathAddSeparator_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("expected");
    QTest::addRow("added") << u"/Applications"_s << u"/Applications/"_s;
    QTest::addRow("already there") << u"/Applications/"_s << u"/Applications/"_s;
    // No special case for an empty path: it gets the separator too and thereby becomes the root
    // folder.
    QTest::addRow("empty") << QString() << u"/"_s;
}

void TestAppLocale::pathAddSeparator()
{
    QFETCH(QString, path);
    QFETCH(QString, expected);
    // Changes its argument in place, here the local copy that QFETCH made, and adds no second
    // separator when one is there.
    FileSystemHelpers::PathAddSeparator(path);
    QCOMPARE(path, expected);
}

QTEST_GUILESS_MAIN(TestAppLocale)
#include "tst_applocale.moc"
