/*
 * Runs a firmware update in two stages on this object's thread: an IMGReceiver takes the image the
 * server pushes on the route, and on success a Vx600IMGUploader sends the received file to the
 * controller at the address. Each stage is created, moved to this thread and wired to a slot, and
 * the next step is queued when one ends. Every ending leads to quit, which tears down what runs,
 * emits updaterQuit and discards the image.
 */
#include "transfer/deviceupdater.h"

#include "common/logging.h"
#include "devices/deviceregistry.h"
#include "transfer/imgreceiver.h"
#include "transfer/serverport.h"
#include "transfer/vx600imguploader.h"

#include <QThread>

DeviceUpdater::DeviceUpdater(
    QString ip, ServerPort* port, ReplyRoute srv, const TransferTiming& timing)
    : ip(std::move(ip))
    , port(port)
    , srv(srv)
    , timing(timing)
{ }

DeviceUpdater::~DeviceUpdater()
{
    delete uploader;
    delete receiver;
}

void DeviceUpdater::start(QJsonObject objInfo)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, objInfo]() { start(objInfo); }, Qt::QueuedConnection);
        return;
    }
    doStart(objInfo);
}

void DeviceUpdater::doStart(const QJsonObject& objInfo)
{
    // One update per object: a second start while a stage runs, or any start after quit, is
    // ignored.
    if (quitting || receiver || uploader)
        return;
    // The serial is looked up from the registry here and again before uploading, so status updates
    // carry the serial the registry gives for the address at that moment.
    serial = DeviceRegistry::instance().serialForIp(ip);
    receiver = new IMGReceiver(port, srv, objInfo, timing.receiveTimeoutMs);
    receiver->setAction(QStringLiteral("IMG"));
    receiver->moveToThread(thread());
    connect(receiver, &IMGReceiver::transferFinished, this, &DeviceUpdater::on_downloadFinished);
    if (!receiver->start())
        on_downloadFinished(false);
}

void DeviceUpdater::sendStatus(const QString& message)
{
    if (port)
        port->postMessage(srv, QStringLiteral("statusupdate"), QStringLiteral("device"),
            QJsonObject {
                { QStringLiteral("serial"), serial }, { QStringLiteral("message"), message } });
}

void DeviceUpdater::on_downloadFinished(bool status)
{
    if (!receiver)
        return;
    // The path is kept before the receiver goes, since both the upload and quit's discard need it.
    imagePath = receiver->fileName();
    receiver->disconnect(this);
    receiver->deleteLater();
    receiver = nullptr;
    if (status) {
        // Queued, so the upload begins only after the receiver's finishing emit has returned.
        QMetaObject::invokeMethod(this, &DeviceUpdater::startUploading, Qt::QueuedConnection);
        return;
    }
    sendStatus(QStringLiteral("Download from server failed"));
    QMetaObject::invokeMethod(this, &DeviceUpdater::quit, Qt::QueuedConnection);
}

void DeviceUpdater::startUploading()
{
    if (quitting || uploader)
        return;
    serial = DeviceRegistry::instance().serialForIp(ip);
    uploader = new Vx600IMGUploader(timing.firmwarePostTimeoutMs);
    uploader->moveToThread(thread());
    connect(uploader, &Vx600IMGUploader::finished, this, &DeviceUpdater::on_uploadFinished);
    connect(uploader, &Vx600IMGUploader::progress, this, &DeviceUpdater::on_uploadProgress);
    if (!uploader->upload(imagePath, ip)) {
        // Without this the updater would wait for a result that never comes.
        sendStatus(QStringLiteral("File upload failed. Cannot open the received image"));
        QMetaObject::invokeMethod(this, &DeviceUpdater::quit, Qt::QueuedConnection);
    }
}

void DeviceUpdater::on_uploadProgress(int perc)
{
    sendStatus(QStringLiteral("%1% Uploaded").arg(perc));
}

void DeviceUpdater::on_uploadFinished(bool success, QString strError)
{
    // A failed upload reports the uploader's own error text as the status message.
    sendStatus(success ? QStringLiteral("Upload finished") : strError);
    QMetaObject::invokeMethod(this, &DeviceUpdater::quit, Qt::QueuedConnection);
}

void DeviceUpdater::quit()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &DeviceUpdater::quit, Qt::QueuedConnection);
        return;
    }
    if (quitting)
        return;
    quitting = true;
    // Whichever stage is running is destroyed; a receiver still present means the download never
    // finished, so its path is taken for the discard below.
    delete uploader;
    uploader = nullptr;
    if (receiver) {
        imagePath = receiver->fileName();
        delete receiver;
        receiver = nullptr;
    }
    emit updaterQuit(ip);
    deleteLater();
    // The image is discarded on every ending, success included; deleteLater only schedules
    // deletion, so members are still usable here.
    IMGReceiver::discardReceivedFile(imagePath);
}
