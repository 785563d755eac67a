// The bash completion script, run by bash with the bash-completion package's
// helpers on a fixture home, the words given as readline splits them.

#include "SqliteFixture.h"
#include "TestHome.h"
#include "TrimboProcess.h"

#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

const QString bashCompletion = u"/usr/share/bash-completion/bash_completion"_s;

// Sets COMP_WORDS to "trimbo" and the words, completes the last one and
// prints each reply on a line of its own.
const QString harness = uR"sh(source "$1"; source "$2"; shift 2
COMP_WORDS=(trimbo "$@"); COMP_CWORD=$(( ${#COMP_WORDS[@]} - 1 ))
COMP_LINE="trimbo $(IFS=; printf '%s' "${*}")"; COMP_POINT=${#COMP_LINE}
_trimbo trimbo "${COMP_WORDS[COMP_CWORD]}" "${COMP_WORDS[COMP_CWORD-1]}" 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}")sh"_s;

} // namespace

// Checks the completion script's replies against a home with Chromium and Pale Moon profiles. The
// home is made once for all rows, as the test function writes nothing to it. Each row starts its
// own bash, so no shell state passes from one to the next.
class TestBashCompletion : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void completes_data();
    void completes();

private:
    void addProfile(const QString& folder, const QString& marker, const QString& database);

    std::unique_ptr<TestHome> home;
};

void TestBashCompletion::initTestCase()
{
    // Skipping here, in initTestCase(), leaves out every row and not just this function.
    if (!QFileInfo::exists(bashCompletion))
        QSKIP("the bash-completion package is not installed");
    home = std::make_unique<TestHome>();
    QVERIFY2(home->isValid(), qPrintable(home->errorString()));
    addProfile(u".config/chromium/Default"_s, u"Preferences"_s, u"History"_s);
    addProfile(u".config/chromium/Profile 1"_s, u"Preferences"_s, u"History"_s);
    // The rows expect the Name, "my default", to be offered rather than the folder x.default. For
    // Chromium, whose Preferences hold no name, they expect the folder names.
    QVERIFY(home->writeFile(u".moonchild productions/pale moon/profiles.ini"_s,
                            "[Profile0]\nName=my default\nIsRelative=1\nPath=x.default\n"));
    addProfile(u".moonchild productions/pale moon/x.default"_s, u"prefs.js"_s, u"places.sqlite"_s);
}

void TestBashCompletion::addProfile(const QString& folder, const QString& marker, const QString& database)
{
    QVERIFY(home->writeFile(folder + u'/' + marker, "{}"));
    QVERIFY(SqliteFixture::exec(home->path() + u'/' + folder + u'/' + database, u"CREATE TABLE t(x)"_s));
}

// The colon is a word of its own, and an empty last word means that nothing is typed after it yet,
// so a reply there holds only the part after the colon. Replies are compared as lists, which makes
// the order of programs, profiles and switches part of the test.
void TestBashCompletion::completes_data()
{
    QTest::addColumn<QStringList>("words");
    QTest::addColumn<QStringList>("replies");

    QTest::addRow("programs") << QStringList{u"/"_s}
                              << QStringList{u"/Pale\\ Moon:"_s, u"/Chromium:"_s};
    QTest::addRow("a program's start, any case") << QStringList{u"/chr"_s} << QStringList{u"/Chromium:"_s};
    QTest::addRow("the dash form") << QStringList{u"-Pa"_s} << QStringList{u"-Pale\\ Moon:"_s};
    QTest::addRow("profiles, blanks quoted")
        << QStringList{u"/Chromium"_s, u":"_s, QString()}
        << QStringList{u"all"_s, u"Default"_s, u"Profile\\ 1"_s};
    QTest::addRow("a profile's start") << QStringList{u"/chromium"_s, u":"_s, u"pro"_s}
                                       << QStringList{u"Profile\\ 1"_s};
    QTest::addRow("a program name with a blank")
        << QStringList{u"/Pale\\ Moon"_s, u":"_s, QString()} << QStringList{u"all"_s, u"my\\ default"_s};
    QTest::addRow("an unknown program") << QStringList{u"/Nosuch"_s, u":"_s, QString()} << QStringList{};
    QTest::addRow("no prefix") << QStringList{u"Chr"_s} << QStringList{};
    QTest::addRow("switches") << QStringList{u"--"_s}
                              << QStringList{u"--help"_s, u"--list"_s, u"--jobs="_s, u"--min-gain="_s,
                                             u"--skip-running"_s, u"--scheduled"_s, u"--json"_s};
    QTest::addRow("a switch's start") << QStringList{u"--j"_s} << QStringList{u"--jobs="_s, u"--json"_s};
    QTest::addRow("one switch left") << QStringList{u"--job"_s} << QStringList{u"--jobs="_s};
}

void TestBashCompletion::completes()
{
    QFETCH(QStringList, words);
    QFETCH(QStringList, replies);

    QProcess bash;
    auto environment = TrimboProcess::consoleEnvironment();
    // The built program's folder comes first, so a trimbo called by name is looked for there
    // before any installed one.
    environment.insert(u"PATH"_s, QFileInfo(TrimboProcess::binary()).path() + u':' + environment.value(u"PATH"_s));
    bash.setProcessEnvironment(environment);
    // The argument after the script becomes $0, then $1 and $2 are the two files to source, and
    // the rest are the words. For example, /Chromium, a colon and an empty word make COMP_WORDS
    // four long and COMP_CWORD 3.
    bash.start(u"bash"_s, QStringList{u"-c"_s, harness, u"bash"_s, bashCompletion,
                                      qEnvironmentVariable("TRIMBO_COMPLETION")} + words);
    QVERIFY(bash.waitForFinished(60000));

    const QString out = QString::fromUtf8(bash.readAllStandardOutput());
    // With no replies, printf still prints one empty line; skipping empty parts turns that into
    // the empty list.
    QCOMPARE(out.split(u'\n', Qt::SkipEmptyParts), replies);
}

QTEST_GUILESS_MAIN(TestBashCompletion)
#include "tst_bashcompletion.moc"
