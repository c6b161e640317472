/*
 * Builds the agent's parts in the constructor and runs its start-up and shut-down. The constructor
 * creates discovery, device actions, the server link, transfers, the dispatcher and vendor-service
 * control, and connects their signals to Client slots. It then tries the single-instance lock.
 * Only after winning it does it load the registry, set the build date, gather the client info and
 * schedule startClient. startClient opens the server links, checks the vendor services, hooks up
 * the fetch controller, starts the listeners and starts the scan, latency and connection-check
 * loops. The destructor closes the server links; for the primary instance only, it also marks
 * devices offline, saves the registry, stops the workers and releases the lock.
 */
#include "app/client.h"

#include "app/builddate.h"
#include "app/deviceactions.h"
#include "app/discovery.h"
#include "app/serverlink.h"
#include "common/logging.h"
#include "common/paths.h"
#include "common/shutdownrecord.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "drivers/drivercandidates.h"
#include "platform/vendorservicecontrol.h"
#include "transfer/transferservice.h"

#include <QHostInfo>
#include <QLockFile>
#include <QSysInfo>
#include <QThread>

namespace {
// Last choice for the client name, used when both the stored setting and the host name are empty.
const QString kFallbackClientName = QStringLiteral("Varnask-Client");
} // namespace

Client::Client(QObject* parent, const ClientTimings& timings)
    : QObject(parent)
    , m_timings(timings)
    , m_systemInfo(CommandRunner::instance())
    , m_clientInfo(&m_systemInfo)
{
    // Discovery and the link get the UUID and name through lambdas, so they read the current value
    // on each use, including a name changed later by renameClient.
    m_discovery = new Discovery([this]() { return getClientUuid(); }, m_settings.maxDevices(),
        Discovery::Timing { m_timings.scanReplyWaitMs, m_timings.scanStepDeadlineMs }, this);
    connect(m_discovery, &Discovery::devicesAdded, this, &Client::alignWorkers);
    connect(m_discovery, &Discovery::registryChanged, this, &Client::alignWorkers);
    // The two callbacks let device actions realign the workers with the registry and push
    // accumulated device changes to the servers.
    m_actions = new DeviceActions(
        m_discovery, [this]() { alignWorkers(); }, [this]() { sendUpdatedDeviceInfo(); }, this);
    m_scanTimer.setParent(this);
    m_latencyTimer.setParent(this);
    connect(
        &m_latencyTimer, &QTimer::timeout, this, [] { AgentLatency::instance().logSummaries(); });
    m_link = new ServerLink(
        m_settings.sharedKey(), [this]() { return getClientUuid(); },
        [this]() { return m_clientName; }, this);
    connect(m_link, &ServerLink::authenticated, this, &Client::onAuthenticated);
    connect(m_link, &ServerLink::messageReceived, this,
        [this](const QString& messageType, const QJsonObject& message, ReplyRoute route) {
            handleServerMessage(messageType, message, route);
        });
    m_transfers = new TransferService(m_link, m_timings.transfers, this);
    connect(m_transfers, &TransferService::uploadCompleted, this, &Client::on_uploadCompleted);
    connect(m_transfers, &TransferService::uploadFailed, this, &Client::on_uploadFailed);
    // Client inherits ServerCommands privately; the conversion is allowed inside a member, and it
    // gives the dispatcher the private overrides as its command target.
    ServerCommands& commands = *this;
    m_dispatcher = std::make_unique<Dispatcher>(commands, *m_link, *m_transfers, *m_actions);
    // Creates m_relay and m_installer before the lock check, so they exist even in an instance
    // that is about to end.
    setupTransfers();
    m_services = new VendorServiceControl(VendorServices::Environment::native(), this);
    connect(m_services, &VendorServiceControl::xCenterRunning, this, &Client::xCenterRunning);
    connect(m_services, &VendorServiceControl::uCenterRunning, this, &Client::uCenterRunning);
    connect(m_services, &VendorServiceControl::novaLCTRunning, this, &Client::novaLCTRunning);
    connect(m_services, &VendorServiceControl::warning, this, &Client::serviceWarning);

    // The name is taken in this order: the stored setting, then the machine host name, then the
    // fixed fallback.
    m_clientName = m_settings.clientName();
    if (m_clientName.isEmpty())
        m_clientName = QSysInfo::machineHostName();
    if (m_clientName.isEmpty())
        m_clientName = kFallbackClientName;

    m_lockFile = std::make_unique<QLockFile>(Paths::lockFilePath());
    // A timeout of 0 means no waiting. A second instance returns here with m_primaryInstance
    // false, so the registry, the fetch controller and the start-up are never touched; the
    // destructor relies on that flag.
    if (!m_lockFile->tryLock(0)) {
        qCDebug(lcApp) << "Another instance of Tarn Client is already running. Exiting.";
        m_lockFile.reset();
        return;
    }
    m_primaryInstance = true;

    DeviceRegistry::instance(); // loads devices.json
    FetchController::instance()->setDefaultDriverFactories(driverCandidates());

    VendorServices::cleanupRunKeysWhenElevated(m_systemInfo);

    setBuildDate();
    // The result is dropped; the first call caches the once-only facts, including the firmware
    // text built from m_buildDate, so it must come after setBuildDate.
    getClientInfo();

    // The delay (100 ms by default) lets the constructor return and the event loop start before
    // the links and scans begin.
    QTimer::singleShot(m_timings.startDelayMs, this, &Client::startClient);
}

Client::~Client()
{
    closeServerConnections();
    // A non-primary instance never started workers or loaded the registry, so only the transfers
    // are stopped, with a zero deadline that does not wait.
    if (!m_primaryInstance) {
        m_transfers->shutdown(QDeadlineTimer(0));
        return;
    }
    DeviceRegistry& registry = DeviceRegistry::instance();
    // Devices are marked offline before the save, so the saved registry does not carry their
    // online state into the next run.
    registry.markAllOffline();
    registry.save();
    shutdownWorkers();
    AgentLatency::instance().logSummaries();
    m_discovery->closeListeners();
    m_lockFile->unlock();
}

void Client::shutdownWorkers()
{
    // shutdown returns false when threads are still running at the deadline. The service and the
    // link are then detached from this object so its destruction does not delete them. m_transfers
    // is cleared so a later call, from the destructor after the installer's stopDevices hook,
    // skips it.
    if (m_transfers
        && !m_transfers->shutdown(QDeadlineTimer(m_timings.transferShutdownDeadlineMs))) {
        // A transfer thread may still use the service and, through it, the link: both are left to
        // the process exit.
        qCWarning(lcTransfer) << "Shut-down deadline of" << m_timings.transferShutdownDeadlineMs
                              << "ms passed; transfer threads still running are left to the"
                              << "process exit";
        m_transfers->setParent(nullptr);
        m_transfers = nullptr;
        m_link->setParent(nullptr);
        ShutdownRecord::noteThreadsLeftRunning();
    }
    // Runs whether or not the transfers stopped in time.
    FetchController::shutdown();
}

void Client::setBuildDate(const QString& macroDate)
{
    const QString date = buildDateFromMacro(macroDate);
    // On text that does not split into three parts, m_buildDate keeps its previous value.
    if (date.isEmpty()) {
        qCDebug(lcApp) << "Invalid build date format.";
        return;
    }
    m_buildDate = date;
    qCDebug(lcApp).noquote() << "Build Date Set to:" << m_buildDate;
}

QJsonObject Client::getClientInfo()
{
    return m_clientInfo.report(m_clientName, m_buildDate);
}

QString Client::getClientUuid()
{
    return m_clientInfo.clientUuid();
}

void Client::startClient()
{
    // Server links come first. The fetch controller's signals are connected before it gets the
    // device addresses, so no update from the first fetches is lost.
    connectToServers();

    checkXCenterStatus();
    checkNovaLCTStatus();
    checkuCenterStatus();

    FetchController* controller = FetchController::instance();
    // The queued connections deliver these through this object's event loop instead of inside the
    // emitter's call.
    connect(controller, &FetchController::deviceUpdated, this, &Client::on_deviceUpdated,
        Qt::QueuedConnection);
    connect(controller, &FetchController::deviceRawReply, this, &Client::on_deviceRawReply,
        Qt::QueuedConnection);
    connect(controller, &FetchController::loadStatus, this, &Client::on_deviceLoadStatus);
    connect(controller, &FetchController::presetsInformationReady, this,
        &Client::on_presetsInformationReady);
    controller->setDevices(DeviceRegistry::instance().addresses());

    setupUdpListeners();

    m_scanTimer.setInterval(m_timings.scanIntervalMs);
    // UniqueConnection keeps a repeated startClient, which is a public slot, from connecting the
    // timer twice and doubling each scan.
    connect(&m_scanTimer, &QTimer::timeout, this, &Client::onScanTimer, Qt::UniqueConnection);
    m_scanTimer.start();

    m_latencyTimer.start(m_timings.latencyLogIntervalMs);

    m_link->startConnectionCheck(m_timings.connectionCheckIntervalMs);

    // Queued, so the first broadcast scans run after startClient has returned, not inside it.
    QMetaObject::invokeMethod(this, &Client::scanTBDevices, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &Client::scanVXDevices, Qt::QueuedConnection);
}

void Client::onScanTimer()
{
    FetchController* controller = FetchController::instance();
    // With poll spreading on, device polls are spread over the scan interval; otherwise every
    // device is fetched at once.
    if (m_settings.pollSpread())
        controller->startPollPass(m_timings.scanIntervalMs);
    else
        controller->fetchNow();
    QMetaObject::invokeMethod(this, &Client::scanTBDevices, Qt::QueuedConnection);
    QMetaObject::invokeMethod(this, &Client::scanVXDevices, Qt::QueuedConnection);
}

// A server that has just accepted the agent learns who it is and which devices it serves.
void Client::onAuthenticated(ReplyRoute socket)
{
    // Client info is always sent to the new server; the device list only when the store holds
    // documents.
    sendServerMessage(
        QStringLiteral("clientInfo"), QStringLiteral("fullupdate"), getClientInfo(), socket);
    const QJsonArray devices = DeviceDataStore::instance().allDocuments();
    if (devices.isEmpty())
        return;
    sendServerMessage(QStringLiteral("deviceinfo"), QStringLiteral("fullupdate"),
        QJsonObject { { QStringLiteral("devices"), devices } }, socket);
}

void Client::checkXCenterStatus()
{
    m_services->checkXCenterStatus();
}

void Client::checkNovaLCTStatus()
{
    m_services->checkNovaLCTStatus();
}

void Client::checkuCenterStatus()
{
    m_services->checkuCenterStatus();
}

void Client::launchNovaLCT()
{
    m_services->launchNovaLCT();
}

void Client::launchXCenter()
{
    m_services->launchXCenter();
}

void Client::launchuCenter()
{
    m_services->launchuCenter();
}
