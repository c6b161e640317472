/*
 * Drives an MX controller over its HTTP API. init() probes the hardware endpoint and accepts the
 * device only if the reply yields a serial. fetchDevice() walks a fixed sequence of GETs
 * (hardware, screen, then cabinet, inputs and monitor), publishing the document after the
 * hardware, the screen and the last step. It stops early when requestPending is raised or a wait
 * is interrupted. Every reply lands in handleReply(), which parses it by tag into the shared
 * document; the cabinet, monitor, brightness and test-pattern steps all build on the screens array
 * the screen reply put there.
 */
#include "drivers/mxdeviceinterface.h"

#include "common/logging.h"
#include "common/ports.h"
#include "devices/deviceregistry.h"
#include "protocols/mxparsers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTimer>
#include <QUrl>

namespace {
const QString Hw = QStringLiteral("HW");
const QString ScreenInfo = QStringLiteral("SCR_INF");
const QString CabinetInfo = QStringLiteral("CAB_INF");
const QString InputsInfo = QStringLiteral("INPUTS_INFO");
const QString MonitorInfo = QStringLiteral("MONITOR_INF");
const QString SetBrightness = QStringLiteral("SET_BRI");
const QString TestMode = QStringLiteral("TEST_MODE");

// The URL of an API path; "%1" takes the device address.
QString apiUrl(const char* path)
{
    // Only the port is filled in here; sendGetRequest() and sendPutRequest() put the device
    // address into %1 with arg().
    return QStringLiteral("http://%1:") + QString::number(Ports::MxHttp) + QLatin1String(path);
}

const QString HwUrl = apiUrl("/api/v1/device/hw");
const QString ScreenUrl = apiUrl("/api/v1/screen");
const QString CabinetUrl = apiUrl("/api/v1/device/cabinet");
const QString InputsUrl = apiUrl("/api/v1/device/input/sources");
const QString MonitorUrl = apiUrl("/api/v1/device/monitor/info");
const QString BrightnessUrl = apiUrl("/api/v1/device/cabinet/brightness");
const QString TestPatternUrl = apiUrl("/api/v1/device/cabinet/testpattern");
} // namespace

MXDeviceInterface::MXDeviceInterface(DriverTimings timings, QObject* parent)
    : HttpDeviceInterface(timings, parent)
{ }

MXDeviceInterface::~MXDeviceInterface() = default;

bool MXDeviceInterface::init(QString address)
{
    BaseDeviceInterface::init(address);
    sendGetRequest(HwUrl, Hw);
    if (!awaitProbe())
        return false;
    // A probe that succeeded but gave no serial, or whose serial the registry refused, leaves the
    // device unaccepted.
    identified = !serial.isEmpty();
    return identified;
}

void MXDeviceInterface::sendGetRequest(QString url, QString info)
{
    http->send(HttpRequester::Method::Get, QUrl(url.arg(ip)), info);
}

void MXDeviceInterface::sendPutRequest(QString url, QJsonObject data, QString info)
{
    http->send(HttpRequester::Method::Put, QUrl(url.arg(ip)), info, data);
}

void MXDeviceInterface::fetchDevice()
{
    if (!isMonitored())
        return;

    sendGetRequest(HwUrl, Hw);
    // An interrupted wait returns at once and leaves the reply pending for the next request to
    // replace.
    if (!waitStep(replyTimeout()))
        return;
    // A failed hardware request, including a wait that ran out, marks the device offline and
    // reports -1 for this address.
    if (http->lastError() != QNetworkReply::NoError) {
        reportOffline();
        emit deviceFetched(ip, -1);
        return;
    }
    // The address was removed while the reply was on its way.
    if (serial.isEmpty())
        return;
    document.insert(QStringLiteral("offline"), -1);
    publishDocument();
    emit deviceFetched(ip, 1);

    const int timeout = replyTimeout();
    // Ends the poll here when a request arrived meanwhile, clearing the flag; the worker serves
    // that request once the poll has returned.
    if (requestPending.exchange(false))
        return;
    sendGetRequest(ScreenUrl, ScreenInfo);
    if (!waitStep(timeout))
        return;
    publishDocument();
    emit deviceFetched(ip, 1);

    // Cabinet and monitor details are merged into the screens array the screen reply built, so
    // they must come after it.
    for (const auto& [url, tag] : { std::pair { CabinetUrl, CabinetInfo },
             std::pair { InputsUrl, InputsInfo }, std::pair { MonitorUrl, MonitorInfo } }) {
        if (requestPending.exchange(false))
            return;
        sendGetRequest(url, tag);
        if (!waitStep(timeout))
            return;
    }
    publishDocument();
    // Reports 0 instead of 1 when a schedule reload was asked for during the poll, then clears
    // that flag.
    emit deviceFetched(ip, scheduleReloadPending.load() ? 0 : 1);
    scheduleReloadPending.exchange(false);
}

void MXDeviceInterface::handleReply(const HttpRequester::Reply& reply)
{
    const QString& tag = reply.tag;
    const bool usable = reply.error == QNetworkReply::NoError;
    // A failed reply, or one that MxParsers::successData() rejects, leaves data empty and the
    // document as it was.
    const std::optional<QJsonValue> data
        = usable ? MxParsers::successData(reply.body) : std::nullopt;

    if (tag == Hw) {
        if (data)
            applyIdentity(data->toObject());
    } else if (tag == ScreenInfo) {
        if (data) {
            document.insert(QStringLiteral("screens"),
                MxParsers::screens(
                    data->toObject(), document.value(QStringLiteral("screens")).toArray()));
        }
    } else if (tag == CabinetInfo) {
        if (data) {
            document.insert(QStringLiteral("screens"),
                MxParsers::applyCabinetDetails(
                    document.value(QStringLiteral("screens")).toArray(), data->toArray()));
        }
    } else if (tag == InputsInfo) {
        if (data)
            document.insert(QStringLiteral("inputs"), MxParsers::inputs(data->toArray()));
    } else if (tag == MonitorInfo) {
        if (data) {
            document.insert(QStringLiteral("screens"),
                MxParsers::applyMonitoring(
                    document.value(QStringLiteral("screens")).toArray(), data->toObject()));
        }
    } else if (tag == SetBrightness) {
        // Nothing to read: the next poll reports the new brightness.
    } else {
        qCDebug(lcMx).noquote().nospace()
            << "MX "
            << "Unhandled reply: " << QString::fromUtf8(reply.body) << "\n";
    }
}

void MXDeviceInterface::applyIdentity(const QJsonObject& data)
{
    const QJsonObject fields = MxParsers::identity(data);
    const QString deviceSerial = fields.value(QStringLiteral("serial")).toString();
    // A new serial is registered first. If the registry refuses it, the serial is cleared and no
    // field of the reply is kept, so init() rejects the device and fetchDevice() stops after the
    // hardware step.
    if (!deviceSerial.isEmpty() && deviceSerial != serial) {
        if (registerSerial(deviceSerial).outcome == DeviceRegistry::Identification::Refused) {
            serial.clear();
            return;
        }
    }
    for (auto it = fields.constBegin(); it != fields.constEnd(); ++it)
        document.insert(it.key(), it.value());
    document.insert(QStringLiteral("ip"), ip);
    if (!deviceSerial.isEmpty())
        serial = deviceSerial;
    // Keeps the previous model code when devtype is missing or not a number.
    modelCode = fields.value(QStringLiteral("devtype")).toInt(modelCode);
}

void MXDeviceInterface::setBrightness(double val)
{
    const QJsonObject body
        = MxParsers::brightnessBody(document.value(QStringLiteral("screens")).toArray(), val);
    // When brightnessBody() returns an empty object, no request goes out.
    if (body.isEmpty())
        return;
    // Any reply still pending is dropped quietly first, so send() does not log it as overwritten.
    http->discardPending();
    sendPutRequest(BrightnessUrl, body, SetBrightness);
    waitForCommand();
}

void MXDeviceInterface::setTestMode(quint8 port, int card, quint8 mode)
{
    const QJsonObject body = MxParsers::testModeBody(
        document.value(QStringLiteral("screens")).toArray(), port, card, mode);
    if (body.isEmpty())
        return;
    sendPutRequest(TestPatternUrl, body, TestMode);
    waitForCommand();
}

void MXDeviceInterface::refreshCards()
{
    // A refresh due while a reply is awaited waits for its turn.
    if (http->isWaiting()) {
        // Re-armed instead of run now, since a request sent from inside the wait would replace the
        // reply the poll is waiting for.
        restartRefreshTimer();
        return;
    }
    resendCabinetInfo();
}

void MXDeviceInterface::resendCabinetInfo()
{
    // Cleared so that the wait below runs until the reply or the timeout, instead of being
    // interrupted at once by a flag already set.
    requestPending.exchange(false);
    sendGetRequest(CabinetUrl, CabinetInfo);
    waitStep(replyTimeout());
    // Published however the wait ended, even when it was cut short or failed.
    publishDocument();
    emit deviceFetched(ip, 1);
}
