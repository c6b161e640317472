#include "drivers/httprequester.h"

#include "common/logging.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkRequest>
#include <QTimer>

namespace {
const char* const TagProperty = "info";
} // namespace

HttpRequester::HttpRequester(QObject* parent)
    : QObject(parent)
{ }

HttpRequester::~HttpRequester()
{
    discardPending();
    delete manager;
}

void HttpRequester::start()
{
    if (manager)
        return;
    manager = new QNetworkAccessManager;
    manager->moveToThread(thread());
    // Controllers sit on the local network: a proxy configured for the internet never reaches
    // them.
    manager->setProxy(QNetworkProxy::NoProxy);
}

void HttpRequester::discardPending()
{
    if (!reply)
        return;
    QNetworkReply* old = reply;
    reply = nullptr;
    disconnect(old, nullptr, this, nullptr);
    old->abort();
    old->deleteLater();
}

void HttpRequester::send(Method method, const QUrl& url, const QString& tag,
    const QJsonObject& body, const Headers& headers)
{
    start();
    if (reply) {
        // Only a reply whose wait ran out is still here when the next request goes out.
        qCWarning(lcDevices).noquote()
            << "MXDeviceInterface: Overwriting http reply:"
            << reply->property(TagProperty).toString() << reply->url().toString();
        discardPending();
    }

    QNetworkRequest request(url);
    for (const auto& header : headers)
        request.setRawHeader(header.first, header.second);
    const QByteArray payload = QJsonDocument(body).toJson(QJsonDocument::Compact);
    switch (method) {
    case Method::Get:
        reply = manager->get(request);
        break;
    case Method::Put:
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager->put(request, payload);
        break;
    case Method::Post:
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        reply = manager->post(request, payload);
        break;
    }
    reply->setProperty(TagProperty, tag);
    QNetworkReply* sent = reply;
    connect(sent, &QNetworkReply::finished, this, [this, sent] { onReplyFinished(sent); });
    connect(sent, &QNetworkReply::errorOccurred, this,
        [this, tag](QNetworkReply::NetworkError code) { emit errorOccurred(code, tag); });
}

void HttpRequester::onReplyFinished(QNetworkReply* finishedReply)
{
    if (finishedReply != reply)
        return;
    reply = nullptr;
    Reply result;
    result.tag = finishedReply->property(TagProperty).toString();
    result.url = finishedReply->url();
    result.error = finishedReply->error();
    result.httpStatus = finishedReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = finishedReply->readAll();
    finishedReply->deleteLater();
    m_lastError = result.error;
    emit finished(result);
    emit replyReady();
}

HttpRequester::Wait HttpRequester::waitForReply(int timeoutMs, const std::atomic<bool>& interrupt)
{
    QElapsedTimer elapsed;
    elapsed.start();
    waiting = true;
    Wait outcome = Wait::Finished;
    while (reply) {
        if (interrupt.load()) {
            outcome = Wait::Interrupted;
            break;
        }
        const qint64 left = timeoutMs - elapsed.elapsed();
        if (left <= 0) {
            outcome = Wait::TimedOut;
            m_lastError = QNetworkReply::TimeoutError;
            break;
        }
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
    return name ? QString::fromLatin1(name) : QString::number(int(code));
}
