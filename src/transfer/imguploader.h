#pragma once

#include <QCryptographicHash>
#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "common/replyroute.h"
#include "transfer/transfermessage.h"

class ServerPort;

// Sends one local file to a server over its authenticated WebSocket: a signed start message,
// then one binary chunk of at most 32000 bytes per acknowledgement (stop-and-wait), each
// acknowledgement echoing the SHA-1 of every byte received so far, then a signed final status.
// The file is streamed from disk, never held whole. Lives on the Client's thread; the owner
// releases it on transferCompleted or transferFailed (each comes at most once, and never both).
class IMGUploader : public QObject
{
    Q_OBJECT

public:
    static constexpr qint64 ChunkSize = 32000;

    IMGUploader(ServerPort* port, ReplyRoute route, QString ip, QString serial,
        const TransferTiming& timing = TransferTiming());
    ~IMGUploader() override;

    // False when a transfer is already running or the file cannot be opened.
    bool start(QString path, QString type);
    qulonglong transferId() const { return m_id; }

signals:
    void transferCompleted(qulonglong id);
    void transferFailed(qulonglong id, QString reason);
    void transferProgress(qulonglong id, int percent);

public slots:
    void on_textMessage(QString msg);
    void on_socketDisconnected(QString reason);
    void on_checkUploadTimer();
    void sendNextChunk();
    void initTransfer();
    void finishTransfer();

private:
    void sendSigned(const QJsonObject& object);
    void stop();
    void fail(const QString& reason);

    QPointer<ServerPort> m_port;
    ReplyRoute m_route;
    QElapsedTimer m_watchdog;
    QTimer m_checkTimer;
    QFile m_file;
    QCryptographicHash m_hash { QCryptographicHash::Sha1 };
    QString m_ip;
    QString m_serial;
    bool m_finished = false;
    bool m_done = false; // a result was signalled; nothing more happens
    int m_lastPercent = 0;
    QString m_type;
    qulonglong m_id = 0;
    int m_timeoutMs = 3000;
    QByteArray m_key;
};
