#pragma once

#include <QNetworkReply>
#include <QString>

namespace Qt::Network {

/// "QNetworkReply::" and the enumerator's name, "QNetworkReply::Unknown" for other values.
QString errorToString(QNetworkReply::NetworkError code);

} // namespace Qt::Network
