#include "transfer/vx600imguploader.h"

#include "common/logging.h"
#include "common/ports.h"
#include "transfer/firmwaremultipart.h"

#include <QMetaEnum>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QUrl>

Vx600IMGUploader::Vx600IMGUploader(QObject* parent)
    : QObject(parent)
{ }

Vx600IMGUploader::~Vx600IMGUploader()
{
    for (QNetworkReply* reply : { initialReply, fileReply }) {
        if (!reply)
            continue;
        reply->disconnect(this);
        reply->abort();
        delete reply;
    }
    delete manager;
}

QNetworkRequest Vx600IMGUploader::upgradeRequest() const
{
    QUrl url;
    url.setScheme(QStringLiteral("http"));
    url.setHost(ip);
    url.setPort(Ports::FirmwareHttp);
    url.setPath(QString::fromLatin1(FirmwareMultipart::UpgradePath));
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, FirmwareMultipart::contentType());
    return request;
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
    manager = new QNetworkAccessManager(this);
    initialReply = manager->post(upgradeRequest(), FirmwareMultipart::descriptionBody());
    connect(initialReply, &QNetworkReply::finished, this,
        &Vx600IMGUploader::on_initialReplyFinished, Qt::QueuedConnection);
    connect(initialReply, &QNetworkReply::errorOccurred, this,
        &Vx600IMGUploader::on_initalReplyErrorOccurred);
    return true;
}

void Vx600IMGUploader::on_initalReplyErrorOccurred(QNetworkReply::NetworkError code)
{
    qCDebug(lcTransfer) << "Vx600IMGUploader inital request error"
                        << QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(code);
}

void Vx600IMGUploader::on_initialReplyFinished()
{
    // The description's answer carries nothing the image depends on: the image goes regardless.
    const QString name = FirmwareMultipart::imageName(filePath);
    const QByteArray body
        = FirmwareMultipart::imageHead(name) + file.readAll() + FirmwareMultipart::imageTail();
    fileReply = manager->post(upgradeRequest(), body);
    connect(
        fileReply, &QNetworkReply::uploadProgress, this, &Vx600IMGUploader::on_fileUploadProgress);
    connect(fileReply, &QNetworkReply::finished, this, &Vx600IMGUploader::on_fileReplyFinished);
    file.close();
}

void Vx600IMGUploader::on_fileUploadProgress(qlonglong bytesSent, qlonglong bytesTotal)
{
    const int percent = FirmwareMultipart::uploadPercent(bytesSent, bytesTotal);
    if (percent < 0 || percent == lastPercent)
        return;
    lastPercent = percent;
    emit progress(percent);
}

void Vx600IMGUploader::on_fileReplyFinished()
{
    if (fileReply->error() != QNetworkReply::NoError) {
        emit finished(
            false, QStringLiteral("File upload failed. %1").arg(fileReply->errorString()));
        return;
    }
    emit finished(true, QString());
}
