/*
 * Checks AppSettings against real files: values are registered, set and read back, then the file
 * or a second instance is inspected from outside. initTestCase() sets up one TestHome for the
 * whole run, and init() removes the settings file before each test function and data row. Tests
 * that need stored values end the scope of the first AppSettings before they open the next.
 * Message texts count as behaviour here: MessageCapture takes over Qt's message handler and the
 * tests compare whole lines, so rewording a message breaks them.
 */
#include "core/AppSettings.h"
#include "core/AppSettingsDeclaredValue.h"

#include "FileOpenWatch.h"
#include "TestHome.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QScopeGuard>
#include <QSettings>
#include <QTest>

#include <sys/stat.h>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Declared but never registered: the sanity check must name it.
const AppSettingsDeclaredValue PREF_TEST_NEVER_REGISTERED{"TestNeverRegistered"};
// Registered by sanityCheckReportsOnce(), so its name must not turn up in the report.
const AppSettingsDeclaredValue PREF_TEST_REGISTERED{"TestRegistered"};

/// Collects the messages of its lifetime as "<type>/<category>: <text>".
class MessageCapture
{
public:
    // The collected list is shared by all instances, so a new capture drops the lines of the one
    // before. Two captures must not overlap: the inner one would empty the outer one's list.
    MessageCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    // Until this runs, messages go to the list alone and do not reach the previous handler.
    ~MessageCapture() { qInstallMessageHandler(previous); }

    QStringList taken() const { return lines(); }

    // Builds the line expected from a plain qDebug(), whose category is "default".
    static QString debugLine(const QString& text) { return u"debug/default: "_s + text; }

private:
    // Qt's message handler is a bare function pointer without user data, so handle() has to be
    // static and needs a static place to store its lines.
    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        // Every type but debug becomes "other", so the right text sent as a warning still fails a
        // comparison with debugLine().
        const QString kind = type == QtDebugMsg ? u"debug"_s : u"other"_s;
        lines().append(u"%1/%2: %3"_s.arg(kind, QString::fromUtf8(context.category), text));
    }

    QtMessageHandler previous = nullptr;
};

} // namespace

// QTest runs the private slots in the order of their declaration. A slot ending in _data is no
// test of its own but supplies the rows for the slot it is named after.
class TestAppSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void earlierValueSurvivesRegistration();
    void typedRoundTrips();
    void refusedAccess_data();
    void refusedAccess();
    void secondRegistrationKeepsFirst();
    void dateTimeRoundTrip();
    void legacyKeyPassesEveryCheck();
    void sanityCheckReportsOnce();
    void clearOnExitDeletesTheFile();
    void onlySetValuesAreWritten();
    void readOnlyWritesNothing();
    void unusableFileIsLeftAlone_data();
    void unusableFileIsLeftAlone();
    void lockThatNeverComesEndsSaving();
    void relativeConfigHomeIsIgnored();

private:
    std::unique_ptr<AppSettings> openNative() const;
    QString nativeFile() const;

    // Filled in initTestCase(), not on construction, so that an unusable home is reported as a
    // test failure. It must be set before nativeFile() is called.
    std::optional<TestHome> home;
};

void TestAppSettings::initTestCase()
{
    home.emplace();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestAppSettings::init()
{
    // The result is ignored because the file is often absent. This cannot remove a folder of that
    // name, which is why tests that place one clear the whole configuration folder themselves.
    QFile::remove(nativeFile());
}

std::unique_ptr<AppSettings> TestAppSettings::openNative() const
{
    // The file name comes first and the folder second. The direct QSettings calls in this file
    // take the same two strings the other way round, as organization and application.
    return std::make_unique<AppSettings>(u"Trimbo"_s, u"quellix"_s);
}

QString TestAppSettings::nativeFile() const
{
    return home->configHome() + u"/quellix/Trimbo.conf"_s;
}

void TestAppSettings::earlierValueSurvivesRegistration()
{
    {
        const auto settings = openNative();
        settings->registerValueStringList(u"SelectedProfiles"_s, {});
        settings->setStringList(u"SelectedProfiles"_s, {u"/a"_s, u"/b"_s});
        settings->registerValueString(u"LastBrowsedDir"_s, u"/default"_s);
        settings->setString(u"LastBrowsedDir"_s, u"/first"_s);
    }
    QVERIFY(QFile::exists(nativeFile()));

    const auto settings = openNative();
    // These defaults differ from the stored values, so a registration that overwrote them or a
    // getter that returned the default would show.
    settings->registerValueStringList(u"SelectedProfiles"_s, {u"/default"_s});
    settings->registerValueString(u"LastBrowsedDir"_s, u"/second"_s);
    QCOMPARE(settings->getStringList(u"SelectedProfiles"_s), QStringList({u"/a"_s, u"/b"_s}));
    QCOMPARE(settings->getString(u"LastBrowsedDir"_s), u"/first"_s);
}

void TestAppSettings::typedRoundTrips()
{
    {
        const auto settings = openNative();
        settings->registerValueInt(u"Count"_s, 7);
        settings->registerValueBool(u"Flag"_s, true);
        settings->registerValueByteArray(u"Blob"_s, {});
        settings->registerValueStringList(u"One"_s, {});
        QCOMPARE(settings->getInt(u"Count"_s), 7);
        QCOMPARE(settings->getBool(u"Flag"_s), true);

        settings->setInt(u"Count"_s, -3);
        settings->setBool(u"Flag"_s, false);
        // The length is given because the data begins with a zero byte; read as a C string it
        // would be empty.
        settings->setByteArray(u"Blob"_s, QByteArray("\x00\x01\xff", 3));
        // A list of one element is stored like a plain string.
        settings->setStringList(u"One"_s, {u"only"_s});
    }
    const auto settings = openNative();
    settings->registerValueInt(u"Count"_s, 7);
    settings->registerValueBool(u"Flag"_s, true);
    settings->registerValueByteArray(u"Blob"_s, {});
    settings->registerValueStringList(u"One"_s, {});
    // -3 and false are the opposite of falling back, since the defaults registered again above are
    // 7 and true.
    QCOMPARE(settings->getInt(u"Count"_s), -3);
    QCOMPARE(settings->getBool(u"Flag"_s), false);
    QCOMPARE(settings->getByteArray(u"Blob"_s), QByteArray("\x00\x01\xff", 3));
    QCOMPARE(settings->getStringList(u"One"_s), QStringList{u"only"_s});
}

void TestAppSettings::refusedAccess_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expectedLine");

    // The message names the type the key was registered with, not the one asked for, so the string
    // and the int calls produce the same line.
    QTest::addRow("wrong type") << u"SelectedProfiles"_s
        << u"ERROR: 'SelectedProfiles' is registered with another type QStringList"_s;
    QTest::addRow("unregistered") << u"NeverSeen"_s
        << u"ERROR: 'NeverSeen' is not registered in AppSettings"_s;
}

// Each refused read answers empty, each refused write leaves the store alone,
// and every refusal is one debug line.
void TestAppSettings::refusedAccess()
{
    QFETCH(QString, key);
    QFETCH(QString, expectedLine);

    const auto settings = openNative();
    settings->registerValueStringList(u"SelectedProfiles"_s, {u"/kept"_s});
    // Taken after the registration, so that the comparison below sees the effect of the refused
    // setters alone.
    const QStringList keysBefore = QSettings(u"quellix"_s, u"Trimbo"_s).allKeys();

    MessageCapture capture;
    QCOMPARE(settings->getString(key), QString());
    settings->setString(key, u"written"_s);
    QCOMPARE(settings->getInt(key), 0);
    settings->setInt(key, 5);
    // Four refused calls, two reads and two writes, make four identical lines.
    QCOMPARE(capture.taken(), QStringList(4, MessageCapture::debugLine(expectedLine)));

    const QSettings store(u"quellix"_s, u"Trimbo"_s);
    QCOMPARE(store.allKeys(), keysBefore);
    QCOMPARE(settings->getStringList(u"SelectedProfiles"_s), QStringList{u"/kept"_s});
}

void TestAppSettings::secondRegistrationKeepsFirst()
{
    const auto settings = openNative();
    settings->registerValueStringList(u"SelectedProfiles"_s, {u"/first"_s});
    {
        MessageCapture capture;
        // Both the type and the default differ from the first registration. Reading the key as a
        // list afterwards shows that neither was replaced.
        settings->registerValueString(u"SelectedProfiles"_s, u"/second"_s);
        QCOMPARE(capture.taken(), QStringList{MessageCapture::debugLine(
            u"ERROR: trying to register a value 'SelectedProfiles' for the second time!"_s)});
    }
    QCOMPARE(settings->getStringList(u"SelectedProfiles"_s), QStringList{u"/first"_s});
}

void TestAppSettings::dateTimeRoundTrip()
{
    const auto settings = openNative();
    settings->registerValueDateTime(u"NextCheck"_s, QDateTime());
    settings->registerValueString(u"PlainText"_s, u"2024-05-06T07:08:09Z"_s);
    QVERIFY(!settings->getDateTime(u"NextCheck"_s).isValid());

    // A leap day in local time and a date in UTC. QDateTime compares the moment and not the time
    // zone, so the value may come back in either form.
    const QDateTime local(QDate(2024, 2, 29), QTime(23, 59, 58));
    const QDateTime utc(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    // The UTC value has to come last: the string check after the loop reads what this loop left
    // stored.
    for (const QDateTime& when : {local, utc}) {
        settings->setDateTime(u"NextCheck"_s, when);
        QCOMPARE(settings->getDateTime(u"NextCheck"_s), when);
    }
    // A date-time key is a string key, and the other way round.
    QCOMPARE(settings->getString(u"NextCheck"_s), u"2030-01-02T03:04:05Z"_s);
    QCOMPARE(settings->getDateTime(u"PlainText"_s),
             QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));

    // An invalid date-time reads back as an empty string and is invalid again as a date-time, so
    // clearing a date needs no extra call.
    settings->setDateTime(u"NextCheck"_s, QDateTime());
    QCOMPARE(settings->getString(u"NextCheck"_s), QString());
    QVERIFY(!settings->getDateTime(u"NextCheck"_s).isValid());
}

void TestAppSettings::legacyKeyPassesEveryCheck()
{
    const auto settings = openNative();
    // A legacy key has no fixed type: the int 12 may be read as the string "12", and a list may
    // then replace it, all without a message.
    settings->declareLegacyValue(u"OldKey"_s);
    MessageCapture capture;
    settings->setInt(u"OldKey"_s, 12);
    QCOMPARE(settings->getInt(u"OldKey"_s), 12);
    QCOMPARE(settings->getString(u"OldKey"_s), u"12"_s);
    settings->setStringList(u"OldKey"_s, {u"a"_s, u"b"_s});
    QCOMPARE(settings->getStringList(u"OldKey"_s), QStringList({u"a"_s, u"b"_s}));
    QCOMPARE(capture.taken(), QStringList());

    settings->removeLegacyValues();
    // getValue() returns a bare QVariant, which tells a removed key from one that holds an empty
    // value.
    QVERIFY(!settings->getValue(u"OldKey"_s).isValid());
}

void TestAppSettings::sanityCheckReportsOnce()
{
    const auto settings = openNative();
    settings->registerValueString(PREF_TEST_REGISTERED, {});
    const QString report =
        MessageCapture::debugLine(u"Value TestNeverRegistered is not registered but declared!"_s);
    {
        MessageCapture capture;
        settings->doSanityCheck();
        const QStringList lines = capture.taken();
        // Counts one line instead of comparing the whole list, so reports about other declared
        // values do not fail the test.
        QCOMPARE(lines.count(report), 1);
        // "TestNeverRegistered" does not contain "TestRegistered", so the expected report cannot
        // trigger this check by accident.
        QVERIFY(!lines.join(u'\n').contains(u"TestRegistered"_s));
    }
    MessageCapture capture;
    // The key is still unregistered here, yet a second check on the same instance must stay
    // silent.
    settings->doSanityCheck();
    QCOMPARE(capture.taken(), QStringList());
}

void TestAppSettings::clearOnExitDeletesTheFile()
{
    // This path lies outside what init() cleans, so the test relies on clearOnExit() to leave
    // nothing behind.
    const QString file = home->path() + u"/portable/Trimbo.ini"_s;
    {
        AppSettings settings(file);
        settings.registerValueInt(u"Count"_s, 0);
        settings.setInt(u"Count"_s, 1);
    }
    QVERIFY(QFile::exists(file));
    {
        AppSettings settings(file);
        // The default 2 differs from the stored 1, which proves that the file was read before it
        // is deleted.
        settings.registerValueInt(u"Count"_s, 2);
        QCOMPARE(settings.getInt(u"Count"_s), 1);
        settings.clearOnExit();
    }
    QVERIFY(!QFile::exists(file));
}

// --help and /list once wrote the file, with "@Invalid()" for every empty list.
void TestAppSettings::onlySetValuesAreWritten()
{
    // The folder goes too, because the check after the first block demands that registering and
    // reading do not even create it.
    QDir(home->configHome() + u"/quellix"_s).removeRecursively();
    {
        const auto settings = openNative();
        settings->registerValueStringList(u"SelectedProfiles"_s, {});
        settings->registerValueStringList(u"CustomProfiles"_s, {});
        settings->registerValueString(u"LastBrowsedDir"_s, {});
        settings->registerValueInt(u"Count"_s, 3);
        settings->registerValueDateTime(u"NextCheck"_s, {});
        QCOMPARE(settings->getInt(u"Count"_s), 3);
    }
    QVERIFY(!QFileInfo::exists(home->configHome() + u"/quellix"_s));

    const auto settings = openNative();
    settings->registerValueStringList(u"SelectedProfiles"_s, {});
    settings->registerValueStringList(u"CustomProfiles"_s, {});
    settings->registerValueInt(u"Count"_s, 3);
    settings->setStringList(u"SelectedProfiles"_s, {u"/a"_s});
    settings->setStringList(u"CustomProfiles"_s, {});
    settings->setInt(u"Count"_s, 3);
    // Read while the settings object is still alive: a set value must reach the disk at once and
    // not only on destruction.
    QFile file(nativeFile());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray contents = file.readAll();
    QVERIFY2(!contents.contains("@Invalid()"), contents.constData());
    // CustomProfiles and Count were set as well, but to their defaults, an empty list and 3, so
    // SelectedProfiles is the only key left.
    QCOMPARE(QSettings(nativeFile(), QSettings::IniFormat).allKeys(), QStringList{u"SelectedProfiles"_s});

    // Setting the default again takes the key out of the file.
    settings->setStringList(u"SelectedProfiles"_s, {});
    QCOMPARE(QSettings(nativeFile(), QSettings::IniFormat).allKeys(), QStringList());
    QCOMPARE(settings->getStringList(u"SelectedProfiles"_s), QStringList());
}

void TestAppSettings::readOnlyWritesNothing()
{
    const auto settings = openNative();
    settings->registerValueString(u"LastBrowsedDir"_s, {});
    settings->setReadOnly(true);
    settings->setString(u"LastBrowsedDir"_s, u"/here"_s);

    // The new value is still visible within this instance, although it is not written.
    QCOMPARE(settings->getString(u"LastBrowsedDir"_s), u"/here"_s);
    QVERIFY(!QFileInfo::exists(nativeFile()));
    QVERIFY(!settings->checkCanSave());
    QVERIFY(!settings->takeSaveFailureNotice()); // nothing failed: saving was not wanted
}

void TestAppSettings::unusableFileIsLeftAlone_data()
{
    QTest::addColumn<QString>("kind");

    QTest::addRow("FIFO") << u"fifo"_s;
    QTest::addRow("folder") << u"folder"_s;
    QTest::addRow("larger than 1 MiB") << u"large"_s;
    // Files in /proc present themselves as regular files of size 0, so a check of type and size
    // alone would let this one through.
    QTest::addRow("link into /proc") << u"proc"_s;
}

// A FIFO once hung every start, a 179 MB file took seconds and a gigabyte.
void TestAppSettings::unusableFileIsLeftAlone()
{
    QFETCH(QString, kind);
    // Clears what the previous row left, including the folder that init() cannot remove.
    QDir(home->configHome() + u"/quellix"_s).removeRecursively();
    const QString file = nativeFile();
    QVERIFY(QDir().mkpath(QFileInfo(file).path()));
    if (kind == "fifo"_L1)
        QCOMPARE(::mkfifo(QFile::encodeName(file).constData(), 0600), 0);
    else if (kind == "folder"_L1)
        QVERIFY(QDir().mkpath(file));
    else if (kind == "proc"_L1)
        QVERIFY(QFile::link(u"/proc/self/status"_s, file));
    else
        QVERIFY(home->writeFile(u".config/quellix/Trimbo.conf"_s,
                                "[General]\nCount=9\n" + QByteArray(1024 * 1024, ';')));
    const qint64 sizeBefore = QFileInfo(file).size();
    // Has to watch before AppSettings is constructed, or an opening during construction would be
    // missed.
    const FileOpenWatch watch(file);

    const auto settings = openNative();
    settings->registerValueInt(u"Count"_s, 1);
    // The large file does contain Count=9, in 18 bytes ahead of 1048576 semicolons. Getting 1
    // therefore shows that its content was ignored.
    QCOMPARE(settings->getInt(u"Count"_s), 1); // treated as absent
    settings->setInt(u"Count"_s, 2);

    QCOMPARE(settings->getInt(u"Count"_s), 2); // kept for this run
    QVERIFY(!settings->checkCanSave());
    // The notice is handed out once: the first call takes it and the second finds none.
    QVERIFY(settings->takeSaveFailureNotice());
    QVERIFY(!settings->takeSaveFailureNotice());
    const QFileInfo after(file);
    // isFile() and isDir() follow links, so the /proc row counts as a link and as a file at the
    // same time.
    QCOMPARE(after.isSymLink(), kind == "proc"_L1);
    QCOMPARE(after.isFile(), kind == "large"_L1 || kind == "proc"_L1);
    QCOMPARE(after.isDir(), kind == "folder"_L1);
    QCOMPARE(after.size(), sizeBefore);
    // Not even opened: opening alone wakes a FIFO's writer.
    if (kind == "fifo"_L1) {
        // A watch that could not be set up would prove nothing, so its validity is checked first.
        QVERIFY(watch.isValid());
        QVERIFY(!watch.checkWasOpened());
    }
}

// A folder named like QSettings' lock once made the first start wait for ever.
void TestAppSettings::lockThatNeverComesEndsSaving()
{
    QDir(home->configHome() + u"/quellix"_s).removeRecursively();
    // QSettings locks through a file named like the settings file plus ".lock", and a folder in
    // that place cannot become the lock. The folder stays after this test, so a later one that
    // saves must clear the configuration folder first.
    QVERIFY(QDir().mkpath(nativeFile() + u".lock"_s));

    const auto settings = openNative();
    settings->registerValueString(u"LastBrowsedDir"_s, {});
    settings->setString(u"LastBrowsedDir"_s, u"/first"_s);
    settings->setString(u"LastBrowsedDir"_s, u"/second"_s); // no second wait: saving is off

    QCOMPARE(settings->getString(u"LastBrowsedDir"_s), u"/second"_s);
    QVERIFY(!QFileInfo::exists(nativeFile()));
    QVERIFY(settings->takeSaveFailureNotice());
    QVERIFY(!settings->takeSaveFailureNotice());
}

void TestAppSettings::relativeConfigHomeIsIgnored()
{
    const QByteArray saved = qgetenv("XDG_CONFIG_HOME");
    // A failing QCOMPARE returns from the function, so only a scope guard restores the variable on
    // every path.
    const auto restore = qScopeGuard([&saved] { qputenv("XDG_CONFIG_HOME", saved); });

    // The XDG rules call for absolute paths. A relative one falls back to .config in the home
    // folder, while the absolute path below is followed.
    qputenv("XDG_CONFIG_HOME", "relative/config");
    QCOMPARE(openNative()->getFileName(), home->path() + u"/.config/quellix/Trimbo.conf"_s);
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home->path() + u"/elsewhere"_s));
    QCOMPARE(openNative()->getFileName(), home->path() + u"/elsewhere/quellix/Trimbo.conf"_s);
}

// Starts a QCoreApplication without a GUI, so no display is needed.
QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
