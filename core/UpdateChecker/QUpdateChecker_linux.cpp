/*
 * Supplies the feedPlatformName() definition for Linux.
 */
#include "core/UpdateChecker/QUpdateChecker.h"

using namespace Qt::StringLiterals;

QString QUpdateChecker::feedPlatformName()
{
    return u"linux"_s;
}
