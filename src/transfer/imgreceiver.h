#pragma once

#include <QCryptographicHash>
#include <QFile>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

#include "common/replyroute.h"
#include "transfer/transfermessage.h"

class ServerPort;

// Receives one file a server pushes over its authenticated WebSocket as binary messages, into a
// directory of its own below the temporary directory, acknowledging every chunk with the SHA-1
// of all bytes received so far. Lives on its owner's thread; what the connection of its route
// receives comes from the port, and acknowledgements go out through it (queued onto the port's
// thread). transferFinished comes exactly once per started receipt.
//
// A receipt takes at most the "size" the server declared: a chunk beyond it ends the receipt as
// a failure, unwritten. Binary chunks carry no transfer id, so one connection carries one
// receipt at a time: start() refuses a second while the first runs.
class IMGReceiver : public QObject
{
    Q_OBJECT

public:
    // A receipt ends when no data came for receiveTimeoutMs after an acknowledgement.
    IMGReceiver(ServerPort* port, ReplyRoute route, QJsonObject info,
        int receiveTimeoutMs = TransferTiming().receiveTimeoutMs);
    ~IMGReceiver() override;

    void setAction(const QString& action) { m_action = action; }
    QString action() const { return m_action; }
    // The name the server gave, reduced to a safe base name (empty when none was usable).
    QString requestedName() const { return m_requestedName; }
    // After a successful start: the absolute path of the local file.
    QString fileName() const { return m_fileName; }
    double transferId() const { return m_id; }

    // False when the file cannot be made, or when another receipt runs on the same connection.
    bool start();
    // Ends the receipt without a result (the owner gives up on it): the file is closed, so that
    // it can be removed, nothing more is written or acknowledged, transferFinished never comes.
    void cancel();

    // Removes a file this class received, with the directory made for it.
    static void discardReceivedFile(const QString& path);

signals:
    void transferFinished(bool status);
    void progress(int perc);

public slots:
    void on_textMessage(QString msg);
    void on_socketDisconnected();
    void on_checkUploadTimer();
    void on_binaryMessage(QByteArray data);
    void finishTransfer(bool status);
    void sendTransferStatus();

private:
    // Makes this the receipt of its connection; false when another one holds it.
    bool claimConnection();
    void releaseConnection();

    QString m_dev;
    QString m_requestedName;
    QString m_fileName;
    double m_id = 0;
    QCryptographicHash m_hash { QCryptographicHash::Sha1 };
    QPointer<ServerPort> m_port;
    ReplyRoute m_route;
    // Single shot, re-armed by every acknowledgement: it fires exactly when no data followed one
    // in time.
    QTimer m_checkTimer;
    QFile m_file;
    qint64 m_size = 0;
    qint64 m_received = 0;
    // The connection this receipt holds.
    ReplyRoute m_claimed;
    int m_lastPercent = -1;
    QString m_action;
    QString m_serial;
    bool m_done = false;
    QByteArray m_key;
};
