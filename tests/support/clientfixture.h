#pragma once

#include "app/client.h"
#include "app/serverlink.h"
#include "demoserver.h"

#include <QJsonObject>
#include <QList>
#include <QSignalSpy>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

// A Client linked to one or more TLS demo servers on loopback, with the scans and checks slowed
// down so that only what a test triggers happens.
class ClientFixture
{
public:
    explicit ClientFixture(int serverCount = 1);
    ~ClientFixture();

    // Empties the registry and the data store and removes devices.json, so a test starts with
    // no device known.
    static void forgetAllDevices();

    // The timings start() uses; adjust before calling it.
    ClientTimings& timings() { return m_timings; }

    // Starts the client and waits until every server has authenticated it.
    bool start();

    Client& client() { return *m_client; }
    DemoServer& server(int index = 0) { return *m_servers.at(index); }
    QSignalSpy& received(int index = 0) { return *m_spies.at(index); }

    // The envelopes of a type (and sub-type, when given) that a server received so far.
    QList<QJsonObject> messages(int index, const QString& type, const QString& subType = {}) const;

    // Sends a "deviceips"/"request" from the server and waits for its answer, so that everything
    // the client did for earlier messages of that server is over.
    bool roundTrip(int index = 0);

    // Adds an address by hand and waits for the answer; nullopt when none came.
    std::optional<QString> addDeviceByIp(const QString& ip);

private:
    std::vector<std::unique_ptr<DemoServer>> m_servers;
    std::vector<std::unique_ptr<QSignalSpy>> m_spies;
    std::unique_ptr<Client> m_client;
    ClientTimings m_timings;
};
