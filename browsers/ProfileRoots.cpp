/*
 * Joins a root and a relative path; an empty root gives nothing rather than a path under "/".
 */
#include "browsers/ProfileRoots.h"

using namespace Qt::StringLiterals;

QString ProfileRoots::resolve(const QString& root, const QString& relative)
{
    if (root.isEmpty() || relative.isEmpty())
        return {};
    auto joined = root.endsWith(u'/') ? root + relative : root + u'/' + relative;
    while (joined.endsWith(u'/'))
        joined.chop(1);
    return joined;
}
