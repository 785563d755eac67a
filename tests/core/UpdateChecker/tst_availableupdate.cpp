/*
 * Parses small hand-built update feeds with AvailableUpdate and checks which newer versions it
 * keeps, which archive it offers, how it renders release notes and what it logs. Each test pastes
 * XML together with version() and feed(), passes it to fromXML() and then reads the getters. One
 * checker serves the whole run and supplies the running version, while the log sink is new and the
 * language is English again before each test row. The feeds use linux attributes and the real
 * system version from os(), so the expectations hold only on Linux.
 */
#include "core/UpdateChecker/AvailableUpdate.h"

#include "core/AppLocale.h"
#include "core/UpdateChecker/QUpdateChecker.h"
#include "core/UpdateChecker/UpdateInstaller.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QLoggingCategory>
#include <QTest>

#include <spdlog/logger.h>
#include <spdlog/sinks/ringbuffer_sink.h>

using namespace Qt::StringLiterals;

namespace {

// Handed to the checker as the installed version, so 3.0.5 and 3.1 in the feeds count as newer,
// 3.0.4 as equal and 3.0.3 as older.
const QString runningVersion = u"3.0.4"_s;

// The text that the bracketed lists in a feed, such as linux[24], are matched against. It holds
// only the part before the first dot, as platform() checks.
QString os()
{
    return QUpdateChecker::currentOSVersion();
}

/// A feed document: the download element's attributes and the history's content.
const QString sha = QString(64, u'c');

// The default links share a checksum but differ in address and size, so a test can tell which was
// chosen. Both texts go in through a single arg() call, which does not scan inserted text again,
// so a %1 inside a release note survives.
QByteArray feed(const QString& history,
                const QString& download = u"linux='https://dl/linux.tar.gz' linux_sha256='%1' linux_size='5' "
                                          u"linux_xz='https://dl/linux.tar.xz' linux_xz_sha256='%1' linux_xz_size='7'"_s
                                              .arg(sha))
{
    return u"<?xml version='1.0' encoding='UTF-8'?>\n<updates><download %1/><history>%2</history></updates>"_s
        .arg(download, history)
        .toUtf8();
}

/// The links, each with a size and checksum, so that only the choice among them counts.
QString withCompanions(const QString& links)
{
    // The underscore belongs to \w, so a name like linux_legacy_xz is captured whole. For
    // linux_xz='nx' the loop emits that link followed by linux_xz_sha256 and linux_xz_size, the
    // attributes without which a link is not offered.
    static const QRegularExpression link(u"(\\w+)='[^']*'"_s);
    QString download;
    auto it = link.globalMatch(links);
    while (it.hasNext()) {
        const auto match = it.next();
        download += u"%1 %2_sha256='%3' %2_size='5' "_s.arg(match.captured(0), match.captured(1), sha);
    }
    return download;
}

// The default date is read day first, as 1 February 2026, which russian() relies on. The
// attributes and content are pasted in as raw XML, so a caller must escape them itself.
QString version(const QString& name, const QString& attributes = {}, const QString& content = {})
{
    return u"<version name='%1' date='1.2.2026' %2>%3</version>"_s.arg(name, attributes, content);
}

// Keeps the order of getVersions(), so a comparison with the result checks the order as well as
// the selection.
QStringList names(const AvailableUpdate& update)
{
    QStringList list;
    for (const auto& entry : update.getVersions())
        list.append(entry.name);
    return list;
}

// Overrides only install(), so supportsXZ() gives the base class's answer, which
// downloadUrlWithoutXz() expects to be no.
class PlainInstaller : public UpdateInstaller
{
public:
    bool install() override { return false; }
};

/// Swaps the process's installer for one that cannot unpack XZ, for its lifetime.
class NoXzInstaller
{
public:
    // The old pointer is saved in the initializer list, before the body overwrites it.
    NoXzInstaller()
        : previous(QUpdateChecker::m_pUpdateInstaller)
    {
        // The static pointer now refers to a member of this object, so the object must stay where
        // it is until its destructor has run.
        QUpdateChecker::m_pUpdateInstaller = &plain;
    }
    // The body of a destructor runs before the members are destroyed, so the static pointer never
    // refers to a dead installer.
    ~NoXzInstaller() { QUpdateChecker::m_pUpdateInstaller = previous; }

private:
    PlainInstaller plain;
    UpdateInstaller* previous;
};

} // namespace

// Qt Test runs the private slots in the order of declaration and takes the rows for a test from
// the slot of the same name ending in _data. Helpers belong under the plain private section, or
// they would be run as tests.
class TestAvailableUpdate : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void platform();
    void fromXML_data();
    void fromXML();
    void osList_data();
    void osList();
    void downloadUrl_data();
    void downloadUrl();
    void downloadUrlWithoutXz();
    void diagnostics();
    void dates_data();
    void dates();
    void releaseNotes_data();
    void releaseNotes();
    void russian();
    void toHTML();
    void hostileFeeds_data();
    void hostileFeeds();
    void hugeVersionList();
    void downloadsNeedSizeAndChecksum_data();
    void downloadsNeedSizeAndChecksum();
    void generatedTime();

private:
    QStringList logLines() const;
    /// The archive a feed with these <download> links offers for a version with that "legacy" list.
    QString chosenDownload(const QString& links, const QString& legacy);
    void loadRussian();

    // The checker is given this object's address. Members are destroyed in reverse order, so being
    // declared first keeps the locale alive for as long as the checker.
    AppLocale locale{u":/English.xml"_s};
    std::unique_ptr<QUpdateChecker> checker;
    // Holds the log lines of the current test row only, because init() replaces it.
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink;
    std::shared_ptr<spdlog::logger> logger;
    // Where loadRussian() writes its language file and cleanupTestCase() removes it again.
    QString languagesFolder;
};

// Runs once before everything else. The tests hand their documents straight to fromXML() and only
// pass the checker along, so the address given here just fills the argument.
void TestAvailableUpdate::initTestCase()
{
    locale.LoadLanguage(u"English.xml"_s);
    checker = std::make_unique<QUpdateChecker>(u"https://127.0.0.1/update/trimbo.xml.gz"_s, u"Trimbo"_s,
                                               runningVersion, nullptr, &locale, nullptr, nullptr);
    // This test's own installation folder (its binary lies in a folder of its own).
    languagesFolder = QDir::cleanPath(QCoreApplication::applicationDirPath() + u"/../share/trimbo/languages"_s);
}

// Qt Test calls this before each test function and before each data row. Loading English again
// matters because russian() leaves Russian active, and toHTML(), which runs after it, compares
// English text.
void TestAvailableUpdate::init()
{
    locale.LoadLanguage(u"English.xml"_s);
    sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(2000);
    // Each line becomes level, bar, message, for example "warning|No download link specified", so
    // the tests can check the severity together with the text.
    sink->set_pattern("%l|%v");
    logger = std::make_shared<spdlog::logger>("update", sink);
    // Messages below info are dropped, so debug output would not disturb the exact list compared
    // in diagnostics().
    logger->set_level(spdlog::level::info);
}

// The file has to go first, since rmpath() removes only empty folders. It then climbs through the
// parents and stops at the first one that still holds something.
void TestAvailableUpdate::cleanupTestCase()
{
    QFile::remove(languagesFolder + u"/Russian.xml"_s);
    QDir().rmpath(languagesFolder);
}

// Returns the lines oldest first, so constLast() is the newest message. The sink's formatter ends
// each line with a newline, which is removed for plain comparisons.
QStringList TestAvailableUpdate::logLines() const
{
    QStringList lines;
    for (const auto& line : sink->last_formatted())
        lines.append(QString::fromStdString(line).remove(u'\n'));
    return lines;
}

// Installs a Russian language file holding nothing but the release date text, then makes it the
// current language. It stays current until init() runs again.
void TestAvailableUpdate::loadRussian()
{
    QVERIFY(QDir().mkpath(languagesFolder));
    QFile file(languagesFolder + u"/Russian.xml"_s);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(u"<?xml version='1.0' encoding='UTF-8'?><LanguageStrings><core><UpdateChecker>"
               u"<ReleasedOn>выпущена %1</ReleasedOn></UpdateChecker></core></LanguageStrings>"_s.toUtf8());
    // Closing writes out buffered text, so that LoadLanguage() finds the complete file on disk.
    file.close();
    locale.LoadLanguage(u"Russian"_s);
    // Confirms that the new file was really taken up, so a later mismatch is not caused by a
    // different language.
    QCOMPARE(locale.GetLanguageName(), u"Russian"_s);
}

// Pins down what the other tests take for granted: the platform word, the form of the system
// version and an installer that can unpack XZ.
void TestAvailableUpdate::platform()
{
    QCOMPARE(QUpdateChecker::feedPlatformName(), u"linux"_s);
    const QString product = QSysInfo::productVersion();
    // A product version of 24.04 gives 24 and a plain 12 stays 12. A system that reports no
    // version gives "unknown".
    QCOMPARE(os(), product.isEmpty() ? u"unknown"_s : product.section(u'.', 0, 0));
    QVERIFY(!os().contains(u'.'));
    const QRegularExpression feedUrl(u"^https://[^/]+/update/trimbo\\.xml\\.gz$"_s);
    QVERIFY(feedUrl.match(QUpdateChecker::defaultFeedUrl()).hasMatch());
    // The rows in downloadUrl_data() that expect an xz link depend on this.
    QVERIFY(QUpdateChecker::m_pUpdateInstaller && QUpdateChecker::m_pUpdateInstaller->supportsXZ());
}

// The column "usable" is the return value of fromXML() and "kept" the names left afterwards, in
// feed order. A feed can be usable and still offer nothing.
void TestAvailableUpdate::fromXML_data()
{
    QTest::addColumn<QByteArray>("document");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QStringList>("kept");
    QTest::addColumn<bool>("noInstall");
    QTest::addColumn<bool>("tmpInstall");
    QTest::addColumn<bool>("saveToDownloads");

    // The name is passed through "%s" because addRow() takes a printf format, in which a percent
    // sign in a name would be misread. The three flags default to false, so a row names only those
    // it expects to be set.
    const auto row = [](const char* name, const QByteArray& document, bool usable, const QStringList& kept,
                        bool noInstall = false, bool tmpInstall = false, bool saveToDownloads = false) {
        QTest::addRow("%s", name) << document << usable << kept << noInstall << tmpInstall << saveToDownloads;
    };
    // 3.1 and 3.0.5 are collected, and 3.0.4 equals the running version and ends the walk.
    row("stops at the running version",
        feed(version(u"3.1"_s) + version(u"3.0.5"_s) + version(u"3.0.4"_s) + version(u"3.0.3"_s)), true,
        {u"3.1"_s, u"3.0.5"_s});
    // The walk ends at the first version that is not newer, so the 3.1 behind it is never reached.
    // A feed must therefore list its newest version first.
    row("first version not newer", feed(version(u"3.0.4"_s) + version(u"3.1"_s)), true, {});
    row("nothing after an older version", feed(version(u"3.0.3"_s) + version(u"3.1"_s)), true, {});
    // A nameless entry is passed over without ending the walk.
    row("version without name is skipped",
        feed(u"<version date='1.1.2026'/>"_s + version(u"3.1"_s) + version(u"3.0.5"_s)), true,
        {u"3.1"_s, u"3.0.5"_s});
    // The empty value still counts, because the presence of the attribute sets the flag. 3.2 is
    // dropped since 3.1 is there to take its place.
    row("newer noInstall dropped for an installable one",
        feed(version(u"3.2"_s, u"noInstall=''"_s) + version(u"3.1"_s)), true, {u"3.1"_s});
    // With a single version there is nothing to prefer over it, so it stays and isNoInstall()
    // reports the flag.
    row("lone noInstall stays", feed(version(u"3.1"_s, u"noInstall='1'"_s)), true, {u"3.1"_s}, true);
    row("noInstall of 0 sets the flag", feed(version(u"3.1"_s, u"noInstall='0'"_s)), true, {u"3.1"_s}, true);
    row("tmpInstall dropped for an ordinary one",
        feed(version(u"3.2"_s, u"tmpInstall='1'"_s) + version(u"3.1"_s)), true, {u"3.1"_s});
    row("lone tmpInstall stays", feed(version(u"3.1"_s, u"tmpInstall='1'"_s)), true, {u"3.1"_s}, false, true);
    // The noInstall pass removes 3.3 and leaves two versions, then the tmpInstall pass removes 3.2
    // and leaves 3.1.
    row("both flags thinned in order",
        feed(version(u"3.3"_s, u"noInstall='1'"_s) + version(u"3.2"_s, u"tmpInstall='1'"_s) + version(u"3.1"_s)),
        true, {u"3.1"_s});
    // Once 3.2 is gone, 3.1 is the only version left, so the tmpInstall pass does not touch it and
    // its flag is reported. Running the passes in the other order would give another result.
    row("tmpInstall left alone after noInstall thinning",
        feed(version(u"3.2"_s, u"noInstall='1'"_s) + version(u"3.1"_s, u"tmpInstall='1'"_s)), true, {u"3.1"_s},
        false, true);
    // The length of the list is judged before the pass, not for each removal. With two entries the
    // pass runs and takes both, which leaves a usable feed without an update.
    row("two noInstall versions both go",
        feed(version(u"3.2"_s, u"noInstall='1'"_s) + version(u"3.1"_s, u"noInstall='1'"_s)), true, {});
    // 3.1 is thinned out and its two flags vanish with it, so only saveToDownloads of the
    // remaining 3.2 is reported.
    row("flags only count for a lone version",
        feed(version(u"3.2"_s, u"saveToDownloads=''"_s) + version(u"3.1"_s, u"noInstall='1' tmpInstall='1'"_s)),
        true, {u"3.2"_s}, false, false, true);
    // The value "no" sets the flag just as any other text would. Unlike the two install flags,
    // this one does not thin the list.
    row("saveToDownloads of the newest", feed(version(u"3.1"_s, u"saveToDownloads='no'"_s) + version(u"3.0.5"_s)),
        true, {u"3.1"_s, u"3.0.5"_s}, false, false, true);
    // Unlike a version that is not newer, an unsupported one is left out and the walk goes on to
    // 3.1.
    row("unsupported on this system is dropped",
        feed(version(u"3.2"_s, u"unsupported='linux[%1]'"_s.arg(os())) + version(u"3.1"_s)), true, {u"3.1"_s});
    row("any root name", u"<x><download linux='u'/><history>%1</history></x>"_s.arg(version(u"4"_s)).toUtf8(), true,
        {u"4"_s});
    // Version 5 is newer than 4 but sits in the second history, which is ignored.
    row("only the first download and history count",
        u"<x><download linux='u'/><history>%1</history><history>%2</history></x>"_s
            .arg(version(u"4"_s), version(u"5"_s))
            .toUtf8(),
        true, {u"4"_s});
    row("no download element", u"<x><history>%1</history></x>"_s.arg(version(u"4"_s)).toUtf8(), false, {});
    row("no history element", "<x><download linux='u'/></x>", false, {});
    // A document holding only a comment is accepted with nothing to offer, whereas the zero-length
    // document two rows below is refused.
    row("no root element", "<?xml version='1.0'?><!-- nothing here -->", true, {});
    row("empty history", feed(QString()), true, {});
    row("empty document", QByteArray(), false, {});
    row("not XML", "this is not XML", false, {});
    row("unclosed element", "<x><download linux='u'/><history>", false, {});
    // The length is given explicitly because the text contains zero bytes, at the first of which
    // the string would otherwise end.
    row("gzip bytes", QByteArray("\x1F\x8B\x08\x00\x00\x00\x00\x00", 8), false, {});
}

// Parses twice with one object. The first feed leaves version 9.9 and a download behind, so a row
// that expects nothing also proves that the second call clears them, even when it returns false.
void TestAvailableUpdate::fromXML()
{
    QFETCH(QByteArray, document);
    QFETCH(bool, usable);
    QFETCH(QStringList, kept);
    QFETCH(bool, noInstall);
    QFETCH(bool, tmpInstall);
    QFETCH(bool, saveToDownloads);

    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    // Earlier results never leak into a later parse.
    QVERIFY(update.fromXML(feed(version(u"9.9"_s))));
    QCOMPARE(update.fromXML(document), usable);
    QCOMPARE(names(update), kept);
    QCOMPARE(update.isAvailable(), !kept.isEmpty());
    // value(0) yields an empty string for an empty list, which is what getLatestVersion() has to
    // return when there is no update.
    QCOMPARE(update.getLatestVersion(), kept.value(0));
    QCOMPARE(update.isNoInstall(), noInstall);
    QCOMPARE(update.isTmpInstall(), tmpInstall);
    QCOMPARE(update.isSaveToDownloads(), saveToDownloads);
    // The first feed did offer an archive, so an empty address here shows that a refused document
    // discards it.
    if (!usable)
        QVERIFY(update.downloadUrl().isEmpty());
}

// The column "list" is what the linux brackets contain, and "current" says whether one entry
// equals os() exactly.
void TestAvailableUpdate::osList_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QStringList>("list");
    QTest::addColumn<bool>("current");

    QTest::addRow("this system") << u"linux[%1]"_s.arg(os()) << QStringList{os()} << true;
    QTest::addRow("inside other text") << u"mac[10] and linux[11,%1]!"_s.arg(os())
                                       << QStringList{u"11"_s, os()} << true;
    QTest::addRow("word in capitals") << u"LINUX[%1]"_s.arg(os()) << QStringList{os()} << true;
    // The blank stays part of the entry. On a system 24 the entry is " 24", which does not equal
    // "24", so the system is not recognised.
    QTest::addRow("blank after the comma") << u"linux[10, %1]"_s.arg(os())
                                           << QStringList{u"10"_s, u" "_s + os()} << false;
    QTest::addRow("empty entries dropped") << u"linux[,%1,,]"_s.arg(os()) << QStringList{os()} << true;
    // Only the first linux group is read, so the current system in the second group does not
    // count.
    QTest::addRow("only the first group") << u"linux[1] linux[%1]"_s.arg(os()) << QStringList{u"1"_s} << false;
    QTest::addRow("other platform") << u"mac[%1]"_s.arg(os()) << QStringList{} << false;
    QTest::addRow("empty brackets") << u"linux[]"_s << QStringList{} << false;
    QTest::addRow("absent") << QString() << QStringList{} << false;
    // On a system 24 this lists 124. A search for part of an entry would match it by mistake,
    // while comparing whole entries does not.
    QTest::addRow("other version") << u"linux[1%1]"_s.arg(os()) << QStringList{u"1"_s + os()} << false;
}

void TestAvailableUpdate::osList()
{
    QFETCH(QString, value);
    QFETCH(QStringList, list);
    QFETCH(bool, current);
    QCOMPARE(getOSListFromXMLParameter(value), list);
    QCOMPARE(isCurrentSystemInList(value), current);
}

// The values of the links are short codes, so the expected text shows at once which one was
// picked: n and nx are the normal pair, l and lx the legacy pair.
void TestAvailableUpdate::downloadUrl_data()
{
    QTest::addColumn<QString>("download");
    QTest::addColumn<QString>("legacy");
    QTest::addColumn<QString>("expected");

    const QString all = u"linux='n' linux_xz='nx' linux_legacy='l' linux_legacy_xz='lx' mac='m'"_s;
    // Written in capitals to show that the platform word is matched without regard to case here
    // too.
    const QString legacyHere = u"LINUX[%1]"_s.arg(os());
    QTest::addRow("xz preferred") << all << QString() << u"nx"_s;
    QTest::addRow("legacy system, xz") << all << legacyHere << u"lx"_s;
    QTest::addRow("legacy system without its xz") << u"linux='n' linux_legacy='l'"_s << legacyHere << u"l"_s;
    QTest::addRow("legacy list naming another system") << all << u"linux[1]"_s << u"nx"_s;
    QTest::addRow("only the xz variant") << u"linux_xz='nx'"_s << QString() << u"nx"_s;
    QTest::addRow("only the plain variant") << u"linux='n'"_s << QString() << u"n"_s;
    // A legacy system is never given a normal archive instead. Without a legacy link the result is
    // empty.
    QTest::addRow("legacy system, only normal links") << u"linux='n' linux_xz='nx'"_s << legacyHere << QString();
    QTest::addRow("other platforms only") << u"mac='m' mac_xz='mx'"_s << QString() << QString();
}

// The version 9.9 is newer than the running one, so the walk reaches it and picks a link. A
// refused feed returns a marker text, since an empty string would look like the valid answer that
// no link fits.
QString TestAvailableUpdate::chosenDownload(const QString& links, const QString& legacy)
{
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    if (!update.fromXML(feed(version(u"9.9"_s, u"legacy='%1'"_s.arg(legacy)), withCompanions(links))))
        return u"(unreadable feed)"_s;
    return update.downloadUrl();
}

void TestAvailableUpdate::downloadUrl()
{
    QFETCH(QString, download);
    QFETCH(QString, legacy);
    QFETCH(QString, expected);
    QCOMPARE(chosenDownload(download, legacy), expected);
    // The warning must appear exactly when nothing was chosen. This can be tested row by row
    // because init() gave this row an empty log.
    QCOMPARE(logLines().contains(u"warning|No download link specified"_s), expected.isEmpty());
}

// Repeats the choice with an installer that lacks XZ: the plain archive must win although an xz
// link is present, for normal and legacy systems alike.
void TestAvailableUpdate::downloadUrlWithoutXz()
{
    // Restores the real installer at the end of the scope, also when a failed comparison returns
    // early. Without that, later tests would run without XZ.
    const NoXzInstaller noXz;
    const QString all = u"linux='n' linux_xz='nx' linux_legacy='l' linux_legacy_xz='lx'"_s;
    QCOMPARE(chosenDownload(all, QString()), u"n"_s);
    QCOMPARE(chosenDownload(all, u"linux[%1]"_s.arg(os())), u"l"_s);
    QVERIFY(!logLines().contains(u"info|UpdateChecker: system supports XZ"_s));

    // Only the xz variant and no XZ support: nothing fits.
    QVERIFY(chosenDownload(u"linux_xz='nx'"_s, QString()).isEmpty());
}

void TestAvailableUpdate::diagnostics()
{
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    // The URL comes from the first newer version that yields one, before its unsupported test.
    const QString history = version(u"3.3"_s, u"legacy='linux[%1]'"_s.arg(os()))
        + version(u"3.2"_s, u"unsupported='linux[%1]' noInstall='1'"_s.arg(os()))
        + u"<version/>"_s + version(u"3.1"_s, u"tmpInstall='' saveToDownloads=''"_s);
    QVERIFY(update.fromXML(feed(history)));
    QCOMPARE(update.downloadUrl(), u"https://dl/linux.tar.xz"_s);
    QCOMPARE(names(update), QStringList{u"3.3"_s}); // 3.1 thinned out as tmpInstall
    // No line about a download follows the one for 3.2, because the search ends once an address is
    // found.
    const QStringList expected = {
        u"info|Locale: en"_s,
        u"info|UpdateChecker: legacy system detected %1"_s.arg(os()),
        u"info|UpdateChecker: system supports XZ"_s,
        u"info|UpdateChecker: download subsystem is linux_legacy"_s,
        u"warning|No download link specified"_s,
        u"info|UpdateChecker: download url is "_s,
        u"info|UpdateChecker: system supports XZ"_s,
        u"info|UpdateChecker: download subsystem is linux_xz"_s,
        u"info|UpdateChecker: download url is https://dl/linux.tar.xz"_s,
        u"info|UpdateChecker: current system is not supported for version 3.2"_s,
        u"warning|UpdateChecker: <version> without the name attribute, skipped"_s,
        u"info|UpdateChecker: 3.1 is tmpInstall"_s,
        u"info|UpdateChecker: 3.1 is saveToDownloads"_s,
    };
    // Comparing the complete list checks the order and also that nothing else was logged.
    QCOMPARE(logLines(), expected);

    // The same object and sink are used again, so only the last line belongs to this call.
    QVERIFY(!update.fromXML("<x><download/></x>"));
    QCOMPARE(logLines().constLast(), u"warning|UpdateChecker: the feed has no <history> element"_s);
    QVERIFY(!update.fromXML("<x><history/></x>"));
    QCOMPARE(logLines().constLast(), u"warning|UpdateChecker: the feed has no <download> element"_s);

    // Without a logger the reader's diagnostics become Qt warnings naming their
    // place, when their category is turned on; by default nothing is printed.
    AvailableUpdate silent(checker.get());
    QLoggingCategory::setFilterRules(u"trimbo.update.warning=true"_s);
    const QRegularExpression warning(u"^WARN: .*AvailableUpdate\\.cpp:\\d+ - spdlog not set yet$"_s);
    // Each call swallows one matching message, and the test fails if that message does not come.
    // Two calls therefore demand two warnings.
    QTest::ignoreMessage(QtWarningMsg, warning); // "Locale: en"
    QTest::ignoreMessage(QtWarningMsg, warning); // the missing <history>
    QVERIFY(!silent.fromXML("<x><download/></x>"));
    // Clears the rule set above, so the category is back at its default for the parse below.
    QLoggingCategory::setFilterRules({});
    // From here on a matching warning fails the test, so the second parse must stay silent where
    // the first one warned twice.
    QTest::failOnWarning(warning);
    QVERIFY(!silent.fromXML("<x><download/></x>"));
}

// Dates are written day.month.year with a four-digit year. In the rows that expect QDate() the
// version itself is still kept, only its date is invalid.
void TestAvailableUpdate::dates_data()
{
    QTest::addColumn<QString>("attribute");
    QTest::addColumn<QDate>("expected");

    QTest::addRow("short") << u"date='6.11.1994'"_s << QDate(1994, 11, 6);
    QTest::addRow("leading zeros") << u"date='06.01.2026'"_s << QDate(2026, 1, 6);
    // A missing attribute means today, while an empty one, in the last row, means no valid date.
    QTest::addRow("absent is today") << QString() << QDate::currentDate();
    QTest::addRow("another form is no date") << u"date='1994-11-06'"_s << QDate();
    QTest::addRow("two-digit year is no date") << u"date='6.11.94'"_s << QDate();
    // The date is not rolled over into March but counts as invalid.
    QTest::addRow("impossible day") << u"date='31.2.2026'"_s << QDate();
    QTest::addRow("empty") << u"date=''"_s << QDate();
}

void TestAvailableUpdate::dates()
{
    QFETCH(QString, attribute);
    QFETCH(QDate, expected);
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    QVERIFY(update.fromXML(feed(u"<version name='4.0' %1/>"_s.arg(attribute))));
    QCOMPARE(update.getVersions().at(0).date, expected);
}

// The expected entries have the form type:html, one for each note that survives. An item without a
// type, or without text in the current language, is left out.
void TestAvailableUpdate::releaseNotes_data()
{
    QTest::addColumn<QString>("items");
    QTest::addColumn<QStringList>("expected");

    // The Russian text comes first in the item, so this shows that the lang attribute decides and
    // not the position.
    QTest::addRow("English line")
        << u"<item type='new'><html lang='ru'>Новое</html><html lang='en'>New</html></item>"_s
                                  << QStringList{u"new:New"_s};
    QTest::addRow("items in feed order")
        << u"<item type='new'><html lang='en'>a</html></item><item type='fixed'><html lang='en'>b</html></item>"_s
        << QStringList{u"new:a"_s, u"fixed:b"_s};
    QTest::addRow("first matching html")
        << u"<item type='new'><html lang='en'>1</html><html lang='en'>2</html></item>"_s
                                         << QStringList{u"new:1"_s};
    // Double asterisks become bold, a newline becomes a line break and [text](target) becomes a
    // link. This is the only markup that the rows turn into HTML.
    QTest::addRow("light markup")
        << u"<item type='improved'><html lang='en'>**Fast**\n[notes](notes.html)</html></item>"_s
                                  << QStringList{u"improved:<b>Fast</b><br><a href=\"notes.html\">notes</a>"_s};
    QTest::addRow("no type") << u"<item><html lang='en'>x</html></item>"_s << QStringList{};
    QTest::addRow("no html in the language") << u"<item type='new'><html lang='ru'>x</html></item>"_s << QStringList{};
    QTest::addRow("language code is exact") << u"<item type='new'><html lang='EN'>x</html></item>"_s << QStringList{};
    // A child element inside html is not plain text, so the whole note is dropped and not shown in
    // part.
    QTest::addRow("unescaped markup has no text")
        << u"<item type='new'><html lang='en'><b>bold</b> text</html></item>"_s << QStringList{};
    QTest::addRow("empty html") << u"<item type='new'><html lang='en'/></item>"_s << QStringList{};
    // CDATA delivers the tags as ordinary characters, and these are escaped for output, so the
    // reader sees the tags themselves.
    QTest::addRow("markup in CDATA is shown as text")
        << u"<item type='new'><html lang='en'><![CDATA[<b>bold</b>]]></html></item>"_s
        << QStringList{u"new:&lt;b&gt;bold&lt;/b&gt;"_s};
    // A feed must not be able to bring its own HTML into the dialog, here an image that would be
    // loaded from elsewhere.
    QTest::addRow("escaped markup is shown as text")
        << u"<item type='new'><html lang='en'>&lt;img src='http://x/'&gt;</html></item>"_s
        << QStringList{u"new:&lt;img src='http://x/'&gt;"_s};
    // The XML reader turns &amp; into a bare ampersand and &#233; into é. Escaping for HTML then
    // writes the ampersand as &amp; again and leaves é alone.
    QTest::addRow("entities are decoded once")
        << u"<item type='fixed'><html lang='en'>Tom &amp; Jerry &#233;</html></item>"_s
        << QStringList{u"fixed:Tom &amp; Jerry é"_s};
}

void TestAvailableUpdate::releaseNotes()
{
    QFETCH(QString, items);
    QFETCH(QStringList, expected);
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    QVERIFY(update.fromXML(feed(version(u"4.0"_s, QString(), items))));
    QStringList lines;
    for (const auto& item : update.getVersions().at(0).items)
        lines.append(item.type + u':' + item.html);
    QCOMPARE(lines, expected);
}

// With Russian loaded, the note that has only an English text disappears and is not shown in
// English, so one of the two remains.
void TestAvailableUpdate::russian()
{
    loadRussian();
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    const QString items = u"<item type='new'><html lang='en'>New</html><html lang='ru'>Новое</html></item>"
                          u"<item type='fixed'><html lang='en'>only English</html></item>"_s;
    QVERIFY(update.fromXML(feed(version(u"4.0"_s, QString(), items))));
    // The logger is new for this test, so the first line is the one written at the start of this
    // parse.
    QCOMPARE(logLines().value(0), u"info|Locale: ru"_s);
    const auto& notes = update.getVersions().at(0).items;
    QCOMPARE(notes.size(), 1);
    QCOMPARE(notes.at(0).html, u"Новое"_s);
    // The month in the language of the texts, whatever the system's is.
    QVERIFY(update.toHTML().contains(u"выпущена 1 февраля 2026"_s));
}

// Compares the complete page, so a change to the markup in toHTML() must be repeated here.
void TestAvailableUpdate::toHTML()
{
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    // Before any parse there are no versions, and the page is an empty table.
    QCOMPARE(update.toHTML(),
             u"<html><body><table cellspacing='0' cellpadding='2' style='padding-top: 10px;'></table></body></html>"_s);

    // Three notes cover the first, middle and last row, and the lone note covers a row that is
    // first and last at once, which gets the top padding only. The percent signs must come through
    // unchanged, the tag in the second name must be escaped, and a date that cannot be read leaves
    // its cell empty.
    const QString history =
        u"<version name='3.2' date='6.11.2026'>"
        u"<item type='new'><html lang='en'>Line **one**</html></item>"
        u"<item type='improved'><html lang='en'>100% faster, %1 kept</html></item>"
        u"<item type='fixed'><html lang='en'>Line three</html></item>"
        u"</version>"
        u"<version name='3.1&lt;i&gt;' date='bad'>"
        u"<item type='fixed'><html lang='en'>Only line</html></item>"
        u"</version>"_s;
    QVERIFY(update.fromXML(feed(history)));
    const QString november = u"November"_s;
    const QString expected =
        u"<html><body><table cellspacing='0' cellpadding='2' style='padding-top: 10px;'>"
        u"<tr><td style='height:10px;' bgcolor='#EEEEEE' width='20%' align='right'><font color='#1E51BE'><b>3.2</b></font></td>"
        u"<td style='height:10px;' bgcolor='#EEEEEE' width='80%'><font color='#8A8A8A'><p style='margin-left: 8'>released on 6 MONTH 2026</p></font></td></tr>"
        u"<tr><td style='padding-top: 5px;' width='20%' align='right'><img src=':/UpdateChecker/new.png'></td>"
        u"<td style='padding-top: 5px;'><p style='margin-left: 8'>Line <b>one</b></p></td></tr>"
        u"<tr><td  width='20%' align='right'><img src=':/UpdateChecker/improved.png'></td>"
        u"<td ><p style='margin-left: 8'>100% faster, %1 kept</p></td></tr>"
        u"<tr><td style='padding-bottom: 12px;' width='20%' align='right'><img src=':/UpdateChecker/fixed.png'></td>"
        u"<td style='padding-bottom: 12px;'><p style='margin-left: 8'>Line three</p></td></tr>"
        u"<tr><td style='height:10px;' bgcolor='#EEEEEE' width='20%' align='right'><font color='#1E51BE'><b>3.1&lt;i&gt;</b></font></td>"
        u"<td style='height:10px;' bgcolor='#EEEEEE' width='80%'><font color='#8A8A8A'><p style='margin-left: 8'></p></font></td></tr>"
        u"<tr><td style='padding-top: 5px;' width='20%' align='right'><img src=':/UpdateChecker/fixed.png'></td>"
        u"<td style='padding-top: 5px;'><p style='margin-left: 8'>Only line</p></td></tr>"
        u"</table></body></html>"_s;
    // The month is filled in with replace() because arg() would also take the literal %1 in the
    // second note. The copy is needed since replace() changes the string it is called on.
    QCOMPARE(update.toHTML(), QString(expected).replace(u"MONTH"_s, november));
}

// Input meant to exhaust the stack or memory. The test passes if parsing ends normally and the
// result stays small.
void TestAvailableUpdate::hostileFeeds_data()
{
    QTest::addColumn<QByteArray>("document");

    QTest::addRow("binary noise") << QByteArray(4096, '\xFF');
    // About 3.5 million opened and never closed elements, a depth at which a reader that recurses
    // once per element would run out of stack.
    QTest::addRow("10 MB of nesting") << QByteArray("<a>").repeated(10 * 1024 * 1024 / 3);
    QTest::addRow("10 MB of nested versions")
        << "<x><download linux='u'/><history>" + QByteArray("<version name='9'>").repeated(500000);
    // Each entity repeats the one before it ten times, so lol9 stands for 10 to the power of 9
    // copies of "lol", or 3 billion characters, from a document of about a thousand bytes.
    QByteArray laughs = "<?xml version='1.0'?>\n<!DOCTYPE lolz [\n<!ENTITY lol 'lol'>\n";
    laughs += "<!ENTITY lol1 '&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;&lol;'>\n";
    // For i = 2 this writes lol2 as ten references to lol1, and so on up to lol9.
    for (int i = 2; i <= 9; ++i)
        laughs += QByteArray("<!ENTITY lol%1 '").replace("%1", QByteArray::number(i))
            + QByteArray("&lol%1;").replace("%1", QByteArray::number(i - 1)).repeated(10) + "'>\n";
    laughs += "]>\n<lolz><download linux='&lol9;'/><history><version name='9'>"
              "<item type='new'><html lang='en'>&lol9;</html></item></version></history></lolz>";
    QTest::addRow("billion laughs") << laughs;
}

// Accepts either outcome, refusal or a small result, so the test does not depend on which limit
// stops the reader.
void TestAvailableUpdate::hostileFeeds()
{
    QFETCH(QByteArray, document);
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    const bool usable = update.fromXML(document);
    // Either refused, or a result no larger than the document itself.
    if (!usable) {
        QVERIFY(!update.isAvailable());
        return;
    }
    qsizetype size = update.downloadUrl().size();
    for (const auto& entry : update.getVersions()) {
        for (const auto& item : entry.items)
            size += item.html.size();
    }
    QVERIFY(size < document.size());
    // The page adds its own markup around the texts, so the bound is looser: twice the document
    // plus a fixed 1000 for the empty frame.
    QVERIFY(update.toHTML().size() < 2 * document.size() + 1000);
}

void TestAvailableUpdate::hugeVersionList()
{
    // 100,000 newer versions are read in one pass; 100,000 older ones end the walk at the first.
    QString newer;
    QString older;
    // Counts down so that 4.100000 comes first, as a feed lists its newest version first.
    for (int i = 100000; i > 0; --i) {
        newer += u"<version name='4.%1'><item type='new'><html lang='en'>**v%1**</html></item></version>"_s.arg(i);
        older += u"<version name='2.%1'/>"_s.arg(i);
    }
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    QVERIFY(update.fromXML(feed(newer)));
    // Only the 20 newest are kept: what a user reads, and what the dialog can show at once.
    QCOMPARE(update.getVersions().size(), AvailableUpdate::maxVersions);
    QCOMPARE(update.getLatestVersion(), u"4.100000"_s);
    // The 20 kept versions run from 4.100000 down to 4.99981, since 100000 - 19 = 99981.
    QCOMPARE(update.getVersions().back().items.at(0).html, u"<b>v99981</b>"_s);
    // The same object is used again, so this also shows that the 20 versions from before are
    // cleared.
    QVERIFY(update.fromXML(feed(older)));
    QVERIFY(!update.isAvailable());
}

// An archive is offered only with a checksum of exactly 64 hex digits and a size above zero. Each
// refused row breaks one of these conditions.
void TestAvailableUpdate::downloadsNeedSizeAndChecksum_data()
{
    QTest::addColumn<QString>("download");
    QTest::addColumn<bool>("offered");
    const QString url = u"linux_xz='https://dl/x.tar.xz'"_s;
    QTest::addRow("size and checksum") << url + u" linux_xz_sha256='%1' linux_xz_size='7'"_s.arg(sha) << true;
    // Upper and lower case digits decode to the same 32 bytes, so the test can compare with the
    // lower-case constant.
    QTest::addRow("upper-case checksum") << url + u" linux_xz_sha256='%1' linux_xz_size='7'"_s.arg(QString(64, u'C'))
                                        << true;
    QTest::addRow("no checksum") << url + u" linux_xz_size='7'"_s << false;
    QTest::addRow("no size") << url + u" linux_xz_sha256='%1'"_s.arg(sha) << false;
    QTest::addRow("short checksum") << url + u" linux_xz_sha256='%1' linux_xz_size='7'"_s.arg(QString(63, u'c'))
                                    << false;
    // QByteArray::fromHex() skips characters that are not hex digits, so decoding alone would not
    // reject this text.
    QTest::addRow("checksum not hex") << url + u" linux_xz_sha256='%1' linux_xz_size='7'"_s.arg(QString(64, u'g'))
                                      << false;
    // The whole value has to be a number. Reading only the leading 7 would let it through.
    QTest::addRow("size not a number") << url + u" linux_xz_sha256='%1' linux_xz_size='7x'"_s.arg(sha) << false;
    QTest::addRow("size zero") << url + u" linux_xz_sha256='%1' linux_xz_size='0'"_s.arg(sha) << false;
}

void TestAvailableUpdate::downloadsNeedSizeAndChecksum()
{
    QFETCH(QString, download);
    QFETCH(bool, offered);
    AvailableUpdate update(checker.get());
    update.setLogger(logger);
    // The feed itself is accepted in each row. A link with faulty data is just not offered.
    QVERIFY(update.fromXML(feed(version(u"4"_s), download)));
    QCOMPARE(update.download().isValid(), offered);
    QCOMPARE(update.downloadUrl().isEmpty(), !offered);
    if (offered) {
        // The checksum is stored as decoded bytes, not as the hex text from the feed.
        QCOMPARE(update.download().sha256, QByteArray::fromHex(sha.toLatin1()));
        QCOMPARE(update.download().size, 7);
    }
}

// Reads the time in the root element's generated attribute, which comes back as a point in time
// whatever offset it was written with.
void TestAvailableUpdate::generatedTime()
{
    AvailableUpdate update(checker.get());
    const auto withGenerated = [](const QString& value) {
        return u"<updates generated='%1'><download/><history/></updates>"_s.arg(value).toUtf8();
    };
    QVERIFY(update.fromXML(withGenerated(u"2026-02-28T09:30:00Z"_s)));
    QCOMPARE(update.getGenerated(), QDateTime(QDate(2026, 2, 28), QTime(9, 30), Qt::UTC));
    // 10:30 at an offset of one hour is 09:30 in UTC, the same moment as in the first feed.
    QVERIFY(update.fromXML(withGenerated(u"2026-02-28T10:30:00+01:00"_s)));
    QCOMPARE(update.getGenerated(), QDateTime(QDate(2026, 2, 28), QTime(9, 30), Qt::UTC));
    // Text that is no time does not make the feed unusable. It also replaces the valid time from
    // the parse before, so no old value remains.
    QVERIFY(update.fromXML(withGenerated(u"yesterday"_s)));
    QVERIFY(!update.getGenerated().isValid());
}

// Creates a QCoreApplication without a GUI, so no display is needed. initTestCase() relies on it
// for the folder of the binary.
QTEST_GUILESS_MAIN(TestAvailableUpdate)

#include "tst_availableupdate.moc"
