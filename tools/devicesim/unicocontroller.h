#pragma once

#include "httpsimserver.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QMutex>
#include <QString>

#include <memory>

// What a simulated Unico controller holds.
struct UnicoProfile
{
    int modelId = 0;
    QString serial;
    QString version;
    QString mac; // empty: the Ethernet reply has no "infos"
    QString nodeName;
    QString password; // plain; the login carries it Base64-encoded
    QJsonArray presets; // "data"."list" of the presets reply
    QJsonArray layers; // "data"."list" of the layers reply
    bool firmwareSlot = true; // false: no part with "slotId" 100
};

namespace UnicoProfiles {
// An H5 (0x750B) with two layers and two presets, answering to the factory password.
UnicoProfile h5();
} // namespace UnicoProfiles

// A Unico controller on a loopback address: the login on port 8088 and the "unico/v1" API on
// port 19999, which checks the bearer token of every request (HTTP 401 otherwise). State
// accessors may be called from any thread.
class UnicoController
{
public:
    explicit UnicoController(const UnicoProfile& profile = UnicoProfiles::h5());
    ~UnicoController();

    bool start(const QHostAddress& address, quint16 loginPort = 8088, quint16 apiPort = 19999);
    void stop();
    HttpSimServer& loginServer() { return *m_login; }
    HttpSimServer& apiServer() { return *m_api; }

    void setProfile(const UnicoProfile& profile);
    // The token handed out last stops being accepted (a new login gets a new one).
    void expireToken();
    // Every login is refused (non-zero "code") while set.
    void setRefuseLogin(bool refuse);
    int loginCount() const;
    QString currentToken() const;

private:
    HttpSimReply handleLogin(const HttpSimRequest& request);
    HttpSimReply handleApi(const HttpSimRequest& request);

    std::unique_ptr<HttpSimServer> m_login;
    std::unique_ptr<HttpSimServer> m_api;
    mutable QMutex m_mutex; // everything below
    UnicoProfile m_profile;
    QString m_token;
    int m_logins = 0;
    bool m_refuseLogin = false;
};
