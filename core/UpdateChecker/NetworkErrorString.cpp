/*
 * Turns a network error code and an HTTP status into one sentence for the user. Codes with a
 * message of their own are answered first, then the proxy errors as a range, then HTTP statuses
 * from 400 up, and a general sentence covers the rest.
 */
#include "core/UpdateChecker/NetworkErrorString.h"

using namespace Qt::StringLiterals;

namespace Qt::Network {

namespace {

// The reason lands in parentheses in the middle of the sentence, so it is a short phrase without a
// capital or full stop.
QString unreachable(const QString& why)
{
    return u"Could not reach the update server (%1). Check the connection and try again."_s.arg(why);
}

} // namespace

QString errorToSentence(QNetworkReply::NetworkError code, int httpStatus)
{
    using E = QNetworkReply::NetworkError;
    switch (code) {
    case E::NoError:
        return {};
    case E::HostNotFoundError:
        return unreachable(u"host not found"_s);
    case E::ConnectionRefusedError:
        return unreachable(u"connection refused"_s);
    case E::RemoteHostClosedError:
        return unreachable(u"the connection was closed"_s);
    case E::TimeoutError:
        return unreachable(u"no answer in time"_s);
    case E::OperationCanceledError:
        return u"The download was cancelled."_s;
    case E::SslHandshakeFailedError:
        return u"Could not set up a secure connection to the update server. Its certificate is not trusted, "
               u"or something between here and the server interferes."_s;
    case E::TemporaryNetworkFailureError:
    case E::NetworkSessionFailedError:
    case E::UnknownNetworkError:
        return unreachable(u"no network"_s);
    case E::InsecureRedirectError:
        return u"The update server redirected to an address that is not https, so nothing was downloaded."_s;
    case E::TooManyRedirectsError:
        return u"The update server redirected too many times, so nothing was downloaded."_s;
    case E::ProtocolUnknownError:
        return u"The update address is not an https address, so nothing was downloaded."_s;
    // With status 0 or 200 the server reported no error, so this code stands for a download
    // stopped for its size. With another status, such as 418, it goes on to the HTTP sentence
    // below.
    case E::UnknownContentError:
        if (httpStatus == 0 || httpStatus == 200)
            return u"The download is larger than the update information says, so it was stopped."_s;
        break;
    default:
        break;
    }
    // Tested before the status, so a proxy that demands a login with HTTP 407 is reported as a
    // proxy failure, not as an answer of the update server.
    if (code >= E::ProxyConnectionRefusedError && code <= E::UnknownProxyError)
        return unreachable(u"the proxy failed"_s);
    // Codes without a case arrive here, so a missing file reads "HTTP 404".
    if (httpStatus >= 400)
        return u"The update server answered with an error (HTTP %1). Try again later."_s.arg(httpStatus);
    return u"The download from the update server failed. Try again later."_s;
}

} // namespace Qt::Network
