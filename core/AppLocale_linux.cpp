#include "core/AppLocale.h"

#include <QCoreApplication>
#include <QDir>

using namespace Qt::StringLiterals;

// An installation keeps its data in <prefix>/share/trimbo, where <prefix> is
// the folder above the executable's (/usr for /usr/bin/trimbo).
QString AppLocale::languagesFolder()
{
    QDir prefix(QCoreApplication::applicationDirPath());
    prefix.cdUp();
    return prefix.absoluteFilePath(u"share/trimbo/languages"_s);
}
