#include "core/AppSettingsDeclaredValue.h"

// Zero-initialised before any dynamic initialisation, so declared values in
// other translation units may append to it in any order.
QStringList* AppSettingsDeclaredValue::sanityList = nullptr;

AppSettingsDeclaredValue::AppSettingsDeclaredValue(const char* key)
    : QString(QString::fromUtf8(key))
{
    if (!sanityList)
        sanityList = new QStringList;
    sanityList->append(*this);
}
