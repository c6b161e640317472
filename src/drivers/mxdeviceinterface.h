#pragma once

#include "drivers/httpdeviceinterface.h"

#include <QJsonObject>
#include <QString>

// Driver of the MX family: an HTTP API with JSON bodies on port 8001. It reads identity, screen
// layout, cabinet and receiving-card details, inputs and card monitoring, and sets brightness
// and test patterns. One request is outstanding at a time; each reply is routed to its parser by
// the tag it was sent with.
class MXDeviceInterface : public HttpDeviceInterface
{
    Q_OBJECT

public:
    explicit MXDeviceInterface(DriverTimings timings = DriverTimings(), QObject* parent = nullptr);
    ~MXDeviceInterface() override;

    bool init(QString ip) override;
    void setBrightness(double val) override;
    void setTestMode(quint8 port, int card, quint8 mode) override;

public slots:
    void sendGetRequest(QString url, QString info);
    void sendPutRequest(QString url, QJsonObject data, QString info);
    // Re-reads the cabinet details, publishes the document and reports it as updated.
    void resendCabinetInfo();

protected:
    void refreshCards() override;
    void fetchDevice() override;
    void handleReply(const HttpRequester::Reply& reply) override;

private:
    void applyIdentity(const QJsonObject& data);
};
