/*
 * Keeps at most one HttpExchange in flight and turns its end into signals for the driver. send()
 * replaces any leftover exchange, builds the request and starts it. onExchangeFinished() clears
 * the pointer, records the error and emits errorOccurred (only on failure), finished and
 * replyReady, in that order. waitForReply() runs short local event loops until the exchange
 * pointer is null, the interrupt flag is set or the time runs out.
 */
#include "drivers/httprequester.h"

#include "common/httpexchange.h"
#include "common/limits.h"
#include "common/logging.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QTimer>

#include <utility>

HttpRequester::HttpRequester(QObject* parent)
    : QObject(parent)
{ }

HttpRequester::~HttpRequester()
{
    discardPending();
}

void HttpRequester::discardPending()
{
    if (!exchange)
        return;
    HttpExchange* old = std::exchange(exchange, nullptr);
    // Cut off before abort(), so a finished signal raised by the abort is never reported as a
    // reply.
    disconnect(old, nullptr, this, nullptr);
    old->abort();
    old->deleteLater();
}

void HttpRequester::send(Method method, const QUrl& url, const QString& tag,
    const QJsonObject& body, const Headers& headers)
{
    if (exchange) {
        // Only a reply left by an interrupted wait is still here when the next request goes out.
        qCWarning(lcDevices).noquote() << "MXDeviceInterface: Overwriting http reply:" << pendingTag
                                       << exchange->url().toString();
        discardPending();
    }

    HttpExchange::Request request;
    request.url = url;
    request.headers = headers;
    switch (method) {
    case Method::Get:
        request.method = "GET";
        break;
    case Method::Put:
        request.method = "PUT";
        break;
    case Method::Post:
        request.method = "POST";
        break;
    }
    // GET carries no body; PUT and POST always send the object compact, an empty one as {}.
    if (method != Method::Get) {
        request.headers.append(
            qMakePair(QByteArray("Content-Type"), QByteArray("application/json")));
        request.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
    // A controller (or anything that answers like one) cannot make the agent hold more than
    // this, nor for longer.
    exchange = new HttpExchange(std::move(request),
        HttpExchange::Bounds { Limits::DriverReplyMaxBytes, Limits::DriverReplyDeadlineMs },
        lcDevices, QStringLiteral("Controller reply %1").arg(tag), this);
    pendingTag = tag;
    HttpExchange* sent = exchange;
    // The lambda holds the exchange it was made for, so onExchangeFinished() can tell a replaced
    // exchange from the current one.
    connect(sent, &HttpExchange::finished, this, [this, sent] { onExchangeFinished(sent); });
    sent->start();
}

void HttpRequester::onExchangeFinished(HttpExchange* finishedExchange)
{
    if (finishedExchange != exchange)
        return;
    // Cleared before the signals go out, so a handler may send the next request without it being
    // taken for a leftover.
    exchange = nullptr;
    Reply result;
    result.tag = pendingTag;
    result.url = finishedExchange->url();
    result.error = finishedExchange->error();
    result.httpStatus = finishedExchange->httpStatus();
    result.body = finishedExchange->takeBody();
    finishedExchange->deleteLater();
    // Recorded before the signals, so handlers already see it through lastError().
    m_lastError = result.error;
    if (result.error != QNetworkReply::NoError)
        emit errorOccurred(result.error, result.tag);
    emit finished(result);
    emit replyReady();
}

HttpRequester::Wait HttpRequester::waitForReply(int timeoutMs, const std::atomic<bool>& interrupt)
{
    QElapsedTimer elapsed;
    elapsed.start();
    waiting = true;
    Wait outcome = Wait::Finished;
    while (exchange) {
        if (interrupt.load()) {
            outcome = Wait::Interrupted;
            break;
        }
        // Example: a 5000 ms wait after 4950 ms has 50 ms left, so this slice lasts 50 ms instead
        // of WaitSliceMs.
        const qint64 left = timeoutMs - elapsed.elapsed();
        if (left <= 0) {
            outcome = Wait::TimedOut;
            m_lastError = QNetworkReply::TimeoutError;
            // Nobody waits for it any more: it must not go on downloading (or holding the
            // connection) until the next request.
            qCWarning(lcDevices).noquote()
                << "HTTP reply abandoned, its wait ran out:" << pendingTag
                << exchange->url().toString();
            discardPending();
            break;
        }
        // A fresh loop for each slice: replyReady ends it as soon as the reply is in, the single
        // shot after the slice, and the loop condition, interrupt flag and clock are checked
        // again.
        QEventLoop loop;
        connect(this, &HttpRequester::replyReady, &loop, &QEventLoop::quit);
        QTimer::singleShot(int(qMin<qint64>(left, WaitSliceMs)), &loop, &QEventLoop::quit);
        loop.exec();
    }
    waiting = false;
    return outcome;
}

QString HttpRequester::errorName(QNetworkReply::NetworkError code)
{
    const char* name = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
    // A code without an enumerator name falls back to its number.
    return name ? QString::fromLatin1(name) : QString::number(int(code));
}
