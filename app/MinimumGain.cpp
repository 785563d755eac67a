/*
 * Turns a threshold typed as text into a rule and applies it to a file's estimate. Empty text
 * keeps the default kind, a percent sign gives a share, and other accepted text gives bytes. The
 * check then reads only the field that belongs to the kind.
 */
#include "app/MinimumGain.h"

#include "app/DatabaseEstimate.h"
#include "app/TrimboPreferences.h"
#include "core/AppSettings.h"

#include <QRegularExpression>

#include <cmath>

using namespace Qt::StringLiterals;

std::optional<MinimumGain> MinimumGain::parse(const QString& text)
{
    MinimumGain gain;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty())
        return gain;
    // Sizes in powers of 1024, as Trimbo shows them ("1.5 MB"); a space before the unit is fine.
    static const QRegularExpression pattern(u"^(\\d+(?:\\.\\d+)?)\\s*(%|B|kB|KB|KiB|MB|MiB|GB|GiB)?$"_s,
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(trimmed);
    if (!match.hasMatch())
        return std::nullopt;
    const double number = match.captured(1).toDouble();
    const QString unit = match.captured(2).toLower();
    gain.text = trimmed;
    if (unit == u"%"_s) {
        if (number > 100)
            return std::nullopt;
        gain.kind = Share;
        gain.share = number / 100;
        return gain;
    }
    // The first letter decides, so kB, KB and KiB all mean 1024; B or no unit counts single bytes.
    const double scale = unit.startsWith(u'k') ? 1024.0
        : unit.startsWith(u'm')                 ? 1024.0 * 1024
        : unit.startsWith(u'g')                 ? 1024.0 * 1024 * 1024
                                                : 1.0;
    // Rounded up, so "0.5" becomes 1 byte rather than 0, and "1.5kB" gives 1536.
    const double value = std::ceil(number * scale);
    // Beyond a petabyte is a typing error, not a threshold.
    if (value > 1e15)
        return std::nullopt;
    gain.kind = Bytes;
    gain.bytes = qint64(value);
    return gain;
}

MinimumGain MinimumGain::fromSettings(const AppSettings& settings)
{
    return parse(settings.getString(PREF_MINIMUM_GAIN)).value_or(MinimumGain());
}

bool MinimumGain::checkIsAlreadyCompact(const DatabaseEstimate& estimate) const
{
    if (!estimate.isValid())
        return false;
    const qint64 win = estimate.getWin();
    switch (kind) {
    case Bytes:
        // Strictly less: a win equal to the threshold still gets its VACUUM.
        return win < bytes;
    case Share:
        return double(win) < share * double(estimate.getFileSize());
    case Default:
        break;
    }
    // Pages out of key order make whole-table reads slow even where nothing is won.
    const bool littleToWin = double(win) < defaultShare * double(estimate.getFileSize()) && win < defaultBytes;
    // With little to win, 15 % of leaves out of order still calls for a VACUUM, unless the file
    // has preallocated space; then order no longer counts.
    return littleToWin
        && (estimate.getOutOfOrderShare() < defaultOutOfOrderShare || estimate.getPreallocated() > 0);
}
