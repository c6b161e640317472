/*
 * Drives a device through a tagged HTTP requester: a login POST yields a bearer token that every
 * later GET carries. handleReply routes each reply by the tag it was sent with to a handler that
 * updates the token, serial, model, MAC, custom name or layers. fetchDevice sends the firmware
 * request first, then the Ethernet, summary and presets requests, waiting for each. It stops early
 * when a request is pending or monitoring has ended. authorizedGet renews a refused token with one
 * login, and handleFailure lets authentication errors pass so that they are settled there rather
 * than treated as a failure.
 */
#include "drivers/unicodeviceinterface.h"

#include "common/logging.h"
#include "common/ports.h"
#include "common/settings.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "protocols/modeltables.h"
#include "protocols/unicoparsers.h"

#include <QTcpSocket>
#include <QUrl>

namespace {
// Reply tags: handleReply compares a reply's tag against these to choose its handler.
const QString Login = QStringLiteral("LOGIN");
const QString FirmwareInfo = QStringLiteral("FW_INFO");
const QString EthernetInfo = QStringLiteral("ETH_INFO");
const QString NodeSummary = QStringLiteral("NODE_SUMMARY");
const QString Presets = QStringLiteral("PRESETS");
const QString Layers = QStringLiteral("LAYERS");

// Filled in order with the IP and then the port, as sendPostRequest does.
const QString LoginUrl = QStringLiteral("http://%1:%2/unico/v1/system/auth/login");
const QString ApiUrl = QStringLiteral("http://%1:%2/%3");
const QString FirmwarePath = QStringLiteral("unico/v1/node/firmware/version");
const QString EthernetPath = QStringLiteral("unico/v1/node/ethernet");
const QString SummaryPath = QStringLiteral("unico/v1/node/summary?nodeId=1");
const QString PresetsPath = QStringLiteral("unico/v1/preset/list-detail");
const QString LayersPath = QStringLiteral("unico/v1/layers/list-detail");

// An interrupt flag that nothing sets: waits given it run until a reply or their timeout.
const std::atomic<bool> Never { false };
} // namespace

UnicoDeviceInterface::UnicoDeviceInterface(DriverTimings timings, QObject* parent)
    : HttpDeviceInterface(timings, parent)
{ }

UnicoDeviceInterface::~UnicoDeviceInterface() = default;

bool UnicoDeviceInterface::init(QString address)
{
    // The registry's serial for the address is read right after the common setup.
    BaseDeviceInterface::init(address);
    document.insert(QStringLiteral("ip"), ip);
    // A placeholder serial names no device: the firmware reply brings the real one.
    const QString registered = DeviceRegistry::instance().serialForIp(ip);
    if (!registered.contains(QLatin1Char('@')))
        serial = registered;
    if (!serial.isEmpty())
        document.insert(QStringLiteral("serial"), serial);
    // awaitProbe waits for the login reply; onLogin has set or cleared the token by the time it
    // returns true.
    login();
    if (!awaitProbe())
        return false;
    // A device that answered but gave no token counts as not identified.
    identified = !token.isEmpty();
    return identified;
}

void UnicoDeviceInterface::sendGetRequest(QString url, int port, QString info)
{
    // Every GET carries the current token; after a failed login it is empty, and the device may
    // refuse the request, which authorizedGet answers with a new login.
    const HttpRequester::Headers headers { { "Authorization", "Bearer " + token },
        { "IP", "127.0.0.1" }, { "Port", QByteArray::number(Ports::UnicoLogin) } };
    http->send(HttpRequester::Method::Get, QUrl(ApiUrl.arg(ip).arg(port).arg(url)), info,
        QJsonObject(), headers);
}

void UnicoDeviceInterface::sendPutRequest(QString url, QJsonObject data, QString info)
{
    // Unlike the other two senders, the URL here takes only the IP, so it must contain %1 and no
    // port placeholder.
    http->send(HttpRequester::Method::Put, QUrl(url.arg(ip)), info, data);
}

void UnicoDeviceInterface::sendPostRequest(QString url, int port, QJsonObject data, QString info)
{
    // The URL takes the IP, then the port, which fits LoginUrl.
    http->send(HttpRequester::Method::Post, QUrl(url.arg(ip).arg(port)), info, data);
}

void UnicoDeviceInterface::login()
{
    sendPostRequest(LoginUrl, Ports::UnicoLogin,
        UnicoParsers::loginBody(ClientSettings().unicoPassword()), Login);
}

bool UnicoDeviceInterface::authorizedGet(
    const QString& path, const QString& tag, int timeoutMs, const std::atomic<bool>& interrupt)
{
    // Returns true whenever the wait was not interrupted, even on a timeout or error; callers read
    // http->lastError() and the token for the outcome.
    sendGetRequest(path, Ports::UnicoApi, tag);
    if (http->waitForReply(timeoutMs, interrupt) == HttpRequester::Wait::Interrupted)
        return false;
    // Any error other than a refused token is left for the caller to judge.
    if (http->lastError() != QNetworkReply::AuthenticationRequiredError)
        return true;
    // The device no longer takes the token (it restarted, or the token expired): one new login,
    // then the request once more.
    qCDebug(lcUnico) << "Token refused by" << ip << "; logging in again";
    login();
    // The login reply is waited for with the init timeout; onLogin leaves the token empty if the
    // login failed.
    if (http->waitForReply(InitTimeoutMs, interrupt) == HttpRequester::Wait::Interrupted)
        return false;
    // A failed login is not retried: the caller finds the empty token and reports the device
    // offline.
    if (token.isEmpty())
        return true;
    sendGetRequest(path, Ports::UnicoApi, tag);
    return http->waitForReply(timeoutMs, interrupt) != HttpRequester::Wait::Interrupted;
}

void UnicoDeviceInterface::fetchDevice()
{
    // When interrupted, the pending flag is consumed and the poll ends without any report, leaving
    // the request to run.
    if (!authorizedGet(FirmwarePath, FirmwareInfo, replyTimeout(), requestPending)) {
        requestPending.exchange(false);
        return;
    }
    // No token after the renewed login: the device no longer lets the agent in.
    if (http->lastError() != QNetworkReply::NoError || token.isEmpty()) {
        reportOffline();
        emit deviceFetched(ip, -1);
        return;
    }
    for (const auto& [path, tag] : { std::pair { EthernetPath, EthernetInfo },
             std::pair { SummaryPath, NodeSummary }, std::pair { PresetsPath, Presets } }) {
        // exchange both tests and clears the flag, so a waiting request ends the poll once and is
        // not seen again.
        if (requestPending.exchange(false) || !isMonitored())
            return;
        if (!authorizedGet(path, tag, replyTimeout(), requestPending)) {
            requestPending.exchange(false);
            return;
        }
    }
    // The address was removed meanwhile, or the device never told its serial.
    if (serial.isEmpty())
        return;
    // The document is published only after all four replies have been handled.
    document.insert(QStringLiteral("offline"), -1);
    publishDocument();
    emit deviceFetched(ip, scheduleReloadPending.load() ? 0 : 1);
    scheduleReloadPending.exchange(false);
}

void UnicoDeviceInterface::handleReply(const HttpRequester::Reply& reply)
{
    const QString& tag = reply.tag;
    const bool ok = reply.error == QNetworkReply::NoError;
    if (tag == Login) {
        onLogin(reply);
    } else if (tag == FirmwareInfo) {
        // The firmware and summary handlers get only successful replies; the Ethernet handler
        // deals with errors itself.
        if (ok)
            onFirmware(UnicoParsers::replyObject(reply.body));
    } else if (tag == EthernetInfo) {
        onEthernet(reply);
    } else if (tag == NodeSummary) {
        if (ok)
            onNodeSummary(UnicoParsers::replyObject(reply.body));
    } else if (tag == Presets) {
        // Preset replies are only checked here: a transport error and a non-zero reply code are
        // logged differently.
        if (!ok) {
            qCDebug(lcUnico).noquote()
                << "Error when getting presets for" << ip << HttpRequester::errorName(reply.error);
        } else if (UnicoParsers::replyCode(UnicoParsers::replyObject(reply.body)) != 0) {
            qCDebug(lcUnico).noquote()
                << "Error when getting presets for" << ip << QString::fromUtf8(reply.body);
        }
    } else if (tag == Layers) {
        const QJsonObject object = UnicoParsers::replyObject(reply.body);
        // Layers replace the stored list only when the reply succeeded with code 0; otherwise the
        // previous list stays.
        if (!ok || UnicoParsers::replyCode(object) != 0)
            qCDebug(lcUnico).noquote() << "Error when getting layers for" << ip;
        else
            layers = UnicoParsers::layers(object);
    }
}

void UnicoDeviceInterface::onLogin(const HttpRequester::Reply& reply)
{
    // The token is cleared first, so every failed login leaves it empty, which is what init and
    // authorizedGet test.
    token.clear();
    if (reply.error != QNetworkReply::NoError) {
        qCDebug(lcUnico).noquote()
            << "Login to" << ip << "failed. Code" << HttpRequester::errorName(reply.error);
        return;
    }
    const QJsonObject object = UnicoParsers::replyObject(reply.body);
    if (UnicoParsers::replyCode(object) != 0) {
        qCDebug(lcUnico).noquote() << "Login to" << ip << "failed.";
        return;
    }
    token = UnicoParsers::loginToken(object);
}

void UnicoDeviceInterface::onFirmware(const QJsonObject& reply)
{
    const std::optional<UnicoParsers::Firmware> firmware = UnicoParsers::firmware(reply);
    if (!firmware)
        return;
    // Only a new, non-empty serial is registered; if the registry refuses it, the serial is
    // cleared so that fetchDevice publishes nothing.
    if (!firmware->serial.isEmpty() && firmware->serial != serial) {
        if (registerSerial(firmware->serial).outcome == DeviceRegistry::Identification::Refused) {
            serial.clear();
            return;
        }
        serial = firmware->serial;
    }
    modelCode = firmware->modelId;
    document.insert(QStringLiteral("devtype"), modelCode);
    document.insert(QStringLiteral("name"), modelName());
    document.insert(QStringLiteral("serial"), serial);
    document.insert(QStringLiteral("firmware"), firmware->version);
    document.insert(QStringLiteral("ip"), ip);
}

void UnicoDeviceInterface::onEthernet(const HttpRequester::Reply& reply)
{
    // An earlier MAC is kept when this reply fails or carries none; "Unknown" is written only when
    // the document has no MAC yet.
    QString mac;
    if (reply.error != QNetworkReply::NoError) {
        qCDebug(lcUnico).noquote()
            << "Error when getting eth info for" << ip << HttpRequester::errorName(reply.error);
    } else {
        mac = UnicoParsers::ethernetMac(UnicoParsers::replyObject(reply.body));
        if (mac.isEmpty())
            qCDebug(lcUnico).noquote().nospace()
                << "Invalid response when getting eth info for " << ip;
    }
    if (!mac.isEmpty())
        document.insert(QStringLiteral("mac"), mac);
    else if (document.value(QStringLiteral("mac")).toString().isEmpty())
        document.insert(QStringLiteral("mac"), QStringLiteral("Unknown"));
}

void UnicoDeviceInterface::onNodeSummary(const QJsonObject& reply)
{
    const QString name = UnicoParsers::nodeName(reply);
    // A custom name stored for the serial wins over the node name the device reports; with
    // neither, the document's name stays as it was.
    const QString stored = serial.isEmpty()
        ? QString()
        : DeviceDataStore::instance().value(serial, QStringLiteral("customName")).toString();
    if (!stored.isEmpty())
        document.insert(QStringLiteral("customName"), stored);
    else if (!name.isEmpty())
        document.insert(QStringLiteral("customName"), name);
}

void UnicoDeviceInterface::handleFailure(QNetworkReply::NetworkError code)
{
    // A refused token is answered by the new login in authorizedGet, so it is not passed on as a
    // failure.
    if (code == QNetworkReply::AuthenticationRequiredError)
        return;
    HttpDeviceInterface::handleFailure(code);
}

void UnicoDeviceInterface::rawRequest(QByteArray cmd, void* custom)
{
    // A socket of its own, so a raw exchange does not go through the HTTP requester.
    QTcpSocket rawSocket;
    const QByteArray reply = sendCommand(&rawSocket, cmd, RawTimeoutMs);
    emit rawReply(ip, reply, custom);
    rawSocket.abort();
}

void UnicoDeviceInterface::presetsInformation(QString msgType, QJsonObject, void* custom)
{
    // Presets and layers are only read here; the other requests change nothing on this family
    // and are not answered.
    if (msgType != QLatin1String("request"))
        return;
    // Both reads wait without interruption, each up to RequestTimeoutMs per attempt, before the
    // answer is built.
    authorizedGet(PresetsPath, Presets, RequestTimeoutMs, Never);
    authorizedGet(LayersPath, Layers, RequestTimeoutMs, Never);
    QJsonValue presets = document.value(QStringLiteral("presets"));
    // The answer always holds a presets array, which is empty when the document has none.
    if (!presets.isArray())
        presets = QJsonArray();
    emit presetsInformationReady(QJsonObject { { QStringLiteral("presets"), presets },
                                     { QStringLiteral("layers"), layers } },
        msgType, custom);
}
