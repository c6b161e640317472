#pragma once

#include "httpsimserver.h"

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

// What a simulated MX controller holds: identity, screens with canvases and cabinets (each with
// its receiving card and monitoring readings) and inputs. MxController serves it over HTTP.

struct MxCabinetProfile
{
    int id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int connectId = 1;
    int port = 0; // "outputIndex"
    int index = 0;
    QString cardName;
    double brightness = 1.0; // 0-1
    QString firmware;
    int backupMode = 0;
    int backupStatus = 0;
    double temperature = 0;
    double voltage = 0;
    bool hasCards = true; // false: monitoring lists the cabinet with an empty "rvCards"
};

struct MxCanvasProfile
{
    int id = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int sWidth = 0;
    int sHeight = 0;
    QList<MxCabinetProfile> cabinets;
};

struct MxScreenProfile
{
    int id = 0;
    QString name;
    int x = 0;
    int y = 0;
    QList<MxCanvasProfile> canvases;
};

struct MxInputProfile
{
    std::optional<QString> name; // none: the reply leaves "name" out
    int status = 0;
    int width = 0;
    int height = 0;
    double refreshRate = 0;
};

struct MxProfile
{
    QString name;
    QString serial;
    QString customName;
    QString mac;
    QString hwVersion;
    int modelId = 0;
    QList<MxScreenProfile> screens;
    QList<MxInputProfile> inputs;
};

namespace MxProfiles {
// An MX40 Pro with one screen of four cabinets on two ports, and three inputs.
MxProfile mx40();
// One screen of `cabinets` cabinets, ten per port.
MxProfile wall(int cabinets);

QStringList names();
std::optional<MxProfile> byName(const QString& name);
} // namespace MxProfiles

// An MX controller on a loopback address: the HTTP API on port 8001 serving a profile.
// Brightness and test-pattern PUTs change its state. State accessors may be called from any
// thread.
class MxController
{
public:
    explicit MxController(const MxProfile& profile = MxProfiles::mx40());
    ~MxController();

    bool start(const QHostAddress& address, quint16 port = 8001);
    void stop();
    HttpSimServer& server() { return *m_server; }

    void setProfile(const MxProfile& profile);
    MxProfile profile() const;
    // Called on the server's thread with every request once it is answered (set before start).
    void setRequestObserver(std::function<void(const HttpSimRequest&)> observer);
    // The brightness ratio (0-1) of a cabinet; -1 for an unknown id.
    double cabinetBrightness(int id) const;
    // The last "testmode" sent to a cabinet; -1 when none.
    int cabinetTestMode(int id) const;

    // The JSON replies, also for other tools.
    static QJsonObject hwData(const MxProfile& profile);
    static QJsonObject screenData(const MxProfile& profile);

private:
    HttpSimReply handle(const HttpSimRequest& request);

    std::unique_ptr<HttpSimServer> m_server;
    std::function<void(const HttpSimRequest&)> m_observer;
    mutable QMutex m_mutex; // everything below
    MxProfile m_profile;
    QHash<int, int> m_testModes;
};
