#pragma once

#include "devices/basedeviceinterface.h"
#include "drivers/httprequester.h"

#include <QJsonObject>
#include <QNetworkReply>
#include <QString>

#include <atomic>

// Driver of the MX family: an HTTP API with JSON bodies on port 8001. It reads identity, screen
// layout, cabinet and receiving-card details, inputs and card monitoring, and sets brightness
// and test patterns. One request is outstanding at a time; each reply is routed to its parser by
// the tag it was sent with.
class MXDeviceInterface : public BaseDeviceInterface
{
    Q_OBJECT

public:
    static constexpr int InitTimeoutMs = 1500;
    static constexpr int DefaultReplyTimeoutMs = 5000;

    explicit MXDeviceInterface(QObject* parent = nullptr);
    ~MXDeviceInterface() override;

    bool init(QString ip) override;
    void setBrightness(double val) override;
    void setTestMode(quint8 port, int card, quint8 mode) override;

    // How long a poll waits for each reply (5000 ms; tests shorten it). Applies to every MX
    // driver.
    static void setReplyTimeout(int milliseconds);
    static int replyTimeout();

signals:
    void replyReady();

public slots:
    void sendGetRequest(QString url, QString info);
    void sendPutRequest(QString url, QJsonObject data, QString info);
    // Re-reads the cabinet details, publishes the document and reports it as updated.
    void resendCabinetInfo();

protected slots:
    void on_httpErrorOccurred(QNetworkReply::NetworkError code);
    void on_httpReady(const HttpRequester::Reply& reply);

protected:
    void refreshCards() override;
    void fetchDevice() override;

    // Waits for the pending reply; false when a request raised meanwhile ends the poll (the
    // flag is then cleared).
    bool waitStep(int timeoutMs);
    // Waits for the reply to a command (brightness, test pattern).
    void waitForCommand();
    void markOffline();

    HttpRequester* http = nullptr;
    // Set once init() has accepted the device: failures while probing say nothing about a
    // device that is not of this family.
    bool identified = false;

private:
    void applyIdentity(const QJsonObject& data);
    QJsonObject devicePut(const QString& path) const;

    static std::atomic<int> s_replyTimeoutMs;
};
