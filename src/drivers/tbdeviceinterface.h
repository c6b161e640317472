#pragma once

#include "drivers/vxdeviceinterface.h"

#include <QJsonObject>
#include <QString>

// Driver of the TB family: identified by a UDP query (ports 15999, then 16601) answered with a
// JSON description; everything else is the VX family's 55AA register protocol on port 5200,
// inherited from VXDeviceInterface. A poll reads the receiving cards and the output ports.
class TBDeviceInterface : public VXDeviceInterface
{
    Q_OBJECT

public:
    explicit TBDeviceInterface(DriverTimings timings = DriverTimings(), QObject* parent = nullptr);
    ~TBDeviceInterface() override;

    bool init(QString ip) override;

protected:
    void fetchDevice() override;

    // Asks the device for its description; true when it answered one. Fills the identity.
    bool queryIdentity();

private:
    void applyDescription(const QJsonObject& description);
    // The device answered neither its identity query nor its registers.
    void reportSilence();
};
