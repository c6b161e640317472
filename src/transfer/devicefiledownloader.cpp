#include "transfer/devicefiledownloader.h"

#include "common/logging.h"
#include "transfer/imgreceiver.h"
#include "transfer/serverport.h"
#include "transfer/transfermessage.h"

#include <QDateTime>
#include <QThread>

DeviceFileDownloader::DeviceFileDownloader(
    ServerPort* port, ReplyRoute srv, QString devSerial, const TransferTiming& timing)
    : devSerial(std::move(devSerial))
    , port(port)
    , srv(srv)
    , timing(timing)
{ }

DeviceFileDownloader::~DeviceFileDownloader()
{
    delete receiver;
}

void DeviceFileDownloader::start(QJsonObject objInfo, QString type)
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, objInfo, type]() { start(objInfo, type); }, Qt::QueuedConnection);
        return;
    }
    if (quitting || receiver)
        return;
    transferType = type;
    fileName = TransferMessage::safeFileName(objInfo.value(QLatin1String("file")).toString());
    if (fileName.isEmpty())
        fileName = QStringLiteral("Received %1.%2")
                       .arg(QDateTime::currentDateTime().toString(QStringLiteral("hh-mm mm-DD-yy")),
                           transferType.toLower());

    receiver = new IMGReceiver(port, srv, objInfo, timing.receiveTimeoutMs);
    receiver->setAction(transferType);
    receiver->moveToThread(thread());
    connect(
        receiver, &IMGReceiver::transferFinished, this, &DeviceFileDownloader::on_downloadFinished);
    if (!receiver->start())
        on_downloadFinished(false);
}

void DeviceFileDownloader::sendStatus(const QJsonObject& data)
{
    if (port)
        port->postMessage(srv, QStringLiteral("statusupdate"), QStringLiteral("device"), data);
}

void DeviceFileDownloader::reportFailure()
{
    sendStatus(QJsonObject { { QStringLiteral("message"), QStringLiteral("Download failed") },
        { QStringLiteral("serial"), devSerial } });
}

void DeviceFileDownloader::releaseReceiver()
{
    if (!receiver)
        return;
    receiver->disconnect(this);
    receiver->deleteLater();
    receiver = nullptr;
}

void DeviceFileDownloader::on_downloadFinished(bool status)
{
    if (!receiver)
        return;
    if (status) {
        emit downloadFinished(true, devSerial, receiver->fileName(), transferType, fileName);
    } else {
        IMGReceiver::discardReceivedFile(receiver->fileName());
        reportFailure();
        emit downloadFinished(false, devSerial, QString(), transferType, QString());
    }
    releaseReceiver();
    // At once, not queued: the controller may end the idle transfer thread before a queued call
    // runs, and this object would never be deleted. Its deletion is deferred, which a thread also
    // carries out when it ends.
    quit();
}

void DeviceFileDownloader::quit()
{
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(this, &DeviceFileDownloader::quit, Qt::QueuedConnection);
        return;
    }
    if (quitting)
        return;
    quitting = true;
    if (receiver) {
        // Interrupted: what arrived so far is of no use. The file is closed before it is removed
        // (Windows removes no file that is still open).
        receiver->cancel();
        IMGReceiver::discardReceivedFile(receiver->fileName());
        releaseReceiver();
        emit downloadFinished(false, devSerial, QString(), transferType, QString());
    }
    deleteLater();
}
