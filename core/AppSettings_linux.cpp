#include "core/AppSettings.h"

#include <QDir>

using namespace Qt::StringLiterals;

QString AppSettings::getNativeFileName(const QString& application, const QString& organization)
{
    // The XDG base directory rules: a relative value is invalid and ignored,
    // or the settings would follow the working folder.
    const QString value = qEnvironmentVariable("XDG_CONFIG_HOME");
    const QString configHome = value.startsWith(u'/') ? value : QDir::homePath() + u"/.config"_s;
    return configHome + u'/' + organization + u'/' + application + u".conf"_s;
}
