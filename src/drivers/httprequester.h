#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <atomic>

class HttpExchange;

// The request-and-wait machinery of the drivers that speak HTTP to their controllers.
//
// One reply is outstanding at a time, tagged with a text that tells the driver what it answers.
// A driver sends a request and waits for its reply in a local event loop run in slices of
// 100 ms, so that a request raised from another thread (the driver's requestPending flag) ends
// the wait early. The worker that owns the driver keeps such a request in its queue until the
// running poll has returned; nothing the local loop serves runs a request inside the poll.
//
// Every exchange is an HttpExchange bounded in size and time (Limits::DriverReplyMaxBytes and
// DriverReplyDeadlineMs; beyond them it is aborted and ends as an error). A reply whose
// wait runs out is aborted and dropped at once; one left pending by an interrupted wait is
// replaced by the next request, which is logged. Lives on the driver's thread; not thread-safe.
class HttpRequester : public QObject
{
    Q_OBJECT

public:
    static constexpr int WaitSliceMs = 100;

    using Headers = QList<QPair<QByteArray, QByteArray>>;

    enum class Method { Get, Put, Post };
    enum class Wait {
        Finished, // the reply arrived (or there was none to wait for)
        TimedOut, // the time ran out; the reply was aborted and dropped
        Interrupted, // a request is waiting; the reply stays pending
    };

    // A finished reply, as the driver's handler sees it.
    struct Reply
    {
        QString tag;
        QUrl url;
        QNetworkReply::NetworkError error = QNetworkReply::NoError;
        int httpStatus = 0;
        QByteArray body;
    };

    explicit HttpRequester(QObject* parent = nullptr);
    ~HttpRequester() override;

    // Sends a request; a JSON body (PUT, POST) goes out compact with the JSON content type.
    void send(Method method, const QUrl& url, const QString& tag,
        const QJsonObject& body = QJsonObject(), const Headers& headers = Headers());
    // Drops the pending reply, if any, without a word.
    void discardPending();
    bool hasPending() const { return exchange != nullptr; }
    // True while waitForReply() runs (its local loop may serve timers of the driver).
    bool isWaiting() const { return waiting; }

    // Waits for the pending reply until it has finished, `timeoutMs` have passed or `interrupt`
    // is set. A wait that runs out sets lastError() to TimeoutError and aborts the reply.
    Wait waitForReply(int timeoutMs, const std::atomic<bool>& interrupt);

    // The error of the last finished reply (TimeoutError after a wait that ran out).
    QNetworkReply::NetworkError lastError() const { return m_lastError; }

    // The enumerator name of a network error, for log lines.
    static QString errorName(QNetworkReply::NetworkError code);

signals:
    // Emitted when the pending reply has finished, after finished().
    void replyReady();
    void finished(const HttpRequester::Reply& reply);
    // A reply failed (connection refused, time-out, HTTP error status, ...).
    void errorOccurred(QNetworkReply::NetworkError code, const QString& tag);

private:
    void onExchangeFinished(HttpExchange* finishedExchange);

    HttpExchange* exchange = nullptr;
    QString pendingTag;
    QNetworkReply::NetworkError m_lastError = QNetworkReply::NoError;
    bool waiting = false;
};
