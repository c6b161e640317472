/*
 * Performs HTTP requests on a server's behalf and answers each through the sink given at
 * construction. process checks the method and URL scheme, builds one HttpExchange per request, and
 * ties its finished signal to answer. answer builds the reply from replyHead plus a status and a
 * response, hands it to the sink, and disposes of the exchange. Requests do not share state, so
 * any number may run at once. A method outside the four accepted gets no answer at all; a refused
 * scheme is answered at once without going to the network.
 */
#include "app/httprelay.h"

#include "common/httpexchange.h"
#include "common/limits.h"
#include "common/logging.h"

#include <QJsonDocument>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QUrl>

HttpRelay::HttpRelay(ReplySink sink, int deadlineMs, QObject* parent)
    : QObject(parent)
    , m_sink(std::move(sink))
    , m_deadlineMs(deadlineMs)
{ }

// Every answer, failed or not, starts with these three fields so the server can match it to its
// request; an empty request id is replaced by a fixed placeholder.
QJsonObject HttpRelay::replyHead(
    const QString& method, const QString& url, const QString& requestId)
{
    return QJsonObject { { QStringLiteral("method"), method }, { QStringLiteral("url"), url },
        { QStringLiteral("requestId"),
            requestId.isEmpty() ? QStringLiteral("UnknownRequestId") : requestId } };
}

void HttpRelay::process(const QString& method, const QString& url, const QJsonObject& data,
    const QString& requestId, ReplyRoute srv)
{
    qCDebug(lcApp).noquote() << "Processing server command. Method:" << method << "URL:" << url
                             << "RequestId:" << requestId;
    // The comparison is exact and case-sensitive, so "get" is dropped here: the method returns
    // before any sink call and the server hears nothing back.
    if (method != QLatin1String("POST") && method != QLatin1String("PUT")
        && method != QLatin1String("GET") && method != QLatin1String("DELETE")) {
        qCDebug(lcApp).noquote() << "Unsupported HTTP method:" << method;
        return;
    }

    const QUrl target(url, QUrl::TolerantMode);
    const QString scheme = target.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        qCWarning(lcApp).noquote()
            << "Relayed request refused: scheme" << target.scheme() << "of" << url;
        QJsonObject reply = replyHead(method, url, requestId);
        reply.insert(QStringLiteral("status"), QStringLiteral("Failed"));
        reply.insert(QStringLiteral("response"),
            QJsonObject { { QStringLiteral("code"), int(QNetworkReply::ProtocolUnknownError) },
                { QStringLiteral("message"),
                    QStringLiteral("Refused URL scheme \"%1\": only http and https are relayed")
                        .arg(target.scheme()) } });
        m_sink(reply, srv);
        return;
    }

    HttpExchange::Request request;
    request.method = method.toLatin1();
    request.url = target;
    request.maxRedirects = Limits::MaxRedirects;
    // Only POST and PUT carry a body, the data object as compact JSON; GET and DELETE send none
    // even when data is given.
    if (method == QLatin1String("POST") || method == QLatin1String("PUT"))
        request.body = QJsonDocument(data).toJson(QJsonDocument::Compact);
    // The exchange is a child of the relay, so it is destroyed with it if still running; the reply
    // size cap and the constructor's deadline bound each request.
    auto* exchange = new HttpExchange(std::move(request),
        HttpExchange::Bounds {
            Limits::RelayReplyMaxBytes, m_deadlineMs, 0, Limits::HeadersDeadlineMs },
        lcApp, QStringLiteral("Relayed request %1").arg(requestId), this);
    connect(
        exchange, &HttpExchange::finished, this, [this, exchange, method, url, requestId, srv]() {
            answer(exchange, method, url, requestId, srv);
        });
    exchange->start();
}

void HttpRelay::answer(HttpExchange* exchange, const QString& method, const QString& url,
    const QString& requestId, ReplyRoute srv)
{
    QJsonObject result = replyHead(method, url, requestId);
    if (exchange->error() != QNetworkReply::NoError) {
        // A bound that was hit: too large is a fault of the content, the rest is waiting that
        // ran out. Other failures carry the network error as it is.
        QNetworkReply::NetworkError code = exchange->error();
        // A breached size bound becomes UnknownContentError and every other breach TimeoutError;
        // without a breach the exchange's own error code is passed on.
        if (exchange->breached())
            code = exchange->breach() == HttpExchange::Breach::TooLarge
                    || exchange->breach() == HttpExchange::Breach::HeadersTooLarge
                ? QNetworkReply::UnknownContentError
                : QNetworkReply::TimeoutError;
        result.insert(QStringLiteral("response"),
            QJsonObject { { QStringLiteral("code"), int(code) },
                { QStringLiteral("message"), exchange->errorString() } });
        result.insert(QStringLiteral("status"), QStringLiteral("Failed"));
    } else {
        const QByteArray body = exchange->takeBody();
        qCDebug(lcApp).noquote() << "Received response from" << url << ":"
                                 << QString::fromUtf8(body);
        // Only a body that parses as a JSON object is embedded as an object; an array, plain text
        // or an empty body goes as a string, so "[1,2]" arrives as the text "[1,2]".
        const QJsonDocument document = QJsonDocument::fromJson(body);
        if (document.isObject())
            result.insert(QStringLiteral("response"), document.object());
        else
            result.insert(QStringLiteral("response"), QString::fromUtf8(body));
        result.insert(QStringLiteral("status"), QStringLiteral("Success"));
    }
    m_sink(result, srv);
    // deleteLater rather than delete, because this runs from the exchange's own finished signal.
    exchange->deleteLater();
}

void HttpRelay::logFinishedReply(QObject* sender)
{
    qCDebug(lcApp) << "====== Leaf Server Response ======";
    // Any sender that is not a QNetworkReply is only logged; a real reply is read to its end and
    // scheduled for deletion, so the caller must not use it afterwards.
    auto* reply = qobject_cast<QNetworkReply*>(sender);
    if (!reply) {
        qCDebug(lcApp) << "onCanopyReplyFinished Invalid Reply object";
        return;
    }
    const QByteArray body = reply->readAll();
    if (reply->error() != QNetworkReply::NoError) {
        qCWarning(lcApp).noquote() << "Network Error:" << reply->errorString();
        qCWarning(lcApp) << "HTTP Status Code:"
                         << reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        qCWarning(lcApp).noquote() << "Response Content:" << QString::fromUtf8(body);
    } else {
        qCDebug(lcApp).noquote() << "Response Data (UTF-8):" << QString::fromUtf8(body);
        qCDebug(lcApp).noquote() << "Response Data (hex):" << QString::fromLatin1(body.toHex());
    }
    reply->deleteLater();
    qCDebug(lcApp) << "==================================";
}
