/*
 * Starts the requested number of TLS demo servers on loopback, each with a QSignalSpy on
 * envelopeReceived, and writes their URLs and the demo CA into the client settings before any
 * Client exists. start() then makes the Client with m_timings and waits in stages: the links
 * exist, every server saw a handshake, every server got a clientInfo. messages() filters the spy
 * records, and roundTrip() and addDeviceByIp() build their waits on it.
 */
#include "clientfixture.h"

#include "app/deviceactions.h"
#include "common/paths.h"
#include "common/settings.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "testenvironment.h"

#include <QFile>
#include <QTest>

ClientFixture::ClientFixture(int serverCount)
{
    // With start delay 0 and scans and connection checks an hour (3600000 ms) apart, nothing fires
    // on its own during a test.
    m_timings.startDelayMs = 0;
    m_timings.scanIntervalMs = 3600000;
    m_timings.connectionCheckIntervalMs = 3600000;
    const QSslConfiguration tls = DemoServer::tlsFromFiles(
        demoCertificateDir() + "/server.pem", demoCertificateDir() + "/server.key");
    QStringList urls;
    for (int i = 0; i < serverCount; ++i) {
        // Each spy is attached right after listen and before the client exists, so no envelope
        // goes unrecorded.
        m_servers.push_back(std::make_unique<DemoServer>(ClientSettings::DefaultSharedKey, tls));
        m_servers.back()->listen();
        urls.append(m_servers.back()->url());
        m_spies.push_back(
            std::make_unique<QSignalSpy>(m_servers.back().get(), &DemoServer::envelopeReceived));
    }
    ClientSettings settings;
    settings.raw().setValue(ClientSettings::KeyServerUrls, urls);
    settings.raw().setValue(ClientSettings::KeyCaCertificates, demoCertificateDir() + "/ca.pem");
    // Synced so the Client created later in start() reads these values.
    settings.raw().sync();
}

ClientFixture::~ClientFixture()
{
    // Destroys the client first; as the last member but one it would otherwise outlive m_timings.
    m_client.reset();
}

void ClientFixture::forgetAllDevices()
{
    DeviceRegistry::instance().resetForTests();
    DeviceDataStore::instance().clear();
    // The file goes too, so a later Client has no devices to load back from it.
    QFile::remove(Paths::devicesFile());
}

bool ClientFixture::start()
{
    m_client = std::make_unique<Client>(nullptr, m_timings);
    // startClient has run once the server links exist (it makes them first, in one go).
    if (!QTest::qWaitFor([&]() { return !m_client->link().routes().isEmpty(); }, 20000))
        return false;
    for (const auto& server : m_servers) {
        // Each server gets its own 20-second wait; the first that times out makes start() fail.
        if (!QTest::qWaitFor([&]() { return server->handshakes() >= 1; }, 20000))
            return false;
    }
    // The client information follows the authentication on every link.
    for (int i = 0; i < int(m_servers.size()); ++i) {
        if (!QTest::qWaitFor([&]() { return !messages(i, "clientInfo").isEmpty(); }, 20000))
            return false;
    }
    return true;
}

QList<QJsonObject> ClientFixture::messages(
    int index, const QString& type, const QString& subType) const
{
    QList<QJsonObject> result;
    // Each record holds the signal's arguments; the second is the envelope.
    for (const QList<QVariant>& arguments : *m_spies.at(index)) {
        const QJsonObject message = arguments.at(1).toJsonObject();
        if (message.value("messageType").toString() != type)
            continue;
        // The sub-type key is the type plus "Type", e.g. "deviceips" looks at "deviceipsType".
        if (!subType.isEmpty() && message.value(type + "Type").toString() != subType)
            continue;
        result.append(message);
    }
    return result;
}

bool ClientFixture::roundTrip(int index)
{
    // Counted before sending, so only a message arriving after this send ends the wait.
    const int before = messages(index, "deviceips", "request").size();
    m_servers.at(index)->send("deviceips", "request", QString());
    return QTest::qWaitFor(
        [&]() { return messages(index, "deviceips", "request").size() > before; }, 20000);
}

std::optional<QString> ClientFixture::addDeviceByIp(const QString& ip)
{
    std::optional<QString> answer;
    // A local receiver for the callback, which writes answer by reference while qWaitFor polls it.
    QObject context;
    m_client->deviceActions().addByAddress(
        ip, &context, [&](const DeviceActions::Outcome& outcome) { answer = outcome.message; });
    if (!QTest::qWaitFor([&]() { return answer.has_value(); }, 20000))
        return std::nullopt;
    // An empty message still has a value, so it differs from a timeout.
    return answer;
}
