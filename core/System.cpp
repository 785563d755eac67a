/*
 * Reads up to three dotted numbers from the start of a release text.
 */
#include "core/System.h"

#include <QRegularExpression>

using namespace Qt::StringLiterals;

namespace System {

void parseVersionNumbers(const QString& release, int& majorNumber, int& minorNumber,
                         int& patchNumber)
{
    static const QRegularExpression leadingNumbers(u"^(\\d+)(?:\\.(\\d+))?(?:\\.(\\d+))?"_s);
    const auto match = leadingNumbers.match(release);
    // Groups that matched nothing capture an empty text, which toInt turns into 0.
    majorNumber = match.captured(1).toInt();
    minorNumber = match.captured(2).toInt();
    patchNumber = match.captured(3).toInt();
}

} // namespace System
