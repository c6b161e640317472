/*
 * Simulates a Unico controller with two HTTP servers that share one profile and one token. The
 * login server checks the credentials and hands out a token. The API server answers a few GET
 * paths, but only for requests that carry that token as a bearer. Both handlers and every setter
 * and accessor take the same mutex, so tests can change the profile, expire the token or refuse
 * logins while requests are running. Every body is a compact JSON envelope with "code", "msg" and
 * an optional "data".
 */
#include "unicocontroller.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace {
// A null data value leaves "data" out, and any non-zero code gets "msg" "error"; reply(10003), for
// example, gives {"code":10003,"msg":"error"}.
QByteArray reply(int code, const QJsonValue& data = QJsonValue())
{
    QJsonObject object { { "code", code }, { "msg", code == 0 ? "ok" : "error" } };
    if (!data.isNull())
        object.insert("data", data);
    return QJsonDocument(object).toJson(QJsonDocument::Compact);
}

// Builds one layer entry with opacity fixed at 100, source type 1 and cropping off.
QJsonObject layer(
    bool enable, int x, int y, int width, int height, int sourceId, const QString& sourceName)
{
    return QJsonObject { { "enable", enable }, { "opacity", 100 },
        { "window",
            QJsonObject { { "x", x }, { "y", y }, { "width", width }, { "height", height } } },
        { "source",
            QJsonObject { { "general",
                QJsonObject { { "sourceId", sourceId }, { "sourceType", 1 },
                    { "sourceName", sourceName } } } } },
        { "crop", QJsonObject { { "enable", false } } } };
}
} // namespace

namespace UnicoProfiles {
UnicoProfile h5()
{
    UnicoProfile profile;
    profile.modelId = 0x750B;
    profile.serial = QStringLiteral("H5UNICO000042");
    profile.version = QStringLiteral("V1.6.2");
    profile.mac = QStringLiteral("54:B5:6C:AA:00:42");
    profile.nodeName = QStringLiteral("Stage splicer");
    profile.password = QStringLiteral("ping42");
    profile.presets = QJsonArray { QJsonObject { { "presetId", 1 }, { "name", "Show" } },
        QJsonObject { { "presetId", 2 }, { "name", "Idle" } } };
    profile.layers = QJsonArray { layer(true, 0, 0, 1920, 1080, 3, "HDMI 1"),
        layer(false, 960, 0, 960, 540, 4, "DP 1") };
    return profile;
}
} // namespace UnicoProfiles

// Each server's handler captures this, so the destructor stops both servers before the members
// they read are destroyed.
UnicoController::UnicoController(const UnicoProfile& profile)
    : m_login(std::make_unique<HttpSimServer>(
        [this](const HttpSimRequest& request) { return handleLogin(request); }))
    , m_api(std::make_unique<HttpSimServer>(
          [this](const HttpSimRequest& request) { return handleApi(request); }))
    , m_profile(profile)
{ }

UnicoController::~UnicoController()
{
    stop();
}

bool UnicoController::start(const QHostAddress& address, quint16 loginPort, quint16 apiPort)
{
    if (!m_login->start(address, loginPort))
        return false;
    // If the API port cannot be bound, the login server is stopped as well, so a failed start
    // leaves nothing running.
    if (!m_api->start(address, apiPort)) {
        m_login->stop();
        return false;
    }
    return true;
}

void UnicoController::stop()
{
    m_login->stop();
    m_api->stop();
}

void UnicoController::setProfile(const UnicoProfile& profile)
{
    QMutexLocker locker(&m_mutex);
    m_profile = profile;
}

void UnicoController::expireToken()
{
    QMutexLocker locker(&m_mutex);
    // The new value matches no token ever handed out, so API calls get 401 until the next login.
    // With three logins so far it becomes "expired-3".
    m_token = QStringLiteral("expired-%1").arg(m_logins);
}

void UnicoController::setRefuseLogin(bool refuse)
{
    QMutexLocker locker(&m_mutex);
    m_refuseLogin = refuse;
}

int UnicoController::loginCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_logins;
}

QString UnicoController::currentToken() const
{
    QMutexLocker locker(&m_mutex);
    return m_token;
}

HttpSimReply UnicoController::handleLogin(const HttpSimRequest& request)
{
    QMutexLocker locker(&m_mutex);
    if (request.method != "POST" || request.path != QLatin1String("/unico/v1/system/auth/login"))
        return { 404, reply(404) };
    const QJsonObject body = request.json();
    const QString expected = QString::fromLatin1(m_profile.password.toUtf8().toBase64());
    // Wrong credentials and refused logins both answer HTTP 200 with code 10003, not an HTTP
    // error; the login counter does not move.
    if (m_refuseLogin || body.value("username").toString() != QLatin1String("admin")
        || body.value("password").toString() != expected)
        return { 200, reply(10003) };
    ++m_logins;
    // Each successful login replaces the token, so only the latest one is accepted; with serial
    // H5UNICO000042 the second login gives "token-H5UNICO000042-2".
    m_token = QStringLiteral("token-%1-%2").arg(m_profile.serial).arg(m_logins);
    return { 200, reply(0, QJsonObject { { "token", m_token } }) };
}

HttpSimReply UnicoController::handleApi(const HttpSimRequest& request)
{
    QMutexLocker locker(&m_mutex);
    // The token is checked before the method and the path, so an unauthenticated request to an
    // unknown path gets 401, not 404. An empty token, as before any login, rejects every request.
    if (m_token.isEmpty() || request.header("Authorization") != "Bearer " + m_token.toUtf8())
        return { 401, reply(401) };
    if (request.method != "GET")
        return { 404, reply(404) };
    const QString path = request.path;
    if (path == QLatin1String("/unico/v1/node/firmware/version")) {
        QJsonArray parts { QJsonObject {
            { "slotId", 1 }, { "modelId", 1 }, { "sn", "BOARD" }, { "version", "0.0.1" } } };
        // Without firmwareSlot only the fixed board part with slotId 1 is listed.
        if (m_profile.firmwareSlot) {
            parts.append(QJsonObject { { "slotId", 100 }, { "modelId", m_profile.modelId },
                { "sn", m_profile.serial }, { "version", m_profile.version } });
        }
        return { 200,
            reply(0, QJsonObject { { "nodeVersion", QJsonObject { { "parts", parts } } } }) };
    }
    if (path == QLatin1String("/unico/v1/node/ethernet")) {
        QJsonObject ethernet;
        if (!m_profile.mac.isEmpty())
            ethernet.insert("infos", QJsonArray { QJsonObject { { "mac", m_profile.mac } } });
        return { 200, reply(0, QJsonObject { { "ethernet", ethernet } }) };
    }
    // The query string is part of the compared path, so only the exact text "nodeId=1" matches.
    if (path == QLatin1String("/unico/v1/node/summary?nodeId=1")) {
        return { 200,
            reply(
                0, QJsonObject { { "general", QJsonObject { { "name", m_profile.nodeName } } } }) };
    }
    if (path == QLatin1String("/unico/v1/preset/list-detail")) {
        // totalCount is the size of the array as stored, for example 2 for the H5 presets.
        return { 200,
            reply(0,
                QJsonObject {
                    { "totalCount", m_profile.presets.size() }, { "list", m_profile.presets } }) };
    }
    if (path == QLatin1String("/unico/v1/layers/list-detail")) {
        return { 200,
            reply(0,
                QJsonObject {
                    { "totalCount", m_profile.layers.size() }, { "list", m_profile.layers } }) };
    }
    return { 404, reply(404) };
}
