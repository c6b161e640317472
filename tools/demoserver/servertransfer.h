#pragma once

#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class QIODevice;
class QWebSocket;

// The server's side of a file pushed to an agent: a signed start message ("action", "start":
// true, "id", "file", "size", "serial", "ip"), then one binary chunk per acknowledgement whose
// SHA-1 matches what was sent, then the signed end message with "status" true. Used by the demo
// server and the tests.
class FilePush : public QObject
{
    Q_OBJECT

public:
    static constexpr int ChunkSize = 32000;

    FilePush(QWebSocket* agent, const QByteArray& sharedKey, QObject* parent = nullptr);

    // The start message's members ("action", "id", "file", "size", "serial", "ip", ...); "start"
    // is added. The data is sent in chunks of ChunkSize; device (not owned) may be a file.
    void start(const QJsonObject& description, QIODevice* data);

    // Tests: wait this long before sending the chunk with this index (0-based).
    void pauseBeforeChunk(int index, int ms)
    {
        m_pauseIndex = index;
        m_pauseMs = ms;
    }
    // Tests: the end message says this instead of true.
    void setEndStatus(bool status) { m_endStatus = status; }
    // Tests: no end message is sent after the last acknowledgement.
    void setSendEnd(bool send) { m_sendEnd = send; }

    qint64 bytesSent() const { return m_sent; }
    int acknowledgements() const { return m_acks; }
    bool hasEnded() const { return m_ended; }

signals:
    void acknowledged(qint64 bytes);
    void ended(bool status);

private:
    void onText(const QString& text);
    void sendChunk();
    void sendSigned(const QJsonObject& object);

    QPointer<QWebSocket> m_agent;
    QByteArray m_key;
    QJsonObject m_description;
    QIODevice* m_data = nullptr;
    QCryptographicHash m_hash { QCryptographicHash::Sha1 };
    qint64 m_sent = 0;
    qint64 m_size = 0;
    int m_chunks = 0;
    int m_acks = 0;
    bool m_allSent = false;
    bool m_ended = false;
    bool m_endStatus = true;
    bool m_sendEnd = true;
    int m_pauseIndex = -1;
    int m_pauseMs = 0;
};

// The server's side of a file an agent uploads: on the agent's signed start message it answers
// with acknowledgements carrying the SHA-1 of everything received, one per binary message, and
// records the final status. The received bytes are kept (or only counted, for large transfers).
class FileCollect : public QObject
{
    Q_OBJECT

public:
    FileCollect(QWebSocket* agent, const QByteArray& sharedKey, QObject* parent = nullptr);

    void setKeepData(bool keep) { m_keepData = keep; }
    // Tests: stop acknowledging after this many binary messages.
    void stopAcknowledgingAfter(int chunks) { m_ackLimit = chunks; }
    // Tests: acknowledge with a wrong hash from this chunk on.
    void corruptHashFrom(int chunk) { m_corruptFrom = chunk; }

    QJsonObject startMessage() const { return m_start; }
    QJsonObject finalMessage() const { return m_final; }
    QByteArray data() const { return m_data; }
    qint64 bytesReceived() const { return m_received; }
    QList<int> chunkSizes() const { return m_chunkSizes; }
    bool started() const { return !m_start.isEmpty(); }
    bool finished() const { return !m_final.isEmpty(); }

signals:
    void transferStarted(QJsonObject start);
    void transferFinished(bool status);

private:
    void onText(const QString& text);
    void onBinary(const QByteArray& data);
    void acknowledge();

    QPointer<QWebSocket> m_agent;
    QByteArray m_key;
    QJsonObject m_start;
    QJsonObject m_final;
    QByteArray m_data;
    QCryptographicHash m_hash { QCryptographicHash::Sha1 };
    qint64 m_received = 0;
    QList<int> m_chunkSizes;
    bool m_keepData = true;
    int m_ackLimit = -1;
    int m_corruptFrom = -1;
};
