/*
 * Checks the About dialog's name line, its licence statement with the links, and that the text has
 * room. The first two tests read the texts from static functions without building a dialog; the
 * last one shows a dialog, as it needs the real layout.
 */
#include "ui/AboutDialog.h"

#include "app/TrimboApp.h"

#include <QLabel>
#include <QRegularExpression>
#include <QTest>

using namespace Qt::StringLiterals;

class tst_AboutDialog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void nameCarriesTheBuildNumber();
    void statesTheLicencesWithLinks();
    void textFitsTheFixedSize();
};

// The version is written out here, so this line has to change along with the program's version.
void tst_AboutDialog::nameCarriesTheBuildNumber()
{
    // The tests are built without a build number: 0 stands in.
    QCOMPARE(AboutDialog::getNameText(), TrimboApp::applicationDisplayName() + u" 3.0.4.0"_s);
}

void tst_AboutDialog::statesTheLicencesWithLinks()
{
    const QString text = AboutDialog::getDescriptionText();
    QVERIFY(text.contains(u"free software under the <a href=\"https://www.gnu.org/licenses/gpl-3.0.html\">"
                          "GNU General Public License</a>, version 3 or later"_s));
    // The Qt that runs, not the one Trimbo was built with.
    QVERIFY(text.contains(u"It uses Qt %1, which is licensed under the "
                          "<a href=\"https://www.gnu.org/licenses/lgpl-3.0.html\">"
                          "GNU Lesser General Public License</a>, version 3."_s.arg(QString::fromLatin1(qVersion()))));

    // Gathers the links in the order they appear and compares the whole list, so an additional,
    // missing or swapped link fails as well.
    QStringList links;
    for (const auto& match : QRegularExpression(u"href=\"([^\"]*)\""_s).globalMatch(text))
        links << match.captured(1);
    // The captures are raw HTML, where an ampersand in an address reads as an entity; hence the
    // escaped home page address.
    QCOMPARE(links, (QStringList{u"https://www.gnu.org/licenses/gpl-3.0.html"_s,
                                 u"https://www.gnu.org/licenses/lgpl-3.0.html"_s,
                                 TrimboApp::homePageUrl().toHtmlEscaped()}));
}

// The dialog cannot be resized, so its text must fit in it at the default font.
void tst_AboutDialog::textFitsTheFixedSize()
{
    AboutDialog dialog;
    // The label gets its final width from the layout of the shown dialog, so measuring earlier
    // would give a meaningless result.
    dialog.show();
    QVERIFY(QTest::qWaitForWindowExposed(&dialog));
    auto* const label = dialog.findChild<QLabel*>(u"textLabel"_s);
    QVERIFY(label != nullptr);
    // Asks how tall the text becomes when wrapped at the label's present width; a need of 200
    // pixels in a label of 180 fails.
    QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
             qPrintable(u"needs %1 px, has %2"_s.arg(label->heightForWidth(label->width())).arg(label->height())));
}

QTEST_MAIN(tst_AboutDialog)
#include "tst_aboutdialog.moc"
