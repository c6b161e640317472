#pragma once

#include "common/limits.h"

#include <QFile>
#include <QNetworkReply>
#include <QObject>
#include <QString>

class HttpExchange;

// Sends a firmware image to a controller's HTTP upgrade service (port 8080, "/uploadUpgrade") in
// two multipart POST requests: the fixed upgrade description, then the image. Reports progress in
// whole percent (each distinct value once) and one final result. Each POST is bounded: its answer
// in size, and the whole exchange by the POST time-out, so the result always
// comes. Lives on the updater's thread.
class Vx600IMGUploader : public QObject
{
    Q_OBJECT

public:
    // Each POST fails when it has not finished within postTimeoutMs.
    explicit Vx600IMGUploader(
        int postTimeoutMs = Limits::FirmwarePostDeadlineMs, QObject* parent = nullptr);
    ~Vx600IMGUploader() override;

    // False when the image cannot be opened; then nothing is sent and no signal follows.
    bool upload(QString filePath, QString ip);

signals:
    void finished(bool success, QString strError);
    void progress(int perc);

protected slots:
    void on_initialReplyFinished();
    void on_initalReplyErrorOccurred(QNetworkReply::NetworkError code);
    void on_fileReplyFinished();
    void on_fileUploadProgress(qlonglong bytesSent, qlonglong bytesTotal);

private:
    int postTimeoutMs;
    // A POST of a body to the controller's upgrade service, not yet started.
    HttpExchange* post(const QByteArray& body, const QString& what);

    QString filePath;
    HttpExchange* initialReply = nullptr; // children
    HttpExchange* fileReply = nullptr;
    QString ip;
    QFile file;
    int lastPercent = 0;
};
