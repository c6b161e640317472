#pragma once

#include <QJsonObject>
#include <QObject>
#include <QString>

#include "common/replyroute.h"
#include "transfer/transfermessage.h"

class ServerPort;
class IMGReceiver;
class Vx600IMGUploader;

// Receives a firmware image a server pushes for the controller at an address and uploads it to
// the controller's HTTP upgrade service, reporting progress and the result to that server. Lives
// on the TransferService's updater thread; start and quit may be called from any thread.
class DeviceUpdater : public QObject
{
    Q_OBJECT

public:
    DeviceUpdater(QString ip, ServerPort* port, ReplyRoute srv,
        const TransferTiming& timing = TransferTiming());
    ~DeviceUpdater() override;

    QString address() const { return ip; }

signals:
    void updaterQuit(QString ip);

public slots:
    void quit();
    void start(QJsonObject objInfo);

protected slots:
    void on_downloadFinished(bool status);
    void startUploading();
    void on_uploadFinished(bool success, QString strError);
    void on_uploadProgress(int perc);

protected:
    virtual void doStart(const QJsonObject& objInfo);

    QString imagePath; // the received image

private:
    void sendStatus(const QString& message);

    QString ip;
    ServerPort* port = nullptr;
    ReplyRoute srv;
    TransferTiming timing;
    IMGReceiver* receiver = nullptr;
    Vx600IMGUploader* uploader = nullptr;
    QString serial;
    bool quitting = false;
};
