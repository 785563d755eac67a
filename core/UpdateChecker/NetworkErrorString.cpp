/*
 * Looks up the name of a network error in Qt's meta-object data, so no table of codes is kept
 * here.
 */
#include "core/UpdateChecker/NetworkErrorString.h"

#include <QMetaEnum>

using namespace Qt::StringLiterals;

namespace Qt::Network {

QString errorToString(QNetworkReply::NetworkError code)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    return u"QNetworkReply::"_s + (name ? QString::fromLatin1(name) : u"Unknown"_s);
}

} // namespace Qt::Network
