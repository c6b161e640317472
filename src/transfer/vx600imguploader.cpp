/*
 * Uploads a firmware image to a controller over HTTP in two POSTs. upload() opens the file and
 * starts the description POST. When that exchange finishes, on_initialReplyFinished reads the
 * whole image into one body and starts the image POST. That POST's upload progress and finish are
 * passed on as the progress and finished signals. Both exchanges are children of this object; on
 * destruction they are cut off from it and aborted.
 */
#include "transfer/vx600imguploader.h"

#include "common/httpexchange.h"
#include "common/logging.h"
#include "common/ports.h"
#include "transfer/firmwaremultipart.h"
#include "transfer/transfermessage.h"

#include <QMetaEnum>
#include <QUrl>

Vx600IMGUploader::Vx600IMGUploader(int postTimeoutMs, QObject* parent)
    : QObject(parent)
    , postTimeoutMs(postTimeoutMs)
{ }

Vx600IMGUploader::~Vx600IMGUploader()
{
    // Disconnecting first keeps any finished that the abort raises from reaching slots of an
    // object that is being destroyed.
    for (HttpExchange* exchange : { initialReply, fileReply }) {
        if (!exchange)
            continue;
        exchange->disconnect(this);
        exchange->abort();
    }
}

HttpExchange* Vx600IMGUploader::post(const QByteArray& body, const QString& what)
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(ip);
    url.setPort(Ports::FirmwareHttp);
    url.setPath(QString::fromLatin1(FirmwareMultipart::UpgradePath));
    HttpExchange::Request request;
    request.method = "POST";
    request.url = url;
    request.headers = { { "Content-Type", FirmwareMultipart::contentType() } };
    request.body = body;
    // A service that takes the POST and never answers (or answers without end) must not hold the
    // updater: every later image for this controller would be refused while it runs.
    return new HttpExchange(std::move(request),
        HttpExchange::Bounds { Limits::FirmwareReplyMaxBytes, postTimeoutMs }, lcTransfer,
        what + QLatin1Char(' ') + ip, this);
}

bool Vx600IMGUploader::upload(QString path, QString address)
{
    ip = std::move(address);
    filePath = std::move(path);
    file.setFileName(filePath);
    if (!file.open(QIODevice::ReadOnly)) {
        qCDebug(lcTransfer) << "Vx600IMGUploader: cannot open" << filePath << file.errorString();
        return false;
    }
    initialReply
        = post(FirmwareMultipart::descriptionBody(), QStringLiteral("Firmware description upload"));
    // With its default connection on one thread, this lambda runs inside the finished emission and
    // only logs the error. The queued slot below still sends the image.
    connect(initialReply, &HttpExchange::finished, this, [this] {
        if (initialReply->error() != QNetworkReply::NoError)
            on_initalReplyErrorOccurred(initialReply->error());
    });
    // Queued, so the image POST is created and started from the event loop after the description's
    // finished emission has returned.
    connect(initialReply, &HttpExchange::finished, this, &Vx600IMGUploader::on_initialReplyFinished,
        Qt::QueuedConnection);
    initialReply->start();
    return true;
}

void Vx600IMGUploader::on_initalReplyErrorOccurred(QNetworkReply::NetworkError code)
{
    qCDebug(lcTransfer) << "Vx600IMGUploader inital request error"
                        << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
}

void Vx600IMGUploader::on_initialReplyFinished()
{
    // A second finished from the description exchange must not start a second image POST.
    if (fileReply)
        return;
    // The description's answer carries nothing the image depends on: the image goes regardless.
    const QString name = FirmwareMultipart::imageName(filePath);
    const QByteArray body
        = FirmwareMultipart::imageHead(name) + file.readAll() + FirmwareMultipart::imageTail();
    fileReply = post(body, QStringLiteral("Firmware image upload"));
    connect(
        fileReply, &HttpExchange::uploadProgress, this, &Vx600IMGUploader::on_fileUploadProgress);
    connect(fileReply, &HttpExchange::finished, this, &Vx600IMGUploader::on_fileReplyFinished);
    // The file's contents are already in the body, so it is closed before the POST starts and is
    // not read again.
    file.close();
    fileReply->start();
}

void Vx600IMGUploader::on_fileUploadProgress(qlonglong bytesSent, qlonglong bytesTotal)
{
    const int percent = FirmwareMultipart::uploadPercent(bytesSent, bytesTotal);
    // Negative percents are dropped and repeats are not emitted again. Because lastPercent starts
    // at 0, a 0% is never emitted.
    if (percent < 0 || percent == lastPercent)
        return;
    lastPercent = percent;
    emit progress(percent);
}

void Vx600IMGUploader::on_fileReplyFinished()
{
    // Any error of the image exchange fails the whole upload, whatever the description POST
    // returned.
    if (fileReply->error() != QNetworkReply::NoError) {
        // A bound that was hit names itself ("No complete reply within 300000 ms").
        emit finished(
            false, QStringLiteral("File upload failed. %1").arg(fileReply->errorString()));
        return;
    }
    emit finished(true, QString());
}
