/*
 * Checks that ConsoleOutput::sanitize() turns control characters into visible \xNN text and leaves
 * other characters alone. Each row gives a text and its expected form, and the test sanitizes that
 * form again to show that a second pass changes nothing.
 */
#include "app/ConsoleOutput.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestConsoleOutput : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sanitize_data();
    void sanitize();
};

void TestConsoleOutput::sanitize_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");

    QTest::addRow("plain text stays") << u"Default (Jürgen) 仕事 \\x1b"_s << u"Default (Jürgen) 仕事 \\x1b"_s;
    QTest::addRow("OSC 52 to the clipboard")
        << u"a\x1b]52;c;aGk=\x07z"_s << u"a\\x1b]52;c;aGk=\\x07z"_s;
    QTest::addRow("clear screen") << u"\x1b[2J"_s << u"\\x1b[2J"_s;
    QTest::addRow("CR, LF, TAB and NUL") << u"a\rb\nc\td"_s + QChar(0) << u"a\\x0db\\x0ac\\x09d\\x00"_s;
    // U+00A0 lies just past the C1 range, which ends at U+009F, and so stays as it is.
    QTest::addRow("DEL and C1") << u"\x7f\u0080\u009b\u009f\u00a0"_s << u"\\x7f\\x80\\x9b\\x9f\u00a0"_s;
}

void TestConsoleOutput::sanitize()
{
    QFETCH(QString, text);
    QFETCH(QString, shown);

    QCOMPARE(ConsoleOutput::sanitize(text), shown);
    QCOMPARE(ConsoleOutput::sanitize(shown), shown); // shown once, safe for good
}

QTEST_GUILESS_MAIN(TestConsoleOutput)
#include "tst_consoleoutput.moc"
