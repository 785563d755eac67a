/*
 * Supplies the fixed Linux value behind TrimboApp's home page link.
 */
#include "app/TrimboApp.h"

using namespace Qt::StringLiterals;

QString TrimboApp::homePageReferrer()
{
    return u"trimbo_linux"_s;
}
