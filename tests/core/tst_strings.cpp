/*
 * Checks the string helpers that work on standard C++ strings: comparing and splitting versions,
 * sizes, searching without regard to case, trimming, escaping and a strict test for UTF-8. Rows
 * hold their input as QByteArray, and the test bodies convert it. No application object is
 * created, so the helpers have to work without one.
 */
#include "core/Strings.h"

#include <QTest>

#include <string>

class TestStrings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void versioncmp_data();
    void versioncmp();
    void splitVersionString();
    void formatSize_data();
    void formatSize();
    void caseInsensitive();
    void trimAndEscape();
    void urlEncode();
    void isUTF8String_data();
    void isUTF8String();
};

void TestStrings::versioncmp_data()
{
    QTest::addColumn<QByteArray>("first");
    QTest::addColumn<QByteArray>("second");
    QTest::addColumn<int>("expected");

    QTest::addRow("equal") << QByteArray("3.0.4") << QByteArray("3.0.4") << 0;
    // Digit runs compare by value: 10 is above 9, though as text "10" would sort before "9".
    QTest::addRow("numeric, not textual") << QByteArray("3.0.10") << QByteArray("3.0.9") << 1;
    QTest::addRow("minor beats patch") << QByteArray("3.1") << QByteArray("3.0.9") << 1;
    // Missing parts do not count as zeros: when all common parts are equal, the first extra part
    // decides. A separator or a number makes the longer version newer, text makes it older, as in
    // 3.0b1.
    QTest::addRow("shorter is older") << QByteArray("3.0") << QByteArray("3.0.0") << -1;
    QTest::addRow("longer is newer") << QByteArray("3.0.1") << QByteArray("3.0") << 1;
    QTest::addRow("text suffix is a pre-release") << QByteArray("3.0b1") << QByteArray("3.0") << -1;
    QTest::addRow("beta older than release") << QByteArray("3.0beta") << QByteArray("3.0") << -1;
    QTest::addRow("separators are all alike") << QByteArray("3.0-1") << QByteArray("3.0.1") << 0;
    QTest::addRow("leading zeros") << QByteArray("03.0") << QByteArray("3.0") << 0;
    // This row and the two after it fix the order of different kinds at the same position: a
    // number beats a separator, and a separator beats text.
    QTest::addRow("digit beats text") << QByteArray("1.0") << QByteArray("1.a") << 1;
    QTest::addRow("digit beats separator") << QByteArray("2.1") << QByteArray("2 b") << 1;
    QTest::addRow("separator beats text") << QByteArray("2.") << QByteArray("2b") << 1;
    QTest::addRow("text bytewise") << QByteArray("1.0b") << QByteArray("1.0a") << 1;
    // The common parts are 1, ., 0 and rc. The first extra part is the number 1, so the longer
    // version is newer in spite of the text after it.
    QTest::addRow("text prefix is smaller") << QByteArray("1.0rc") << QByteArray("1.0rc1x") << -1;
    // Bytes are compared as they are: B is 0x42 and a is 0x61, so the capital letter is smaller.
    QTest::addRow("text is case-sensitive") << QByteArray("1.0B") << QByteArray("1.0a") << -1;
    QTest::addRow("both empty") << QByteArray() << QByteArray() << 0;
    QTest::addRow("empty is older") << QByteArray() << QByteArray("1") << -1;
    QTest::addRow("anything beats empty") << QByteArray("0") << QByteArray() << 1;
    // The two runs differ only in their last digit. Converting them to int would overflow and lose
    // that difference.
    QTest::addRow("digit runs longer than an int")
        << QByteArray("1.99999999999999999999") << QByteArray("1.99999999999999999998") << 1;
    QTest::addRow("long zero run equals zero") << QByteArray("1.0000000000000000000000") << QByteArray("1.0") << 0;
    QTest::addRow("non-ASCII bytes are text") << QByteArray("1.0\xC3\xA9") << QByteArray("1.0") << -1;
}

void TestStrings::versioncmp()
{
    QFETCH(QByteArray, first);
    QFETCH(QByteArray, second);
    QFETCH(int, expected);
    QCOMPARE(Strings::versioncmp(first.toStdString(), second.toStdString()), expected);
    // Swapping the arguments must flip the sign, so each row checks both directions and 0 stays 0.
    QCOMPARE(Strings::versioncmp(second.toStdString(), first.toStdString()), -expected);
}

void TestStrings::splitVersionString()
{
    const auto tokens = Strings::SplitVersionString("3.0.4b2");
    QCOMPARE(tokens, (std::vector<std::string>{"3", ".", "0", ".", "4", "b", "2"}));
    // Digits and text are gathered into runs, but each separator is a token of its own, so two
    // dots give two tokens.
    QCOMPARE(Strings::SplitVersionString("1..2"), (std::vector<std::string>{"1", ".", ".", "2"}));
    QVERIFY(Strings::SplitVersionString("").empty());
    // The kinds are 0 for a digit, 1 for text and 2 for a separator. A byte outside ASCII, such as
    // 0xC3, counts as text.
    QCOMPARE(Strings::TypeOfCharacter("."), 2);
    QCOMPARE(Strings::TypeOfCharacter(" "), 2);
    QCOMPARE(Strings::TypeOfCharacter("7"), 0);
    QCOMPARE(Strings::TypeOfCharacter("x"), 1);
    QCOMPARE(Strings::TypeOfCharacter("\xC3"), 1);
}

void TestStrings::formatSize_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QByteArray>("expected");

    QTest::addRow("zero") << quint64(0) << QByteArray("0 bytes");
    QTest::addRow("1 KiB is still bytes") << quint64(1024) << QByteArray("1024 bytes");
    QTest::addRow("just above 1 KiB") << quint64(1025) << QByteArray("1 KB");
    QTest::addRow("2 KiB") << quint64(2048) << QByteArray("2 KB");
    // Decimals appear here for KB too, unlike in StringHelpers::FormatSize, which turns the same
    // 1536 bytes into 2 KB.
    QTest::addRow("1.5 KiB") << quint64(1536) << QByteArray("1.50 KB");
    QTest::addRow("1 MiB is still KB") << quint64(1048576) << QByteArray("1024 KB");
    // The value is about 1.000001; what rounds to a whole number is shown without ".00".
    QTest::addRow("just above 1 MiB") << quint64(1048577) << QByteArray("1 MB");
    QTest::addRow("1.5 MiB") << quint64(1572864) << QByteArray("1.50 MB");
    QTest::addRow("1 GiB is still MB") << quint64(1073741824) << QByteArray("1024 MB");
    QTest::addRow("just above 1 GiB") << quint64(1073741825) << QByteArray("1 GB");
    // The size is one byte short of 2^64. Divided by 2^30 it rounds up to 2^34, which is
    // 17179869184, and GB remains the unit because there is no larger one.
    QTest::addRow("largest") << quint64(UINT64_MAX) << QByteArray("17179869184 GB");
}

void TestStrings::formatSize()
{
    QFETCH(quint64, size);
    QFETCH(QByteArray, expected);
    QCOMPARE(QByteArray::fromStdString(Strings::formatSize(size)), expected);
}

void TestStrings::caseInsensitive()
{
    QCOMPARE(Strings::findNoCase("Hello World", "WORLD", 0), 6);
    // The search starts at index 1, so the match at 0 is passed over and the one at 3 is found.
    QCOMPARE(Strings::findNoCase("abcABC", "abc", 1), 3);
    QCOMPARE(Strings::findNoCase("abc", "x", 0), -1);
    // An empty needle matches right at the start index. A start beyond the end, such as 4 in a
    // text of 3, finds nothing.
    QCOMPARE(Strings::findNoCase("abc", "", 2), 2);
    QCOMPARE(Strings::findNoCase("abc", "a", 4), -1);
    QCOMPARE(Strings::makeLower("MiXeD 1"), std::string("mixed 1"));
    QVERIFY(Strings::compareNoCase("Trimbo", "tRIMBO"));
    QVERIFY(!Strings::compareNoCase("Trimbo", "Trimbo "));
}

void TestStrings::trimAndEscape()
{
    std::string text = " \t spaced out \n";
    Strings::trim(text);
    QCOMPARE(text, std::string("spaced out"));
    std::wstring wide = L"  wide\t";
    Strings::trim(wide);
    QVERIFY(wide == L"wide");
    // A text of nothing but white space has no character to stop at from either side and must end
    // up empty.
    std::wstring blank = L" \n ";
    Strings::trim(blank);
    QVERIFY(blank.empty());

    std::wstring xml = L"<a href=\"x\">Tom & Jerry's</a>";
    Strings::escapeSpecialXMLChars(xml);
    // The ampersands of the new entities must not be escaped again: < becomes &lt;, not &amp;lt;.
    QVERIFY(xml == L"&lt;a href=&quot;x&quot;&gt;Tom &amp; Jerry&apos;s&lt;/a&gt;");
}

void TestStrings::urlEncode()
{
    // A slash is encoded too, so this suits a single part of an address, not a whole one. A space
    // becomes %20, not a plus sign, and the hex digits are lower case.
    QCOMPARE(Strings::urlEncode("a b/c"), std::string("a%20b%2fc"));
    QCOMPARE(Strings::urlEncode("Az09-._~"), std::string("Az09-._~"));
    QCOMPARE(Strings::urlEncode("\xC3\xA9?&="), std::string("%c3%a9%3f%26%3d"));
}

void TestStrings::isUTF8String_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<bool>("expected");

    QTest::addRow("empty") << QByteArray("") << true;
    // Tab, carriage return and line feed are the control characters accepted here; the rows for
    // escape, delete and C1 control show others that are refused although their encoding is valid.
    QTest::addRow("ASCII with tab and line ends") << QByteArray("a\tb\r\nc") << true;
    QTest::addRow("two to four bytes") << QByteArray("\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80") << true;
    QTest::addRow("largest code point") << QByteArray("\xF4\x8F\xBF\xBF") << true;
    // These bytes would be U+110000, one past the largest code point in the row above.
    QTest::addRow("above U+10FFFF") << QByteArray("\xF4\x90\x80\x80") << false;
    // C0 AF would decode to 0x2F, a slash, which fits into one byte. Longer forms than needed are
    // refused, as they could hide such a character from a bytewise search.
    QTest::addRow("overlong slash") << QByteArray("\xC0\xAF") << false;
    QTest::addRow("overlong three bytes") << QByteArray("\xE0\x80\xAF") << false;
    // ED A0 80 would be U+D800, which UTF-16 reserves for surrogate pairs and UTF-8 may not
    // encode.
    QTest::addRow("surrogate") << QByteArray("\xED\xA0\x80") << false;
    QTest::addRow("lone continuation") << QByteArray("\x80") << false;
    // E2 announces three bytes but only two are there. The check must notice the terminating zero
    // and not read past it.
    QTest::addRow("cut short") << QByteArray("ab\xE2\x82") << false;
    QTest::addRow("escape character") << QByteArray("a\x1B[31m") << false;
    QTest::addRow("delete") << QByteArray("a\x7F") << false;
    QTest::addRow("C1 control") << QByteArray("a\xC2\x9B") << false;
}

void TestStrings::isUTF8String()
{
    QFETCH(QByteArray, text);
    QFETCH(bool, expected);
    // The text is passed as a zero-terminated pointer without a length, so a row cannot test an
    // embedded zero byte.
    QCOMPARE(Strings::isUTF8String(text.constData()), expected);
}

QTEST_APPLESS_MAIN(TestStrings)

#include "tst_strings.moc"
