#include "core/AppLocale.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>

using namespace Qt::StringLiterals;

// An installation keeps its data in <prefix>/share/trimbo, where <prefix> is
// the folder above the executable's (/usr for /usr/bin/trimbo).
QString AppLocale::languagesFolder()
{
    QDir prefix(QCoreApplication::applicationDirPath());
    prefix.cdUp();
    return prefix.absoluteFilePath(u"share/trimbo/languages"_s);
}

// The variables gettext reads for the language of messages, first set wins;
// "C" and "POSIX" mean no language, which Trimbo writes as English.
QLocale AppLocale::systemLanguage()
{
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
        const QString value = qEnvironmentVariable(variable);
        if (value.isEmpty())
            continue;
        const QString name = value.section(u'.', 0, 0).section(u'@', 0, 0);
        if (name == u"C"_s || name == u"POSIX"_s)
            break;
        return QLocale(name);
    }
    return QLocale(QLocale::English);
}
