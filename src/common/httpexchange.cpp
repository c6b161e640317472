/*
 * Runs one HTTP/1.1 exchange over a QTcpSocket or QSslSocket that it owns. start() arms the
 * deadline, stall and headers timers, and connectHop() opens the connection, whose connected or
 * encrypted signal sends the request. Reply bytes pass from onReadyRead() through consume(), which
 * gathers the head, and then parseHeaders(), which either follows a redirect through a new
 * connectHop() or enters the body phase. From there takeBodyBytes() and readChunked() feed
 * deliver(). Each bound check ends in hit(), which logs and calls fail(). Both fail() and
 * complete() end in finish(), and m_finished lets only the first of them stop the timers, drop the
 * socket and emit finished().
 */
#include "common/httpexchange.h"

#include "common/agentlatency.h"
#include "common/limits.h"

#include <QNetworkProxy>
#include <QSslSocket>
#include <QTcpSocket>
#include <QTimer>

#include <utility>

namespace {
// Progress signals come at most this often (and once more at the end).
constexpr qint64 ProgressIntervalMs = 100;
// A chunk-size line is a few hex digits and perhaps an extension: far less than this.
constexpr qsizetype ChunkLineMaxBytes = 1024;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}
} // namespace

HttpExchange::HttpExchange(
    Request request, const Bounds& bounds, LogCategory category, QString what, QObject* parent)
    : QObject(parent)
    , m_request(std::move(request))
    , m_bounds(bounds)
    , m_category(category)
    , m_what(std::move(what))
    , m_url(m_request.url)
{ }

// Disconnects before aborting, so no signal that abort() raises reaches an exchange being
// destroyed; the socket is a child of this object and is deleted with it.
HttpExchange::~HttpExchange()
{
    if (m_socket) {
        disconnect(m_socket, nullptr, this, nullptr);
        m_socket->abort();
    }
}

// Statuses with a Qt code of their own are listed. Any other status above 500 gives
// UnknownServerError, any other from 400 gives UnknownContentError, and anything below 400 gives
// NoError; for example 429 gives UnknownContentError and 302 gives NoError.
QNetworkReply::NetworkError HttpExchange::errorForStatus(int status)
{
    switch (status) {
    case 400:
    case 418:
        return QNetworkReply::ProtocolInvalidOperationError;
    case 401:
        return QNetworkReply::AuthenticationRequiredError;
    case 403:
        return QNetworkReply::ContentAccessDenied;
    case 404:
        return QNetworkReply::ContentNotFoundError;
    case 405:
        return QNetworkReply::ContentOperationNotPermittedError;
    case 407:
        return QNetworkReply::ProxyAuthenticationRequiredError;
    case 409:
        return QNetworkReply::ContentConflictError;
    case 410:
        return QNetworkReply::ContentGoneError;
    case 500:
        return QNetworkReply::InternalServerError;
    case 501:
        return QNetworkReply::OperationNotImplementedError;
    case 503:
        return QNetworkReply::ServiceUnavailableError;
    default:
        if (status > 500)
            return QNetworkReply::UnknownServerError;
        if (status >= 400)
            return QNetworkReply::UnknownContentError;
        return QNetworkReply::NoError;
    }
}

// The wanted name is lower-cased to match the stored names, so the lookup ignores case. Repeated
// headers are joined with ", " in arrival order, e.g. values a and b give "a, b"; a header that is
// absent gives an empty array.
QByteArray HttpExchange::header(const QByteArray& name) const
{
    const QByteArray wanted = name.toLower();
    QByteArray value;
    for (const auto& each : m_headers) {
        if (each.first == wanted)
            value = value.isEmpty() ? each.second : value + ", " + each.second;
    }
    return value;
}

QByteArray HttpExchange::takeBody()
{
    return std::exchange(m_body, QByteArray());
}

QString HttpExchange::breachText() const
{
    switch (m_breach) {
    case Breach::None:
        break;
    case Breach::TooLarge:
        return QStringLiteral("Reply larger than %1 bytes").arg(m_bounds.maxBodyBytes);
    case Breach::HeadersTooLarge:
        return QStringLiteral("Reply headers larger than %1 bytes")
            .arg(Limits::ReplyHeadersMaxBytes);
    case Breach::TimedOut:
        return QStringLiteral("No complete reply within %1 ms").arg(m_bounds.deadlineMs);
    case Breach::Stalled:
        return QStringLiteral("No data for %1 ms").arg(m_bounds.stallTimeoutMs);
    case Breach::NoHeaders:
        return QStringLiteral("No complete headers within %1 ms").arg(m_bounds.headersDeadlineMs);
    }
    return {};
}

// A bound of zero or less arms nothing and returns null, and every later use of a timer checks for
// that. The timer's timeout becomes hit() with the given breach.
QTimer* HttpExchange::armTimer(int ms, Breach breach)
{
    if (ms <= 0)
        return nullptr;
    auto* timer = new QTimer(this);
    timer->setSingleShot(true);
    // A coarse timer may fire up to 5 % early: a bound is never hit before it is due.
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer, &QTimer::timeout, this, [this, breach] { hit(breach); });
    timer->start(ms);
    return timer;
}

// Repeated calls do nothing. The three timers count from this call rather than from when the
// connection opens, and the clock started here paces the progress reports.
void HttpExchange::start()
{
    if (m_started)
        return;
    m_started = true;
    m_clock.start();
    m_deadline = armTimer(m_bounds.deadlineMs, Breach::TimedOut);
    m_stall = armTimer(m_bounds.stallTimeoutMs, Breach::Stalled);
    m_headersTimer = armTimer(m_bounds.headersDeadlineMs, Breach::NoHeaders);
    connectHop();
}

// Marks the exchange finished directly instead of calling finish(), so finished() is never
// emitted. It also sets m_started, so isRunning() is false even for an exchange that never
// started.
void HttpExchange::abort()
{
    if (m_finished)
        return;
    m_started = true;
    m_finished = true;
    m_phase = Phase::Done;
    m_error = QNetworkReply::OperationCanceledError;
    m_errorString = QStringLiteral("Operation canceled");
    for (QTimer* timer : { m_deadline, m_stall, m_headersTimer }) {
        if (timer)
            timer->stop();
    }
    dropSocket();
}

// m_socket is cleared and the old socket is disconnected before it is aborted, so none of its
// later signals reach the handlers; each handler also checks m_socket.
void HttpExchange::dropSocket()
{
    if (!m_socket)
        return;
    QAbstractSocket* socket = std::exchange(m_socket, nullptr);
    disconnect(socket, nullptr, this, nullptr);
    socket->abort();
    // Perhaps inside one of its own signals.
    socket->deleteLater();
}

// Runs for the first request and again for each redirect, so it first clears all per-reply state.
// The redirect count, the clock and the progress marks carry over between hops.
void HttpExchange::connectHop()
{
    dropSocket();
    m_phase = Phase::Connecting;
    m_head.clear();
    m_pending.clear();
    m_headers.clear();
    m_status = 0;
    m_reason.clear();
    m_length = -1;
    m_chunked = false;
    m_chunkLeft = -1;
    m_body.clear();
    m_received = 0;
    m_written = 0;
    m_headBytes = 0;

    const QString scheme = m_url.scheme().toLower();
    // fail() emits finished() at once, so on the first hop that happens inside start().
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        fail(QNetworkReply::ProtocolUnknownError,
            QStringLiteral("Protocol \"%1\" is unknown").arg(m_url.scheme()));
        return;
    }
    if (m_url.host().isEmpty()) {
        fail(QNetworkReply::HostNotFoundError, QStringLiteral("No host name given"));
        return;
    }
    const bool secure = scheme == QLatin1String("https");
    const quint16 port = quint16(m_url.port(secure ? 443 : 80));
    if (secure) {
        auto* socket = new QSslSocket(this);
        socket->setSslConfiguration(
            m_request.tls.isNull() ? QSslConfiguration::defaultConfiguration() : m_request.tls);
        socket->setPeerVerifyName(m_url.host());
        connect(socket, &QSslSocket::encrypted, this, &HttpExchange::sendRequest);
        m_socket = socket;
    } else {
        m_socket = new QTcpSocket(this);
        connect(m_socket, &QAbstractSocket::connected, this, &HttpExchange::sendRequest);
    }
    // The agent's peers are on its own network, or named by its servers: never via a proxy.
    m_socket->setProxy(QNetworkProxy::NoProxy);
    m_socket->setReadBufferSize(Limits::ReplyReadBufferBytes);
    connect(m_socket, &QIODevice::readyRead, this, &HttpExchange::onReadyRead);
    connect(m_socket, &QIODevice::bytesWritten, this, &HttpExchange::onBytesWritten);
    connect(m_socket, &QAbstractSocket::disconnected, this, &HttpExchange::onDisconnected);
    connect(m_socket, &QAbstractSocket::errorOccurred, this, &HttpExchange::onSocketError);
    if (secure)
        static_cast<QSslSocket*>(m_socket)->connectToHostEncrypted(m_url.host(), port);
    else
        m_socket->connectToHost(m_url.host(), port);
}

void HttpExchange::sendRequest()
{
    if (!m_socket || m_phase != Phase::Connecting)
        return;
    m_phase = Phase::Headers;
    QByteArray target
        = m_url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority | QUrl::RemoveFragment);
    if (!target.startsWith('/'))
        target.prepend('/');
    QByteArray host = m_url.host(QUrl::FullyEncoded).toLatin1();
    // An IPv6 literal contains colons and must be bracketed in Host. The port is added only when
    // the URL names one, e.g. [::1]:8080.
    if (host.contains(':'))
        host = '[' + host + ']';
    if (m_url.port() != -1)
        host += ':' + QByteArray::number(m_url.port());

    QByteArray head = m_request.method + ' ' + target + " HTTP/1.1\r\nHost: " + host + "\r\n";
    for (const auto& each : m_request.headers)
        head += each.first + ": " + each.second + "\r\n";
    const QByteArray& body = m_request.body;
    // POST and PUT always send a Content-Length, even of 0, so the peer does not wait for a body.
    if (!body.isEmpty() || m_request.method == "POST" || m_request.method == "PUT")
        head += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    head += "Connection: close\r\n\r\n";
    m_headBytes = head.size();
    m_socket->write(head);
    if (!body.isEmpty())
        m_socket->write(body);
    // Ends the agent's share of a server command's latency when one waits for this host.
    AgentLatency::instance().noteSent(m_url.host());
    noteActivity();
}

void HttpExchange::noteActivity()
{
    if (m_stall && !m_finished)
        m_stall->start();
}

void HttpExchange::onBytesWritten(qint64 bytes)
{
    m_written += bytes;
    noteActivity();
    reportUpload();
}

// Bytes written include the head, so the body's share is clamped to 0..total; e.g. a head of 200,
// a body of 1000 and 700 written report 500 of 1000. A repeated value is dropped, and so is a
// report within ProgressIntervalMs of the last one, unless it reaches the total.
void HttpExchange::reportUpload()
{
    const qint64 total = m_request.body.size();
    if (total == 0)
        return;
    const qint64 sent = qBound<qint64>(0, m_written - m_headBytes, total);
    if (sent == m_lastUploadReported)
        return;
    const bool last = sent == total;
    if (!last && m_lastUploadAt >= 0 && m_clock.elapsed() - m_lastUploadAt < ProgressIntervalMs)
        return;
    m_lastUploadAt = m_clock.elapsed();
    m_lastUploadReported = sent;
    emit uploadProgress(sent, total);
}

// Without a Content-Length the total is -1 until the final report, which gives the received count
// as the total. A report is dropped when neither the count nor the total changed, or when it comes
// within ProgressIntervalMs of the last one, unless it is final.
void HttpExchange::reportDownload(bool final)
{
    const qint64 total = m_length >= 0 ? m_length : (final ? m_received : -1);
    if (m_received == m_lastDownloadReported && total == m_lastDownloadTotal)
        return;
    if (!final && m_lastDownloadAt >= 0
        && m_clock.elapsed() - m_lastDownloadAt < ProgressIntervalMs)
        return;
    m_lastDownloadAt = m_clock.elapsed();
    m_lastDownloadReported = m_received;
    m_lastDownloadTotal = total;
    emit downloadProgress(m_received, total);
}

void HttpExchange::onReadyRead()
{
    while (!m_finished && m_socket && m_socket->bytesAvailable() > 0) {
        QAbstractSocket* socket = m_socket;
        consume(socket->read(Limits::ReplyReadBufferBytes));
        // A redirect replaced the connection: the old one's bytes are of no interest.
        if (socket != m_socket)
            return;
    }
}

void HttpExchange::consume(QByteArray data)
{
    while (!data.isEmpty() && !m_finished) {
        if (m_phase == Phase::Headers) {
            noteActivity();
            // The search restarts three bytes before the new data, so a separator split across
            // reads (\r\n\r, then \n) is still found; a bare \n\n also ends the head if it comes
            // first.
            const qsizetype from = qMax<qsizetype>(0, m_head.size() - 3);
            m_head += data;
            data.clear();
            qsizetype end = m_head.indexOf("\r\n\r\n", from);
            qsizetype separator = 4;
            const qsizetype bare = m_head.indexOf("\n\n", from);
            if (bare >= 0 && (end < 0 || bare < end)) {
                end = bare;
                separator = 2;
            }
            // The bound applies to the head without its separator, or to everything gathered while
            // no end is found, so a peer that sends header lines without end is stopped.
            if ((end < 0 ? m_head.size() : end) > Limits::ReplyHeadersMaxBytes) {
                hit(Breach::HeadersTooLarge);
                return;
            }
            if (end < 0)
                return;
            // Bytes after the separator go round the loop again, as body or as the next head after
            // an interim 1xx reply.
            data = m_head.mid(end + separator);
            m_head.truncate(end);
            // False means either the exchange finished or a redirect opened a new connection; the
            // rest of this data belongs to neither.
            if (!parseHeaders())
                return;
        } else if (m_phase == Phase::Body) {
            takeBodyBytes(data);
            return;
        } else {
            return; // after the reply: nothing more is read
        }
    }
}

bool HttpExchange::parseHeaders()
{
    const QList<QByteArray> lines = m_head.split('\n');
    m_head.clear();
    const QByteArray statusLine = lines.value(0).trimmed();
    const qsizetype firstSpace = statusLine.indexOf(' ');
    const QByteArray rest = statusLine.mid(firstSpace + 1);
    const qsizetype secondSpace = rest.indexOf(' ');
    bool number = false;
    const int status = rest.left(secondSpace < 0 ? rest.size() : secondSpace).toInt(&number);
    // The status line must start with HTTP/1. and hold a number from 100 to 999 after the first
    // space; e.g. "HTTP/1.1 404 Not Found" gives 404 and the reason "Not Found".
    if (!statusLine.startsWith("HTTP/1.") || firstSpace < 0 || !number || status < 100
        || status > 999) {
        fail(QNetworkReply::ProtocolFailure, QStringLiteral("Invalid HTTP response"));
        return false;
    }
    m_headers.clear();
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        m_headers.append({ line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed() });
    }
    if (status < 200)
        return true; // an interim answer: the real one follows

    m_status = status;
    m_reason = secondSpace < 0 ? QByteArray() : rest.mid(secondSpace + 1);
    // Only a final status stops the headers timer; a redirect restarts it for the new hop.
    if (m_headersTimer)
        m_headersTimer->stop();

    const QByteArray location = header("location");
    if (isRedirect(status) && !location.isEmpty() && m_redirects < m_request.maxRedirects) {
        const QUrl target = m_url.resolved(QUrl::fromEncoded(location));
        if (m_url.scheme().toLower() == QLatin1String("https")
            && target.scheme().toLower() != QLatin1String("https")) {
            fail(QNetworkReply::InsecureRedirectError,
                QStringLiteral("Insecure redirect to %1").arg(target.toString()));
            return false;
        }
        ++m_redirects;
        // A 303, and a 301 or 302 after a POST, are sent again as a GET without a body; a 307 or
        // 308 keeps the method and the body.
        if (status == 303 || ((status == 301 || status == 302) && m_request.method == "POST")) {
            m_request.method = "GET";
            m_request.body.clear();
        }
        m_url = target;
        if (m_headersTimer)
            m_headersTimer->start();
        connectHop();
        return false;
    }

    m_phase = Phase::Body;
    m_chunked = header("transfer-encoding").toLower().contains("chunked");
    const QByteArray length = header("content-length");
    if (!m_chunked && !length.isEmpty()) {
        bool ok = false;
        m_length = length.toLongLong(&ok);
        if (!ok || m_length < 0) {
            fail(QNetworkReply::ProtocolFailure, QStringLiteral("Invalid Content-Length"));
            return false;
        }
    }
    // Refused before a byte of the body is read.
    if (m_bounds.maxBodyBytes > 0 && m_length > m_bounds.maxBodyBytes) {
        hit(Breach::TooLarge);
        return false;
    }
    if (m_request.method == "HEAD" || status == 204 || status == 304 || m_length == 0) {
        complete();
        return false;
    }
    return true;
}

// The chunk is counted before it is stored, so a chunk that passes maxBodyBytes is never kept. If
// the sink ends the exchange, this also returns false, and the reading stops.
bool HttpExchange::deliver(const QByteArray& chunk)
{
    if (chunk.isEmpty())
        return true;
    m_received += chunk.size();
    if (m_bounds.maxBodyBytes > 0 && m_received > m_bounds.maxBodyBytes) {
        hit(Breach::TooLarge);
        return false;
    }
    noteActivity();
    if (m_sink)
        m_sink(chunk);
    else
        m_body += chunk;
    if (!m_finished)
        reportDownload(false);
    return !m_finished;
}

void HttpExchange::takeBodyBytes(const QByteArray& bytes)
{
    if (m_chunked) {
        m_pending += bytes;
        readChunked();
        return;
    }
    if (m_length < 0) {
        deliver(bytes); // until the connection ends
        return;
    }
    // Only up to the announced length is delivered, and extra bytes in the same read are dropped;
    // e.g. with a length of 10 and 8 received, a 5-byte read delivers 2.
    if (!deliver(bytes.left(m_length - m_received)))
        return;
    if (m_received == m_length)
        complete();
}

// Works as a state machine over m_chunkLeft: -1 waits for a size line, a positive value counts the
// chunk's data still due, and -2 waits for the line end after a chunk. It returns when m_pending
// runs out and resumes on the next read.
void HttpExchange::readChunked()
{
    while (!m_finished) {
        if (m_chunkLeft == -1) { // a chunk-size line
            const qsizetype end = m_pending.indexOf('\n');
            // A size line longer than ChunkLineMaxBytes fails, and so does that many bytes with no
            // newline; a shorter partial line waits for more data.
            if (end < 0 || end > ChunkLineMaxBytes) {
                if (end > ChunkLineMaxBytes || m_pending.size() > ChunkLineMaxBytes)
                    fail(QNetworkReply::ProtocolFailure,
                        QStringLiteral("Invalid chunked transfer coding"));
                return;
            }
            QByteArray line = m_pending.left(end).trimmed();
            m_pending.remove(0, end + 1);
            const qsizetype extension = line.indexOf(';');
            if (extension >= 0)
                line.truncate(extension);
            bool ok = false;
            // The size is hexadecimal and read after any ;extension is cut off, e.g. "1a;x=y"
            // gives 26.
            const qint64 size = line.trimmed().toLongLong(&ok, 16);
            if (!ok || size < 0) {
                fail(QNetworkReply::ProtocolFailure,
                    QStringLiteral("Invalid chunked transfer coding"));
                return;
            }
            if (size == 0) {
                complete(); // trailers, if any, are not waited for
                return;
            }
            if (m_bounds.maxBodyBytes > 0 && m_received + size > m_bounds.maxBodyBytes) {
                hit(Breach::TooLarge);
                return;
            }
            m_chunkLeft = size;
        } else if (m_chunkLeft > 0) {
            if (m_pending.isEmpty())
                return;
            const QByteArray data = m_pending.left(m_chunkLeft);
            m_pending.remove(0, data.size());
            m_chunkLeft -= data.size();
            if (m_chunkLeft == 0)
                m_chunkLeft = -2;
            if (!deliver(data))
                return;
        } else { // -2: the line end after a chunk's data
            if (m_pending.startsWith("\r\n")) {
                m_pending.remove(0, 2);
            } else if (m_pending.startsWith('\n')) {
                m_pending.remove(0, 1);
            } else if (m_pending.size() < 2) {
                return;
            } else {
                fail(QNetworkReply::ProtocolFailure,
                    QStringLiteral("Invalid chunked transfer coding"));
                return;
            }
            m_chunkLeft = -1;
        }
    }
}

// A reply with an error status is read in full but still finishes as failed. Its code comes from
// errorForStatus() and its reason phrase goes into the text; e.g. a complete 404 gives
// ContentNotFoundError.
void HttpExchange::complete()
{
    if (m_finished)
        return;
    m_phase = Phase::Done;
    reportDownload(true);
    m_error = errorForStatus(m_status);
    if (m_error != QNetworkReply::NoError)
        m_errorString
            = QStringLiteral("Error transferring %1 - server replied: %2")
                  .arg(m_url.toString(QUrl::RemoveUserInfo), QString::fromLatin1(m_reason));
    finish();
}

// Reads what the socket still holds first, since those bytes may complete the reply. After that,
// only a body with neither a length nor chunking ends normally when the connection closes; any
// other phase fails.
void HttpExchange::onDisconnected()
{
    if (m_finished || !m_socket)
        return;
    onReadyRead();
    if (m_finished)
        return;
    // A body without a length ends with the connection.
    if (m_phase == Phase::Body && !m_chunked && m_length < 0) {
        complete();
        return;
    }
    fail(QNetworkReply::RemoteHostClosedError, QStringLiteral("Connection closed"));
}

void HttpExchange::onSocketError()
{
    if (m_finished || !m_socket)
        return;
    const QAbstractSocket::SocketError socketError = m_socket->error();
    if (socketError == QAbstractSocket::RemoteHostClosedError) {
        onDisconnected();
        return;
    }
    const QString text = m_socket->errorString();
    switch (socketError) {
    case QAbstractSocket::ConnectionRefusedError:
        fail(QNetworkReply::ConnectionRefusedError, text);
        break;
    case QAbstractSocket::HostNotFoundError:
        fail(QNetworkReply::HostNotFoundError, text);
        break;
    case QAbstractSocket::SocketTimeoutError:
        fail(QNetworkReply::TimeoutError, text);
        break;
    case QAbstractSocket::SslHandshakeFailedError:
    case QAbstractSocket::SslInternalError:
    case QAbstractSocket::SslInvalidUserDataError:
        fail(QNetworkReply::SslHandshakeFailedError,
            QStringLiteral("SSL handshake failed: %1").arg(text));
        break;
    default:
        fail(QNetworkReply::UnknownNetworkError, text);
        break;
    }
}

void HttpExchange::fail(QNetworkReply::NetworkError error, const QString& text)
{
    if (m_finished)
        return;
    m_error = error;
    m_errorString = text;
    finish();
}

// Clears any body kept so far, so a breached reply never yields a partial body. The breach is
// logged once because a second call finds m_finished already set.
void HttpExchange::hit(Breach breach)
{
    if (m_finished)
        return;
    m_breach = breach;
    m_body.clear();
    qCWarning(m_category).noquote()
        << m_what << "aborted:" << breachText() << m_url.toDisplayString(QUrl::RemoveUserInfo);
    fail(QNetworkReply::OperationCanceledError, breachText());
}

// m_finished is set and the socket dropped before the emit, so a handler, and any signal it
// causes, sees an exchange that has already ended.
void HttpExchange::finish()
{
    m_finished = true;
    m_phase = Phase::Done;
    for (QTimer* timer : { m_deadline, m_stall, m_headersTimer }) {
        if (timer)
            timer->stop();
    }
    dropSocket();
    emit finished();
}
