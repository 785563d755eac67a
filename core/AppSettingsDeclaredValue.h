#pragma once

#include <QString>
#include <QStringList>

/// A settings key used in several places: a QString that also records its
/// name, so AppSettings::doSanityCheck() can report keys never registered.
/// Define each one once, as an inline constant of a shared header.
class AppSettingsDeclaredValue : public QString
{
public:
    explicit AppSettingsDeclaredValue(const char* key);

    /// Every declared key in declaration order; null until the first one.
    /// Constant-initialised, so it is valid while global constants are built.
    static QStringList* sanityList;
};
