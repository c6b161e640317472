#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "common/replyroute.h"
#include "transfer/transfermessage.h"

class ServerPort;
class IMGReceiver;

// Receives one device file a server pushes ("SCR" command files, "MODBUSFILE" files) for the
// device of a serial; the TransferService files it into the device's data directory. Lives on
// the TransferService's downloader thread; start and quit may be called from any thread.
class DeviceFileDownloader : public QObject
{
    Q_OBJECT

public:
    DeviceFileDownloader(ServerPort* port, ReplyRoute srv, QString devSerial,
        const TransferTiming& timing = TransferTiming());
    ~DeviceFileDownloader() override;

    QString serial() const { return devSerial; }
    // Tells the server that pushed the file that it did not arrive where it belongs (the same
    // status as a failed transfer). On the downloader's thread.
    void reportFailure();

signals:
    // success, the device's serial, the received file's local path, the transfer type and the
    // (safe) name the file is to have.
    void downloadFinished(bool success, QString devSerial, QString fileName, QString transferType,
        QString origFileName);

public slots:
    void quit();
    void start(QJsonObject objInfo, QString transferType);

protected slots:
    void on_downloadFinished(bool status);

private:
    void sendStatus(const QJsonObject& data);
    void releaseReceiver();

    IMGReceiver* receiver = nullptr;
    QString devSerial;
    ServerPort* port = nullptr;
    ReplyRoute srv;
    TransferTiming timing;
    QString transferType;
    QString fileName;
    bool quitting = false;
};
