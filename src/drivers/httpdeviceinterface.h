#pragma once

#include "devices/basedeviceinterface.h"
#include "drivers/drivertimings.h"
#include "drivers/httprequester.h"

#include <QNetworkReply>
#include <QString>

#include <atomic>

// The shared part of the drivers that speak HTTP to their controllers (MX, Unico): the one
// HttpRequester with its one outstanding request, the probe of init(), the waits of a poll and
// of a command, and what a failed request of a known device means (it goes offline). A derived
// driver sends its requests through `http` and reads every finished reply in handleReply().
class HttpDeviceInterface : public BaseDeviceInterface
{
    Q_OBJECT

public:
    // How long init() waits for the answer to the probe.
    static constexpr int InitTimeoutMs = 1500;

    explicit HttpDeviceInterface(DriverTimings timings, QObject* parent = nullptr);
    ~HttpDeviceInterface() override;

    // How long a poll waits for each reply.
    int replyTimeout() const { return timings.replyTimeoutMs; }

protected:
    // Every finished reply, by the tag it was sent with.
    virtual void handleReply(const HttpRequester::Reply& reply) = 0;
    // A request failed. Once the device is identified, its record (under the serial the registry
    // knows for the address) goes offline; a failed probe says nothing about a device of another
    // family.
    virtual void handleFailure(QNetworkReply::NetworkError code);

    // Waits for the reply to the probe init() has sent, at most InitTimeoutMs (a request raised
    // meanwhile does not end it); false, with the reply dropped, when the probe failed.
    bool awaitProbe();
    // Waits for the pending reply; false when a request raised meanwhile ends the poll (the
    // flag is then cleared).
    bool waitStep(int timeoutMs);
    // Waits for the reply to a command (brightness, test pattern).
    void waitForCommand();

    const DriverTimings timings;
    HttpRequester* http = nullptr;
    // Set once init() has accepted the device: failures while probing say nothing about a
    // device that is not of this family.
    bool identified = false;
};
