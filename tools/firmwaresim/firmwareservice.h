#pragma once

#include "httpservice.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

// A controller's firmware upgrade service as the agent meets it: HTTP on port 8080, multipart
// POSTs to "/uploadUpgrade". It parses every body, keeps the raw bodies and their parts, and
// records the last image received. Used by the tests and the demo.
class FirmwareService : public QObject
{
    Q_OBJECT

public:
    struct Part
    {
        QByteArray headers; // the part's header lines, as sent
        QString name;
        QString fileName;
        QByteArray contentType;
        QByteArray data;
    };
    struct Upload
    {
        QByteArray contentType; // the request's Content-Type header
        QByteArray body; // the raw body
        QList<Part> parts;
        bool closed = false; // the body ended with the closing boundary line
    };

    explicit FirmwareService(QObject* parent = nullptr);

    bool listen(const QHostAddress& address, quint16 port = 8080);
    quint16 port() const { return m_http.port(); }

    // The HTTP status answered to image uploads (200 unless a test wants a failure).
    void setImageStatus(int status) { m_imageStatus = status; }

    QList<Upload> uploads() const { return m_uploads; }
    QByteArray image() const { return m_image; }
    QString imageName() const { return m_imageName; }

    // Splits a multipart body at its boundary; pure, for the tests too.
    static QList<Part> parseMultipart(
        const QByteArray& body, const QByteArray& boundary, bool* closed = nullptr);

signals:
    void uploadReceived(int index);
    void imageReceived(QString name, qint64 size);

private:
    HttpService::Response handle(const HttpService::Request& request);

    HttpService m_http;
    int m_imageStatus = 200;
    QList<Upload> m_uploads;
    QByteArray m_image;
    QString m_imageName;
};
