#pragma once

#include "common/replyroute.h"
#include "transfer/transfermessage.h"

#include <QDeadlineTimer>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QThread>

class DeviceFileDownloader;
class DeviceUpdater;
class IMGUploader;
class QJsonObject;
class ServerPort;

// The transfers a server starts for a device: firmware updates (one DeviceUpdater per controller
// address) and device files (one DeviceFileDownloader per serial), each kind on a thread of its
// own, the filing of a received device file into the device's data directory, and the one upload
// of a device's file to a server. The transfers report to the server that asked through the port,
// by that connection's route.
//
// Lives on the thread that creates it (the Client's). startUpdater, startDownloader and has* may
// be called from any thread; the upload's methods on this object's thread.
class TransferService : public QObject
{
    Q_OBJECT

public:
    explicit TransferService(ServerPort* port, const TransferTiming& timing = TransferTiming(),
        QObject* parent = nullptr);
    // Expects shutdown() to have ended every transfer thread.
    ~TransferService() override;

    // A downloader of a device file for the serial, on the downloader thread; null when one is
    // already running for that serial. The received file is filed when it has arrived.
    DeviceFileDownloader* startDownloader(const QString& devSerial, ReplyRoute route);
    // An updater of the controller at the address, on the updater thread; null when one is
    // already running for that address (looked up and created under one lock).
    DeviceUpdater* startUpdater(const QString& ip, ReplyRoute route);
    bool hasUpdater(const QString& ip);
    bool hasDownloader(const QString& devSerial);

    // Starts sending the file a server asked for ("file"/"request": "serial", "file", "ip",
    // "type") to that server. Empty when it started, else the reason it did not.
    QString startUpload(const QJsonObject& data, ReplyRoute route);
    bool uploadRunning() const { return m_uploader != nullptr; }

    // Stops every transfer and waits for the two threads to end, at most until the deadline.
    // False when a thread was still running then: this object must then not be destroyed (the
    // thread may still call it) and the process should end without destroying what it uses.
    bool shutdown(QDeadlineTimer deadline);

signals:
    // A device file transfer ended: filed (with the path it has now) or not.
    void downloadFinished(
        bool success, QString deviceSerial, QString fileName, QString transferType);
    // The upload ended; it is released by then.
    void uploadCompleted(qulonglong id);
    void uploadFailed(qulonglong id, QString reason);

private slots:
    // Runs on the updater thread as part of the updater's quit.
    void on_updaterQuit(QString ip);
    // Runs on the downloader thread: files the received file into the device's data directory.
    void on_downloaderFinished(bool success, QString devSerial, QString fileName,
        QString transferType, QString origFileName);

private:
    void releaseUploader();

    ServerPort* m_port = nullptr;
    const TransferTiming m_timing;
    IMGUploader* m_uploader = nullptr; // the one upload to a server, when running
    QMap<QString, DeviceUpdater*> m_updaters;
    QMutex m_updatersLock;
    QThread m_updaterThread;
    QMap<QString, DeviceFileDownloader*> m_downloaders;
    QMutex m_downloadersLock;
    QThread m_downloaderThread;
};
