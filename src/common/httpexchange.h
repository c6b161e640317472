#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QList>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QObject>
#include <QPair>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include <functional>

class QAbstractSocket;
class QTimer;

// One HTTP/1.1 request and its reply, over a connection of its own (http or https), bounded in
// every part: the reply's headers in size and time, its body in size, the whole exchange by a
// deadline and a stall time-out. The moment a bound is hit the connection is closed, the breach
// is logged once, and the exchange finishes as failed with what was exceeded.
//
// Why not QNetworkAccessManager: its HTTP thread reads header lines without a limit, one system
// call per byte, for as long as a peer sends them faster than that; it then never returns to its
// event loop, so neither abort() nor deleting the manager can stop it, and the agent grows until
// it dies. Here the agent owns the socket and can always close it.
//
// The body is read as it arrives: kept for takeBody(), or handed chunk by chunk to a sink.
// Errors are QNetworkReply's codes and texts, HTTP statuses mapped as Qt maps them. Each request
// asks for "Connection: close". Lives on the thread that made it; finished() is emitted once
// (never after abort()); release the object with deleteLater() from its handler.
class HttpExchange : public QObject
{
    Q_OBJECT

public:
    using Headers = QList<QPair<QByteArray, QByteArray>>;

    struct Request
    {
        QByteArray method = "GET";
        QUrl url;
        Headers headers; // sent as given, after Host
        QByteArray body; // sent with its Content-Length (always for POST and PUT)
        QSslConfiguration tls; // whom an https peer must prove to be; null: the system's CAs
        int maxRedirects = 0; // followed, never from https to http; 0: a redirect is the answer
    };

    struct Bounds
    {
        qint64 maxBodyBytes = 0; // announced or counted; 0: no bound
        int deadlineMs = 0; // from start() until the reply is complete; 0: none
        int stallTimeoutMs = 0; // longest time without a byte moving either way; 0: none
        int headersDeadlineMs = 0; // from start() (and each redirect) until the headers are in
    };

    enum class Breach {
        None,
        TooLarge, // the body is, or is announced to be, larger than maxBodyBytes
        HeadersTooLarge, // the status line and headers are larger than Limits::ReplyHeadersMaxBytes
        TimedOut, // the deadline passed
        Stalled, // no byte moved for stallTimeoutMs
        NoHeaders, // the headers were not complete by headersDeadlineMs
    };

    using Sink = std::function<void(const QByteArray& chunk)>;
    // An area's category, as logging.h declares them (lcApp, lcTransfer, ...).
    using LogCategory = const QLoggingCategory& (*)();

    // `what` names the exchange in the log line of a breach (e.g. "Relayed request").
    HttpExchange(Request request, const Bounds& bounds, LogCategory category, QString what,
        QObject* parent = nullptr);
    ~HttpExchange() override;

    // With a sink every body chunk goes there as it arrives; without one the body is kept.
    void setSink(Sink sink) { m_sink = std::move(sink); }
    void start();
    // Ends the exchange at once and closes the connection; finished() does not follow.
    void abort();

    bool isFinished() const { return m_finished; }
    bool isRunning() const { return m_started && !m_finished; }
    QNetworkReply::NetworkError error() const { return m_error; }
    QString errorString() const { return m_errorString; }
    int httpStatus() const { return m_status; }
    QByteArray header(const QByteArray& name) const; // of the final reply, name in any case
    QUrl url() const { return m_url; } // the last one asked (after redirects)
    QByteArray takeBody();
    qint64 bytesReceived() const { return m_received; }

    Breach breach() const { return m_breach; }
    bool breached() const { return m_breach != Breach::None; }
    // What went beyond its bound ("Reply larger than 4194304 bytes"); empty while nothing did.
    QString breachText() const;

    // The error Qt gives a reply with this HTTP status (NoError below 400).
    static QNetworkReply::NetworkError errorForStatus(int status);

signals:
    void finished();
    // Body bytes sent and received so far; a total of -1 is not known yet. At most every 100 ms,
    // and once more when all has gone or come.
    void uploadProgress(qint64 sent, qint64 total);
    void downloadProgress(qint64 received, qint64 total);

private:
    enum class Phase { Connecting, Headers, Body, Done };

    void connectHop();
    void sendRequest();
    void onReadyRead();
    void onBytesWritten(qint64 bytes);
    void onDisconnected();
    void onSocketError();
    void consume(QByteArray data);
    bool parseHeaders(); // false when nothing more of this connection is to be read
    bool deliver(const QByteArray& chunk); // false when a bound was hit
    void takeBodyBytes(const QByteArray& bytes);
    void readChunked();
    void complete();
    void fail(QNetworkReply::NetworkError error, const QString& text);
    void hit(Breach breach);
    void finish();
    void dropSocket();
    void noteActivity();
    void reportDownload(bool final);
    void reportUpload();
    QTimer* armTimer(int ms, Breach breach);

    Request m_request;
    Bounds m_bounds;
    LogCategory m_category;
    QString m_what;
    Sink m_sink;

    QUrl m_url;
    int m_redirects = 0;
    QAbstractSocket* m_socket = nullptr;
    Phase m_phase = Phase::Connecting;
    QByteArray m_head; // status line and headers as they come
    QByteArray m_pending; // body bytes not yet decoded (chunked transfer)
    Headers m_headers; // names in lower case
    int m_status = 0;
    QByteArray m_reason;
    qint64 m_length = -1; // announced body length; -1: until the chunks or the connection end
    bool m_chunked = false;
    qint64 m_chunkLeft = -1; // -1: a chunk-size line is due
    QByteArray m_body;
    qint64 m_received = 0;
    qint64 m_headBytes = 0; // of the request now being sent
    qint64 m_written = 0; // of the request now being sent, head included
    qint64 m_lastDownloadAt = -1;
    qint64 m_lastDownloadReported = -1;
    qint64 m_lastDownloadTotal = -2;
    qint64 m_lastUploadAt = -1;
    qint64 m_lastUploadReported = -1;
    QElapsedTimer m_clock;

    bool m_started = false;
    bool m_finished = false;
    QNetworkReply::NetworkError m_error = QNetworkReply::NoError;
    QString m_errorString;
    Breach m_breach = Breach::None;
    QTimer* m_deadline = nullptr;
    QTimer* m_stall = nullptr;
    QTimer* m_headersTimer = nullptr;
};
