#pragma once

#include "devices/basedeviceinterface.h"
#include "drivers/drivertimings.h"
#include "protocols/vxregisters.h"

#include <QByteArray>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QtGlobal>

class QTcpSocket;

// Driver of the VX family of video processors and sending cards: 55AA register reads and writes
// over one TCP connection to port 5200. It identifies the model, polls identity, inputs, output
// ports, presets, the screen layout and every receiving card into the device document, and
// carries out brightness, test patterns, locking, serial changes, raw commands, presets and layer
// configuration. All I/O blocks the worker thread it lives on.
class VXDeviceInterface : public BaseDeviceInterface
{
    Q_OBJECT

public:
    static constexpr int RefreshIntervalMs = 1000;
    static constexpr int ReadTimeoutMs = 800;
    static constexpr int PresetReadTimeoutMs = 1500;
    static constexpr int RawTimeoutMs = 2400;
    static const QString ScreenId;

    explicit VXDeviceInterface(DriverTimings timings = DriverTimings(), QObject* parent = nullptr);
    ~VXDeviceInterface() override;

    bool init(QString ip) override;
    void rawRequest(QByteArray cmd, void* custom) override;
    void lockDevice(bool on) override;
    void setBrightness(double val) override;
    void setTestMode(quint8 port, int card, quint8 mode) override;
    // Runs a .scr command file of the device's data directory ("name", with "dest", "port" and
    // "card" to address its frames), reporting progress and the result through loadStatus. A
    // stop (the worker quits) ends it between commands and during its pauses; the result then
    // says "stopped": true, with an "error" telling how many commands ran.
    void loadBinFile(QJsonObject data, void* custom) override;
    void presetsInformation(QString msgType, QJsonObject data, void* custom) override;
    void changeDeviceSerial(QString strSerial) override;
    double toDeviceBrightness(double percent) override;

public slots:
    // Re-reads the screen configuration and the receiving cards, publishes the document and
    // reports it as updated.
    void resendCards();

protected:
    void refreshCards() override;
    void fetchDevice() override;
    void readSensor(int sensor, quint8 port, quint16 card, int* value, bool* valid) override;

    // One request on the driver's socket; the payload of the reply (empty when nothing usable
    // came back).
    QByteArray readPayload(const QByteArray& request, int timeoutMs = ReadTimeoutMs);
    QByteArray readRegister(quint32 reg, quint16 length, int timeoutMs = ReadTimeoutMs);
    // Writes a sending-card register and waits for the acknowledgement; the raw reply.
    QByteArray writeRegister(quint32 reg, const QByteArray& data);

    // The poll's steps, shared with drivers built on this one. Each returns false when a pending
    // request cut it short.
    // Loads the screen configuration file (or the default screen) and reads every receiving
    // card into it; on success the document's "screens" is the result.
    bool readScreens();
    // Reads one cabinet's receiving card into it.
    bool readCard(QJsonObject& cabinet);
    void readPorts();
    void readInputs();
    bool readPresets();

    // The screens of this device's screen configuration file, or the default screen.
    QJsonArray loadScreenConfiguration();
    // The path of the screen configuration file; empty when the device has no usable data
    // directory.
    QString screenConfigurationPath() const;

    // Aborts a step when a request is waiting (clearing the flag, so the poll is over).
    bool pendingAbort();

    const DriverTimings timings;
    QTcpSocket* socket = nullptr;
    QString firmware;
    QJsonArray screens;
    QByteArray portBlock;
    QList<quint32> cropRegisters;
    QList<quint32> layerRegisters;
    quint32 outputRegister = VxRegisters::Output;

private:
    // The last screen configuration file read and its layout: the file is read on every poll, but
    // parsed again only when it has changed.
    QByteArray lastScreenFile;
    QJsonArray lastScreenLayout;

    // The answer to a presets "request".
    QJsonObject presetsAndLayers();
    void applyPreset(int number);
    void writeLayers(const QJsonArray& layers);
    QString firmwareFromDevice();
};
