/*
 * Drives the server's end of file transfers over an agent's WebSocket, in both directions.
 * FilePush sends a signed start message, then one binary chunk for each acknowledgement carrying
 * the SHA-1 of everything sent so far, and a signed end after the last one. FileCollect does the
 * reverse: it acknowledges the start and every received chunk with the running SHA-1, then records
 * the agent's status message. Both listen on the socket's own signals next to other listeners and
 * drop messages of other transfers by matching action and id. The QPointer to the socket becomes
 * null once the socket is destroyed, which stops all sending.
 */
#include "servertransfer.h"

#include "protocols/messageenvelope.h"

#include <QIODevice>
#include <QJsonDocument>
#include <QTimer>
#include <QtWebSockets/QWebSocket>

namespace {
QString signedText(const QJsonObject& object, const QByteArray& key)
{
    return QString::fromUtf8(MessageEnvelope::canonicalText(MessageEnvelope::sign(object, key)));
}

// The ids are compared as doubles because JSON numbers are doubles, so 7 and 7.0 match.
bool sameTransfer(const QJsonObject& message, const QJsonObject& reference)
{
    return message.value(QLatin1String("action")) == reference.value(QLatin1String("action"))
        && message.value(QLatin1String("id")).toDouble()
        == reference.value(QLatin1String("id")).toDouble();
}
} // namespace

FilePush::FilePush(QWebSocket* agent, const QByteArray& sharedKey, QObject* parent)
    : QObject(parent)
    , m_agent(agent)
    , m_key(sharedKey)
{
    connect(agent, &QWebSocket::textMessageReceived, this, &FilePush::onText);
}

void FilePush::sendSigned(const QJsonObject& object)
{
    if (m_agent)
        m_agent->sendTextMessage(signedText(object, m_key));
}

void FilePush::start(const QJsonObject& description, QIODevice* data)
{
    m_description = description;
    m_data = data;
    // The size is read once from the device; a "size" already in the description is announced
    // instead, but chunking still stops at m_size.
    m_size = data->size();
    QJsonObject start = description;
    start.insert(QStringLiteral("start"), true);
    if (!start.contains(QLatin1String("size")))
        start.insert(QStringLiteral("size"), double(m_size));
    sendSigned(start);
}

void FilePush::onText(const QString& text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    // Skips anything after the end, messages for other transfers and messages without a hash, such
    // as the agent's ordinary envelopes on the same socket.
    if (m_ended || !sameTransfer(message, m_description)
        || !message.contains(QLatin1String("hash")))
        return;
    // An acknowledgement must match the SHA-1 of all bytes sent so far; the first one, before any
    // chunk, must carry the SHA-1 of empty input. A mismatch is ignored and nothing more is sent.
    if (QByteArray::fromHex(message.value(QLatin1String("hash")).toString().toLatin1())
        != m_hash.result())
        return;
    ++m_acks;
    emit acknowledged(m_sent);
    // For 70000 bytes the chunks are 32000, 32000 and 6000; the acknowledgement of the third finds
    // m_sent >= m_size and sends the end instead of a chunk. An empty device ends on the first
    // acknowledgement without sending any chunk.
    if (m_allSent || m_sent >= m_size) {
        if (!m_sendEnd)
            return;
        m_ended = true;
        sendSigned(QJsonObject { { QStringLiteral("action"), m_description.value("action") },
            { QStringLiteral("id"), m_description.value("id") },
            { QStringLiteral("status"), m_endStatus } });
        emit ended(m_endStatus);
        return;
    }
    // The index is compared with the number of chunks already sent, so pauseBeforeChunk(2, ms)
    // delays the third chunk; m_pauseMs is cleared so the pause happens only once.
    if (m_chunks == m_pauseIndex && m_pauseMs > 0) {
        const int pause = m_pauseMs;
        m_pauseMs = 0;
        QTimer::singleShot(pause, this, &FilePush::sendChunk);
        return;
    }
    sendChunk();
}

void FilePush::sendChunk()
{
    if (!m_agent || m_ended)
        return;
    const QByteArray chunk = m_data->read(ChunkSize);
    m_hash.addData(chunk);
    m_sent += chunk.size();
    ++m_chunks;
    if (m_sent >= m_size)
        m_allSent = true;
    m_agent->sendBinaryMessage(chunk);
}

FileCollect::FileCollect(QWebSocket* agent, const QByteArray& sharedKey, QObject* parent)
    : QObject(parent)
    , m_agent(agent)
    , m_key(sharedKey)
{
    connect(agent, &QWebSocket::textMessageReceived, this, &FileCollect::onText);
    connect(agent, &QWebSocket::binaryMessageReceived, this, &FileCollect::onBinary);
}

void FileCollect::acknowledge()
{
    if (!m_agent)
        return;
    QByteArray hash = m_hash.result();
    // With corruptHashFrom(3), every acknowledgement after the third chunk and later carries a
    // wrong hash; with 0, even the acknowledgement of the start is corrupted. Flipping the first
    // byte with 0x55 makes the hash differ.
    if (m_corruptFrom >= 0 && m_chunkSizes.size() >= m_corruptFrom)
        hash[0] = char(hash[0] ^ 0x55);
    m_agent->sendTextMessage(
        signedText(QJsonObject { { QStringLiteral("action"), m_start.value("action") },
                       { QStringLiteral("id"), m_start.value("id") },
                       { QStringLiteral("hash"), QString::fromLatin1(hash.toHex()) } },
            m_key));
}

void FileCollect::onText(const QString& text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    // Envelopes with a messageType are ordinary server traffic, not part of the transfer.
    if (message.contains(QLatin1String("messageType")))
        return;
    // Only the first start message is kept, with "auth" removed, and it is acknowledged with the
    // SHA-1 of no data.
    if (m_start.isEmpty()) {
        if (message.value(QLatin1String("start")).toBool() && message.contains("action")) {
            m_start = message;
            m_start.remove(QStringLiteral("auth"));
            emit transferStarted(m_start);
            acknowledge();
        }
        return;
    }
    // Only the first status message of the same transfer is recorded; later ones and chunks that
    // arrive after it are ignored.
    if (!m_final.isEmpty() || !sameTransfer(message, m_start)
        || !message.contains(QLatin1String("status")))
        return;
    m_final = message;
    m_final.remove(QStringLiteral("auth"));
    emit transferFinished(message.value(QLatin1String("status")).toBool());
}

void FileCollect::onBinary(const QByteArray& data)
{
    if (m_start.isEmpty() || !m_final.isEmpty())
        return;
    m_hash.addData(data);
    m_received += data.size();
    m_chunkSizes.append(int(data.size()));
    if (m_keepData)
        m_data += data;
    // With stopAcknowledgingAfter(2), chunks 1 and 2 are acknowledged; later chunks are still
    // hashed, counted and kept, but get no reply.
    if (m_ackLimit >= 0 && m_chunkSizes.size() > m_ackLimit)
        return;
    acknowledge();
}
