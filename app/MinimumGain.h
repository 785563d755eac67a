#pragma once

#include <QString>

#include <optional>

class AppSettings;
class DatabaseEstimate;

/// Which databases are worth a VACUUM: by default those with a real win or
/// leaves out of order; or, as the user sets it, those whose estimated win
/// reaches a size or a share of the file. A file without an estimate is
/// always compacted.
class MinimumGain
{
public:
    /// The default rule.
    MinimumGain() = default;

    /// "0", "500kB", "1.5MB", "2GB", "4096" (bytes) or "5%"; nothing for any
    /// other text. An empty text is the default rule.
    static std::optional<MinimumGain> parse(const QString& text);

    /// The rule the user chose in the preferences; the default rule when none
    /// was chosen or the stored text is not one parse() reads.
    static MinimumGain fromSettings(const AppSettings& settings);

    /// Whether a VACUUM of the file would win too little to be worth its writes.
    bool checkIsAlreadyCompact(const DatabaseEstimate& estimate) const;

    bool isDefault() const { return kind == Default; }
    /// The text parse() reads back; empty for the default rule.
    const QString& toString() const { return text; }

    // The default rule: less than both of these to win...
    static constexpr double defaultShare = 0.02;
    static constexpr qint64 defaultBytes = 1024 * 1024;
    // ...and fewer leaves than this out of key order.
    static constexpr double defaultOutOfOrderShare = 0.10;

private:
    enum Kind { Default, Bytes, Share };

    Kind kind = Default;
    qint64 bytes = 0;
    double share = 0;
    QString text;
};
