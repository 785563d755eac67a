#pragma once

#include <QNetworkReply>
#include <QString>

namespace Qt::Network {

/// What went wrong, as a sentence a user can act on, such as "Could not reach
/// the update server (host not found). Check the connection and try again."
QString errorToSentence(QNetworkReply::NetworkError code, int httpStatus);

} // namespace Qt::Network
