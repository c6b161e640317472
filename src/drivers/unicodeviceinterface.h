#pragma once

#include "drivers/httpdeviceinterface.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkReply>
#include <QString>

#include <atomic>

// Driver of the controllers that expose the "unico/v1" HTTP API: a login on port 8088 gives a
// bearer token for the requests on port 19999. It polls firmware and model, Ethernet data and
// the node summary, answers presets and layers requests, and passes raw 55AA commands to port
// 5200. One request is outstanding at a time, as with the MX driver.
class UnicoDeviceInterface : public HttpDeviceInterface
{
    Q_OBJECT

public:
    static constexpr int RequestTimeoutMs = 1500;
    static constexpr int RawTimeoutMs = 2400;

    explicit UnicoDeviceInterface(
        DriverTimings timings = DriverTimings(), QObject* parent = nullptr);
    ~UnicoDeviceInterface() override;

    bool init(QString ip) override;
    void rawRequest(QByteArray cmd, void* custom) override;
    void presetsInformation(QString msgType, QJsonObject data, void* custom) override;

public slots:
    void sendGetRequest(QString url, int port, QString info);
    void sendPutRequest(QString url, QJsonObject data, QString info);
    void sendPostRequest(QString url, int port, QJsonObject data, QString info);

protected:
    void fetchDevice() override;
    void handleReply(const HttpRequester::Reply& reply) override;
    // A refused token is renewed before anything is concluded.
    void handleFailure(QNetworkReply::NetworkError code) override;

    void login();
    // GET of an API path, waited for; a token the device no longer accepts is renewed once and
    // the request repeated. False when `interrupt` ended the wait.
    bool authorizedGet(
        const QString& path, const QString& tag, int timeoutMs, const std::atomic<bool>& interrupt);

    QByteArray token;
    QJsonArray layers;

private:
    void onLogin(const HttpRequester::Reply& reply);
    void onFirmware(const QJsonObject& reply);
    void onEthernet(const HttpRequester::Reply& reply);
    void onNodeSummary(const QJsonObject& reply);
};
