/*
 * Streams a local file to a server as stop-and-wait chunks: start opens the file and sends the
 * signed start message, and each acknowledgement whose echoed hash equals the SHA-1 of all bytes
 * sent so far triggers the next chunk. A chunk shorter than ChunkSize marks the data finished, and
 * the next matching acknowledgement sends the final status and signals the result. A repeating
 * check timer compares a watchdog, restarted by each accepted acknowledgement, against the upload
 * timeout.
 */
#include "transfer/imguploader.h"

#include "common/logging.h"
#include "transfer/serverport.h"
#include "transfer/transfermessage.h"

#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>

namespace {
// Transfer ids are unique among all transfers of this process and exact as JSON numbers.
std::atomic<qulonglong> g_nextId { 1 };
} // namespace

IMGUploader::IMGUploader(
    ServerPort* port, ReplyRoute route, QString ip, QString serial, const TransferTiming& timing)
    : m_port(port)
    , m_route(route)
    , m_ip(std::move(ip))
    , m_serial(std::move(serial))
    , m_id(g_nextId.fetch_add(1))
    , m_key(TransferMessage::signingKey())
{
    m_timeoutMs = timing.uploadTimeoutMs;
    if (port) {
        connect(
            port, &ServerPort::disconnected, this, [this](ReplyRoute from, const QString& reason) {
                if (from == m_route)
                    on_socketDisconnected(reason);
            });
        connect(
            port, &ServerPort::textReceived, this, [this](ReplyRoute from, const QString& text) {
                if (from == m_route)
                    on_textMessage(text);
            });
    }
    connect(&m_checkTimer, &QTimer::timeout, this, &IMGUploader::on_checkUploadTimer);
    m_checkTimer.setInterval(timing.uploadCheckMs);
    m_checkTimer.setSingleShot(false);
}

IMGUploader::~IMGUploader() = default;

bool IMGUploader::start(QString path, QString type)
{
    // An uploader runs once: after a result m_done stays set, so start refuses it.
    if (m_file.isOpen() || m_done)
        return false;
    m_file.setFileName(path);
    if (!m_file.open(QIODevice::ReadOnly)) {
        qCDebug(lcTransfer) << "IMGUploader: cannot open" << path << m_file.errorString();
        return false;
    }
    m_type = std::move(type);
    initTransfer();
    m_watchdog.start();
    m_checkTimer.start();
    return true;
}

void IMGUploader::sendSigned(const QJsonObject& object)
{
    if (m_port)
        m_port->postText(m_route, TransferMessage::signedText(object, m_key));
}

void IMGUploader::initTransfer()
{
    // Size and id go as doubles, the type of JSON numbers.
    sendSigned(QJsonObject { { QStringLiteral("action"), m_type },
        { QStringLiteral("file"), QFileInfo(m_file.fileName()).fileName() },
        { QStringLiteral("size"), double(m_file.size()) }, { QStringLiteral("ip"), m_ip },
        { QStringLiteral("id"), double(m_id) }, { QStringLiteral("serial"), m_serial },
        { QStringLiteral("start"), true } });
}

void IMGUploader::sendNextChunk()
{
    if (m_done || !m_file.isOpen() || m_finished)
        return;
    const QByteArray chunk = m_file.read(ChunkSize);
    m_hash.addData(chunk);
    if (m_port)
        m_port->postBinary(m_route, chunk);

    // An empty file is wholly sent once its (empty) chunk is.
    const qint64 size = m_file.size();
    // Example: size 100000 and position 32000 give 32; m_lastPercent starts at 0, so 0% is never
    // emitted.
    const int percent = size > 0 ? int(100.0 / double(size) * double(m_file.pos())) : 100;
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        emit transferProgress(m_id, percent);
    }
    // A file whose size is a multiple of ChunkSize ends with an extra empty chunk, e.g. 64000
    // bytes are sent as 32000, 32000 and 0.
    if (chunk.size() < ChunkSize)
        finishTransfer();
}

void IMGUploader::finishTransfer()
{
    m_finished = true;
}

void IMGUploader::on_textMessage(QString msg)
{
    if (m_done || !m_file.isOpen())
        return;
    const QJsonObject message = QJsonDocument::fromJson(msg.toUtf8()).object();
    if (message.value(QLatin1String("action")).toString() != m_type
        || !TransferMessage::idMatches(message, double(m_id)))
        return;
    const QByteArray echoed
        = QByteArray::fromHex(message.value(QLatin1String("hash")).toString().toLatin1());
    if (echoed != m_hash.result()) {
        qCDebug(lcTransfer) << "IMGUploader: acknowledgement with a different hash ignored";
        return;
    }
    if (!m_finished) {
        m_watchdog.restart();
        // Queued, so the next chunk is read and sent after this handler returns.
        QMetaObject::invokeMethod(this, &IMGUploader::sendNextChunk, Qt::QueuedConnection);
        return;
    }
    // Computed before stop closes the file, whose position it reads.
    const bool complete = m_file.pos() == m_file.size();
    sendSigned(QJsonObject { { QStringLiteral("action"), m_type },
        { QStringLiteral("status"), complete }, { QStringLiteral("id"), double(m_id) } });
    stop();
    m_done = true;
    if (complete)
        emit transferCompleted(m_id);
    else
        emit transferFailed(m_id, QStringLiteral("Failed to send all of the data"));
}

void IMGUploader::stop()
{
    m_checkTimer.stop();
    m_watchdog.invalidate();
    m_file.close();
}

void IMGUploader::fail(const QString& reason)
{
    if (m_done)
        return;
    stop();
    m_done = true;
    emit transferFailed(m_id, reason);
}

void IMGUploader::on_checkUploadTimer()
{
    if (m_watchdog.isValid() && m_watchdog.elapsed() > m_timeoutMs)
        fail(QStringLiteral("Upload timed out"));
}

void IMGUploader::on_socketDisconnected(QString reason)
{
    // Once the last chunk is sent a disconnection is ignored; the watchdog, still valid, then ends
    // the transfer as a timeout if no final acknowledgement comes.
    if (m_finished || m_done)
        return;
    fail(reason.isEmpty() ? QStringLiteral("Server connection closed") : reason);
}
