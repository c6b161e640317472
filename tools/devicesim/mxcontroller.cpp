/*
 * Simulates an MX-family controller's HTTP JSON API on top of HttpSimServer. Named profiles (mx40,
 * and a 100-cabinet wall built from it) describe device identity, screens, canvases, cabinets and
 * inputs. handle() runs on the server thread under m_mutex: it answers fixed GET paths with JSON
 * built from the current profile and applies PUTs to cabinet brightness and test modes. Other
 * threads read and replace that state through the same mutex, and an optional observer sees each
 * request after its reply is built.
 */
#include "mxcontroller.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
QJsonObject position(int x, int y)
{
    return QJsonObject { { "x", x }, { "y", y } };
}

QJsonObject size(int width, int height)
{
    return QJsonObject { { "width", width }, { "height", height } };
}

// Wraps every successful payload as {"message":"Success","data":...}; the PUT handlers pass a null
// value, giving "data":null.
QByteArray success(const QJsonValue& data)
{
    return QJsonDocument(QJsonObject { { "message", "Success" }, { "data", data } })
        .toJson(QJsonDocument::Compact);
}

// Visits cabinets screen by screen and canvas by canvas, in list order, by mutable reference so a
// visitor can change them; a const profile must therefore be copied first.
template <typename Visit> void forEachCabinet(MxProfile& profile, Visit visit)
{
    for (MxScreenProfile& screen : profile.screens) {
        for (MxCanvasProfile& canvas : screen.canvases) {
            for (MxCabinetProfile& cabinet : canvas.cabinets)
                visit(cabinet);
        }
    }
}

// Every cabinet is 500 × 500 and has the same card name, firmware, brightness of 0.8 and
// telemetry; only id, port, index and position vary.
MxCabinetProfile makeCabinet(int id, int port, int index, int x, int y)
{
    MxCabinetProfile cabinet;
    cabinet.id = id;
    cabinet.port = port;
    cabinet.index = index;
    cabinet.x = x;
    cabinet.y = y;
    cabinet.width = 500;
    cabinet.height = 500;
    cabinet.cardName = QStringLiteral("A10s Pro");
    cabinet.brightness = 0.8;
    cabinet.firmware = QStringLiteral("4.7.3.0");
    cabinet.temperature = 36.5;
    cabinet.voltage = 5.126;
    return cabinet;
}
} // namespace

namespace MxProfiles {
// A 2 × 2 wall of 500-pixel cabinets that fills a 1000 × 1000 canvas, with two cabinets on each
// output port.
MxProfile mx40()
{
    MxProfile profile;
    profile.name = QStringLiteral("mx40");
    profile.serial = QStringLiteral("MX40PRO0A1B2C3");
    profile.customName = QStringLiteral("Lobby wall");
    profile.mac = QStringLiteral("54:B5:6C:00:12:34");
    profile.hwVersion = QStringLiteral("V1.4.0");
    profile.modelId = 0x1A21;

    MxCanvasProfile canvas;
    canvas.id = 1;
    canvas.x = 0;
    canvas.y = 0;
    canvas.width = 1000;
    canvas.height = 1000;
    canvas.sWidth = 1920;
    canvas.sHeight = 1080;
    // Listed out of order: the driver sorts them by port and index.
    canvas.cabinets = { makeCabinet(12, 1, 1, 500, 500), makeCabinet(11, 1, 0, 0, 500),
        makeCabinet(2, 0, 1, 500, 0), makeCabinet(1, 0, 0, 0, 0) };
    // cabinets[0] is id 12 (port 1, index 1). Its brightness has many decimals, and it reports no
    // receiving cards, so its monitor entry has an empty rvCards list.
    canvas.cabinets[0].brightness = 0.123456;
    canvas.cabinets[0].hasCards = false;
    MxScreenProfile screen;
    screen.id = 1;
    screen.name = QStringLiteral("Main");
    screen.x = 10;
    screen.y = 20;
    screen.canvases = { canvas };
    profile.screens = { screen };

    MxInputProfile hdmi;
    hdmi.name = QStringLiteral("HDMI 2.0-1");
    hdmi.status = 1;
    hdmi.width = 3840;
    hdmi.height = 2160;
    hdmi.refreshRate = 59.94056;
    MxInputProfile internal;
    internal.name = QStringLiteral("Internal-Source");
    internal.status = 1;
    internal.width = 1920;
    internal.height = 1080;
    internal.refreshRate = 60;
    // The third input has no name, so its entry in the sources reply carries no "name" key.
    MxInputProfile unnamed;
    profile.inputs = { hdmi, internal, unnamed };
    return profile;
}

// Keeps mx40's identity, inputs, screen and canvas size, and replaces only the cabinets.
MxProfile wall(int cabinets)
{
    MxProfile profile = mx40();
    profile.name = QStringLiteral("wall%1").arg(cabinets);
    MxCanvasProfile& canvas = profile.screens[0].canvases[0];
    canvas.cabinets.clear();
    constexpr int PerPort = 10;
    for (int i = 0; i < cabinets; ++i) {
        // Ten cabinets per port, with ids from 100: i = 23 gives id 123 on port 2, index 3, at x
        // 1500, y 1000.
        canvas.cabinets.append(makeCabinet(
            100 + i, i / PerPort, i % PerPort, (i % PerPort) * 500, (i / PerPort) * 500));
    }
    return profile;
}

// Only these names are accepted by byName(), and main lists them when --profile is unknown.
QStringList names()
{
    return { QStringLiteral("mx40"), QStringLiteral("wall100") };
}

std::optional<MxProfile> byName(const QString& name)
{
    if (name == QLatin1String("mx40"))
        return mx40();
    if (name == QLatin1String("wall100"))
        return wall(100);
    return std::nullopt;
}
} // namespace MxProfiles

MxController::MxController(const MxProfile& profile)
    : m_server(std::make_unique<HttpSimServer>([this](const HttpSimRequest& request) {
        HttpSimReply reply = handle(request);
        if (m_observer)
            m_observer(request);
        return reply;
    }))
    , m_profile(profile)
{ }

void MxController::setRequestObserver(std::function<void(const HttpSimRequest&)> observer)
{
    m_observer = std::move(observer);
}

MxController::~MxController()
{
    stop();
}

bool MxController::start(const QHostAddress& address, quint16 port)
{
    return m_server->start(address, port);
}

void MxController::stop()
{
    m_server->stop();
}

// Replacing the profile also forgets every test mode set through PUT.
void MxController::setProfile(const MxProfile& profile)
{
    QMutexLocker locker(&m_mutex);
    m_profile = profile;
    m_testModes.clear();
}

MxProfile MxController::profile() const
{
    QMutexLocker locker(&m_mutex);
    return m_profile;
}

double MxController::cabinetBrightness(int id) const
{
    QMutexLocker locker(&m_mutex);
    double found = -1;
    // forEachCabinet needs a mutable profile, so this const method walks a copy. The result is -1
    // when no cabinet has the id, and the last match when several do.
    MxProfile profile = m_profile;
    forEachCabinet(profile, [&](MxCabinetProfile& cabinet) {
        if (cabinet.id == id)
            found = cabinet.brightness;
    });
    return found;
}

int MxController::cabinetTestMode(int id) const
{
    QMutexLocker locker(&m_mutex);
    // The result is -1 when no test pattern has been set for the id.
    return m_testModes.value(id, -1);
}

QJsonObject MxController::hwData(const MxProfile& profile)
{
    // The name is sent upper-cased, so profile mx40 reports MX40.
    return QJsonObject { { "sn", profile.serial }, { "modelID", profile.modelId },
        { "name", profile.name.toUpper() }, { "customName", profile.customName },
        { "mac", profile.mac }, { "hwVersion", profile.hwVersion } };
}

QJsonObject MxController::screenData(const MxProfile& profile)
{
    QJsonArray screens;
    for (const MxScreenProfile& screen : profile.screens) {
        QJsonArray canvases;
        for (const MxCanvasProfile& canvas : screen.canvases) {
            QJsonArray cabinets;
            for (const MxCabinetProfile& cabinet : canvas.cabinets) {
                cabinets.append(QJsonObject { { "cabinetID", cabinet.id },
                    { "position", position(cabinet.x, cabinet.y) },
                    { "size", size(cabinet.width, cabinet.height) },
                    { "connectID", cabinet.connectId } });
            }
            canvases.append(QJsonObject { { "canvasID", canvas.id },
                { "position", position(canvas.x, canvas.y) },
                { "rectSize", size(canvas.width, canvas.height) },
                { "size", size(canvas.sWidth, canvas.sHeight) }, { "cabinets", cabinets } });
        }
        screens.append(QJsonObject { { "screenID", screen.id }, { "screenName", screen.name },
            { "position", position(screen.x, screen.y) }, { "canvases", canvases } });
    }
    return QJsonObject { { "screens", screens } };
}

// Paths are compared whole, including any query string, so "/api/v1/screen?x=1" or a wrong method
// gets the 404 reply at the end.
HttpSimReply MxController::handle(const HttpSimRequest& request)
{
    QMutexLocker locker(&m_mutex);
    const QString path = request.path;
    const bool get = request.method == "GET";
    const bool put = request.method == "PUT";
    if (get && path == QLatin1String("/api/v1/device/hw"))
        return { 200, success(hwData(m_profile)) };
    if (get && path == QLatin1String("/api/v1/screen"))
        return { 200, success(screenData(m_profile)) };
    if (get && path == QLatin1String("/api/v1/device/cabinet")) {
        QJsonArray data;
        // Cabinets are listed in profile order, which for mx40 is not sorted by port and index.
        forEachCabinet(m_profile, [&](MxCabinetProfile& cabinet) {
            data.append(QJsonObject { { "id", cabinet.id }, { "outputIndex", cabinet.port },
                { "index", cabinet.index }, { "rvCardName", cabinet.cardName },
                { "brightness", cabinet.brightness },
                { "rvCardInfo", QJsonObject { { "firmware", cabinet.firmware } } } });
        });
        return { 200, success(data) };
    }
    if (get && path == QLatin1String("/api/v1/device/input/sources")) {
        QJsonArray data;
        for (const MxInputProfile& input : qAsConst(m_profile.inputs)) {
            QJsonObject item { { "sourceStatus", input.status },
                { "actualResolution", size(input.width, input.height) },
                { "actualRefreshRate", input.refreshRate } };
            if (input.name)
                item.insert("name", *input.name);
            data.append(item);
        }
        return { 200, success(data) };
    }
    if (get && path == QLatin1String("/api/v1/device/monitor/info")) {
        QJsonArray cabinets;
        forEachCabinet(m_profile, [&](MxCabinetProfile& cabinet) {
            QJsonArray cards;
            if (cabinet.hasCards) {
                cards.append(QJsonObject { { "backupStatus",
                                               QJsonObject { { "mode", cabinet.backupMode },
                                                   { "status", cabinet.backupStatus } } },
                    { "temperature", QJsonObject { { "value", cabinet.temperature } } },
                    { "voltage", QJsonObject { { "value", cabinet.voltage } } } });
            }
            cabinets.append(QJsonObject { { "cabinetID", cabinet.id }, { "rvCards", cards } });
        });
        return { 200, success(QJsonObject { { "cabinets", cabinets } }) };
    }
    if (put && path == QLatin1String("/api/v1/device/cabinet/brightness")) {
        const QJsonObject body = request.json();
        const QJsonArray ids = body.value("idList").toArray();
        // A missing or non-numeric ratio reads as -1 and is refused with 400, like any ratio
        // outside 0..1. Ids that match no cabinet are ignored, and without an idList nothing
        // changes.
        const double ratio = body.value("ratio").toDouble(-1);
        if (ratio < 0 || ratio > 1)
            return { 400, QByteArray(R"({"message":"Bad ratio"})") };
        forEachCabinet(m_profile, [&](MxCabinetProfile& cabinet) {
            if (ids.contains(cabinet.id))
                cabinet.brightness = ratio;
        });
        return { 200, success(QJsonValue()) };
    }
    if (put && path == QLatin1String("/api/v1/device/cabinet/testpattern")) {
        const QJsonObject body = request.json();
        for (const QJsonValue& id : body.value("idList").toArray())
            m_testModes.insert(id.toInt(), body.value("testmode").toInt(-1));
        return { 200, success(QJsonValue()) };
    }
    return { 404, QByteArray(R"({"message":"Not found"})") };
}
