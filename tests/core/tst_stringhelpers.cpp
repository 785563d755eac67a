/*
 * Checks the texts shown to the user: sizes with units, zero-padded numbers, and a small subset of
 * Markdown turned into HTML. The size rows concentrate on the borders between units. The Markdown
 * rows cover what becomes markup, what stays text, and how characters special to HTML are escaped,
 * so that input cannot bring in tags or attributes of its own.
 */
#include "core/AppLocale.h"
#include "core/StringHelpers.h"

#include <QCoreApplication>
#include <QTest>

using namespace Qt::StringLiterals;

class TestStringHelpers : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void formatSize_data();
    void formatSize();
    void numberWithFill();
    void processMarkdownToHtml_data();
    void processMarkdownToHtml();
};

void TestStringHelpers::formatSize_data()
{
    QTest::addColumn<quint64>("size");
    QTest::addColumn<QString>("expected");

    QTest::addRow("zero") << quint64(0) << u"0 B"_s;
    QTest::addRow("bytes") << quint64(1000) << u"1000 B"_s;
    QTest::addRow("1 KiB is still bytes") << quint64(1024) << u"1024 B"_s;
    // The unit changes only above 1024, not at it. 1025 / 1024 is about 1.001 and is rounded to a
    // whole number, as KB have no decimals; for the same reason 1.5 becomes 2 in the next row.
    QTest::addRow("just above 1 KiB") << quint64(1025) << u"1 KB"_s;
    QTest::addRow("KB have no decimals") << quint64(1536) << u"2 KB"_s;
    QTest::addRow("1 MiB is still KB") << quint64(1048576) << u"1024 KB"_s;
    QTest::addRow("just above 1 MiB") << quint64(1048577) << u"1.0 MB"_s;
    QTest::addRow("5 MiB") << quint64(5242880) << u"5.0 MB"_s;
    QTest::addRow("1 GiB is still MB") << quint64(1073741824) << u"1024.0 MB"_s;
    // The exact value is slightly above 1, yet it shows no decimals, whereas 2.5 below gets two.
    // MB, in contrast, keep one decimal even for whole numbers.
    QTest::addRow("just above 1 GiB") << quint64(1073741825) << u"1 GB"_s;
    QTest::addRow("2 GiB") << quint64(2147483648) << u"2 GB"_s;
    QTest::addRow("2.5 GiB") << quint64(2684354560) << u"2.50 GB"_s;
}

void TestStringHelpers::formatSize()
{
    QFETCH(quint64, size);
    QFETCH(QString, expected);
    // The English file's unit names; the first call of the process fixes them.
    AppLocale locale(u":/English.xml"_s);
    locale.LoadLanguage(u"English.xml"_s);
    QCOMPARE(StringHelpers::FormatSize(size, &locale), expected);
    // A null locale must give the same text. The call with a locale comes first, because it fixes
    // the unit names.
    QCOMPARE(StringHelpers::FormatSize(size, nullptr), expected);
}

void TestStringHelpers::numberWithFill()
{
    QCOMPARE(StringHelpers::numberWithFill(7, 3), u"007"_s);
    // The second argument is a minimum width: longer numbers are not cut, and a width of 0 still
    // prints the digit.
    QCOMPARE(StringHelpers::numberWithFill(1234, 3), u"1234"_s);
    QCOMPARE(StringHelpers::numberWithFill(0, 0), u"0"_s);
}

void TestStringHelpers::processMarkdownToHtml_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::addRow("plain") << u"Faster start"_s << u"Faster start"_s;
    QTest::addRow("line feed") << u"one\ntwo"_s << u"one<br>two"_s;
    QTest::addRow("literal token") << u"a%newline%b"_s << u"a<br>b"_s;
    QTest::addRow("bold then link") << u"**New** [notes](notes.html)"_s
                                    << u"<b>New</b> <a href=\"notes.html\">notes</a>"_s;
    QTest::addRow("web link") << u"see [the site](https://example.org/a?b=1&c=2)"_s
                              << u"see <a href=\"https://example.org/a?b=1&amp;c=2\">the site</a>"_s;
    QTest::addRow("bold over two lines") << u"**one\ntwo**"_s << u"<b>one<br>two</b>"_s;
    QTest::addRow("two bold runs are not greedy") << u"**a** and **b**"_s << u"<b>a</b> and <b>b</b>"_s;
    QTest::addRow("unclosed bold stays") << u"**a"_s << u"**a"_s;
    QTest::addRow("bold needs a character") << u"****"_s << u"****"_s;
    // The first two stars open the bold run, so the third is already its text.
    QTest::addRow("third star is bold text") << u"***a**"_s << u"<b>*a</b>"_s;
    // The label begins at the first bracket and ends at the first "](", which makes it "a [b". A
    // greedy match would run on to the address e and swallow the first link.
    QTest::addRow("shortest link label") << u"[a [b](c) [d](e)"_s
                                         << u"<a href=\"c\">a [b</a> <a href=\"e\">d</a>"_s;
    QTest::addRow("link needs a label") << u"[](a)"_s << u"[](a)"_s;
    QTest::addRow("link needs an address") << u"[x]() rest"_s << u"[x]() rest"_s;
    QTest::addRow("link over a line feed") << u"[two\nlines](a.html)"_s << u"<a href=\"a.html\">two<br>lines</a>"_s;
    QTest::addRow("tags are shown, not rendered")
        << u"<img src=x onerror=alert(1)><script>x</script>"_s
        << u"&lt;img src=x onerror=alert(1)&gt;&lt;script&gt;x&lt;/script&gt;"_s;
    // Entities in the input are not recognised: the ampersand of &amp; is escaped once more, so
    // the reader sees exactly what was written.
    QTest::addRow("entities stay text") << u"Tom & Jerry &amp; co"_s << u"Tom &amp; Jerry &amp;amp; co"_s;
    // The address runs to the closing parenthesis, quotes included. As &quot; they stay inside the
    // attribute's value, and onclick does not become an attribute.
    QTest::addRow("a quote cannot leave the href")
        << u"[x](a.html\" onclick=\"evil)"_s << u"<a href=\"a.html&quot; onclick=&quot;evil\">x</a>"_s;
    QTest::addRow("label markup is escaped")
        << u"[<b>x</b>](a.html)"_s << u"<a href=\"a.html\">&lt;b&gt;x&lt;/b&gt;</a>"_s;
    QTest::addRow("script link stays text")
        << u"[x](javascript:alert(1))"_s << u"[x](javascript:alert(1))"_s;
    // The scheme is in capitals, so the check of addresses must not depend on case. A refused link
    // keeps its whole source text.
    QTest::addRow("file link stays text") << u"[x](FILE:///etc/passwd)"_s << u"[x](FILE:///etc/passwd)"_s;
}

void TestStringHelpers::processMarkdownToHtml()
{
    QFETCH(QString, text);
    QFETCH(QString, expected);
    // The text is rewritten in place; QFETCH made a local copy, so the data row is not touched.
    StringHelpers::processMarkdownToHtml(text);
    QCOMPARE(text, expected);
}

QTEST_GUILESS_MAIN(TestStringHelpers)

#include "tst_stringhelpers.moc"
