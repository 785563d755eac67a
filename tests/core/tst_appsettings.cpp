#include "core/AppSettings.h"
#include "core/AppSettingsDeclaredValue.h"

#include "TestHome.h"

#include <QFile>
#include <QSettings>
#include <QTest>

#include <memory>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Declared but never registered: the sanity check must name it.
const AppSettingsDeclaredValue PREF_TEST_NEVER_REGISTERED{"TestNeverRegistered"};
const AppSettingsDeclaredValue PREF_TEST_REGISTERED{"TestRegistered"};

/// Collects the messages of its lifetime as "<type>/<category>: <text>".
class MessageCapture
{
public:
    MessageCapture()
    {
        lines().clear();
        previous = qInstallMessageHandler(&MessageCapture::handle);
    }
    ~MessageCapture() { qInstallMessageHandler(previous); }

    QStringList taken() const { return lines(); }

    static QString debugLine(const QString& text) { return u"debug/default: "_s + text; }

private:
    static QStringList& lines()
    {
        static QStringList collected;
        return collected;
    }
    static void handle(QtMsgType type, const QMessageLogContext& context, const QString& text)
    {
        const QString kind = type == QtDebugMsg ? u"debug"_s : u"other"_s;
        lines().append(u"%1/%2: %3"_s.arg(kind, QString::fromUtf8(context.category), text));
    }

    QtMessageHandler previous = nullptr;
};

} // namespace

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

private:
    std::unique_ptr<AppSettings> openNative() const;
    QString nativeFile() const;

    std::optional<TestHome> home;
};

void TestAppSettings::initTestCase()
{
    home.emplace();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
}

void TestAppSettings::init()
{
    QFile::remove(nativeFile());
}

std::unique_ptr<AppSettings> TestAppSettings::openNative() const
{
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
        settings->registerValueString(u"LastBrowsedDir"_s, u"/first"_s);
    }
    QVERIFY(QFile::exists(nativeFile()));

    const auto settings = openNative();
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
        settings->setByteArray(u"Blob"_s, QByteArray("\x00\x01\xff", 3));
        // A list of one element is stored like a plain string.
        settings->setStringList(u"One"_s, {u"only"_s});
    }
    const auto settings = openNative();
    settings->registerValueInt(u"Count"_s, 7);
    settings->registerValueBool(u"Flag"_s, true);
    settings->registerValueByteArray(u"Blob"_s, {});
    settings->registerValueStringList(u"One"_s, {});
    QCOMPARE(settings->getInt(u"Count"_s), -3);
    QCOMPARE(settings->getBool(u"Flag"_s), false);
    QCOMPARE(settings->getByteArray(u"Blob"_s), QByteArray("\x00\x01\xff", 3));
    QCOMPARE(settings->getStringList(u"One"_s), QStringList{u"only"_s});
}

void TestAppSettings::refusedAccess_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expectedLine");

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
    const QStringList keysBefore = QSettings(u"quellix"_s, u"Trimbo"_s).allKeys();

    MessageCapture capture;
    QCOMPARE(settings->getString(key), QString());
    settings->setString(key, u"written"_s);
    QCOMPARE(settings->getInt(key), 0);
    settings->setInt(key, 5);
    QCOMPARE(capture.taken(), QStringList(4, MessageCapture::debugLine(expectedLine)));

    const QSettings store(u"quellix"_s, u"Trimbo"_s);
    QCOMPARE(store.allKeys(), keysBefore);
    QCOMPARE(store.value(u"SelectedProfiles"_s).toStringList(), QStringList{u"/kept"_s});
}

void TestAppSettings::secondRegistrationKeepsFirst()
{
    const auto settings = openNative();
    settings->registerValueStringList(u"SelectedProfiles"_s, {u"/first"_s});
    {
        MessageCapture capture;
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

    const QDateTime local(QDate(2024, 2, 29), QTime(23, 59, 58));
    const QDateTime utc(QDate(2030, 1, 2), QTime(3, 4, 5), Qt::UTC);
    for (const QDateTime& when : {local, utc}) {
        settings->setDateTime(u"NextCheck"_s, when);
        QCOMPARE(settings->getDateTime(u"NextCheck"_s), when);
    }
    // A date-time key is a string key, and the other way round.
    QCOMPARE(settings->getString(u"NextCheck"_s), u"2030-01-02T03:04:05Z"_s);
    QCOMPARE(settings->getDateTime(u"PlainText"_s),
             QDateTime(QDate(2024, 5, 6), QTime(7, 8, 9), Qt::UTC));

    settings->setDateTime(u"NextCheck"_s, QDateTime());
    QCOMPARE(settings->getString(u"NextCheck"_s), QString());
    QVERIFY(!settings->getDateTime(u"NextCheck"_s).isValid());
}

void TestAppSettings::legacyKeyPassesEveryCheck()
{
    const auto settings = openNative();
    settings->declareLegacyValue(u"OldKey"_s);
    MessageCapture capture;
    settings->setInt(u"OldKey"_s, 12);
    QCOMPARE(settings->getInt(u"OldKey"_s), 12);
    QCOMPARE(settings->getString(u"OldKey"_s), u"12"_s);
    settings->setStringList(u"OldKey"_s, {u"a"_s, u"b"_s});
    QCOMPARE(settings->getStringList(u"OldKey"_s), QStringList({u"a"_s, u"b"_s}));
    QCOMPARE(capture.taken(), QStringList());

    settings->removeLegacyValues();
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
        QCOMPARE(lines.count(report), 1);
        QVERIFY(!lines.join(u'\n').contains(u"TestRegistered"_s));
    }
    MessageCapture capture;
    settings->doSanityCheck();
    QCOMPARE(capture.taken(), QStringList());
}

void TestAppSettings::clearOnExitDeletesTheFile()
{
    const QString file = home->path() + u"/portable/Trimbo.ini"_s;
    {
        AppSettings settings(file);
        settings.registerValueInt(u"Count"_s, 1);
    }
    QVERIFY(QFile::exists(file));
    {
        AppSettings settings(file);
        settings.registerValueInt(u"Count"_s, 2);
        QCOMPARE(settings.getInt(u"Count"_s), 1);
        settings.clearOnExit();
    }
    QVERIFY(!QFile::exists(file));
}

QTEST_GUILESS_MAIN(TestAppSettings)
#include "tst_appsettings.moc"
