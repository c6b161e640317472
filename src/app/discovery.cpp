/*
 * Finds controllers in two ways. UDP listeners read the announcements that MX and COEX devices
 * push, and the TB and VX broadcast scans send a request from each local IPv4 address and collect
 * the replies. Both feed a Tally: each accepted sender is added to DeviceRegistry under the
 * m_maxDevices cap and counted as added or dropped. finishPass then logs once and emits
 * devicesAdded and passFinished. Each scan is tracked by its member pointer, which is cleared when
 * the scan ends, so a request made while that scan runs is skipped. addByIp is the separate,
 * uncapped path for an address a user names.
 */
#include "app/discovery.h"

#include "common/logging.h"
#include "common/ports.h"
#include "devices/basedeviceinterface.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkDatagram>
#include <QNetworkInterface>
#include <QPointer>
#include <QTimer>

#include <memory>

namespace {

const QByteArray kTbDiscoveryRequest = QByteArray::fromHex(
    "41 56 4F 4E FF FF FF FF 55 88 81 00 00 00 00 00 00 00 00 00 00 00 8E 00");
// Length of the binary header that starts a TB reply. The JSON that carries "sn" follows it.
constexpr int kTbHeaderSize = 24;
const QByteArray kVxDiscoveryRequest("rqProMI:");
const QByteArray kVxDiscoveryReply("rpProMI");
// Prefix that a COEX announcement must start with to be accepted.
const QByteArray kCoexAnnouncement("NOVA");

// Normalised by the device interface, so sender addresses compare equal to the registry's keys.
QString senderIp(const QNetworkDatagram& datagram)
{
    return BaseDeviceInterface::normalizeAddress(datagram.senderAddress().toString());
}

// Label used in the pass log lines; the final return covers any value the switch does not list.
const char* sourceName(Discovery::Source source)
{
    switch (source) {
    case Discovery::Source::MxListener:
        return "MX announcements";
    case Discovery::Source::CoexListener:
        return "COEX announcements";
    case Discovery::Source::TbScan:
        return "TB scan";
    case Discovery::Source::VxScan:
        return "VX scan";
    }
    return "discovery";
}

} // namespace

Discovery::Discovery(
    std::function<QString()> tag, int maxDevices, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_tag(std::move(tag))
    , m_maxDevices(maxDevices)
    , m_timing(timing)
{
    // Parented so that moving this object to another thread moves the sockets too. As members,
    // they leave the child list in their own destructors, before QObject's destructor deletes
    // children.
    m_mxListener.setParent(this);
    m_coexListener.setParent(this);
}

Discovery::~Discovery() = default;

void Discovery::setupListeners()
{
    bool bound = false;
    // Tries the MX ports in order and keeps the first that binds; readyRead is connected only
    // after that. UniqueConnection keeps a repeated setupListeners call from connecting the slot
    // twice.
    for (const quint16 port : Ports::MxDiscovery) {
        if (m_mxListener.bind(QHostAddress::Any, port)) {
            connect(&m_mxListener, &QUdpSocket::readyRead, this, &Discovery::readMxAnnouncements,
                Qt::UniqueConnection);
            bound = true;
            break;
        }
    }
    // A failed bind is only logged. The scans do not use this socket and can still run.
    if (!bound)
        qCDebug(lcDiscovery)
            << "setupUdpListeners: Failed to bind to any UDP port in the range 54622-54624";

    connect(&m_coexListener, &QUdpSocket::readyRead, this, &Discovery::readCoexAnnouncements,
        Qt::UniqueConnection);
    // ShareAddress with ReuseAddressHint lets other programs on the host bind the same COEX port.
    if (!m_coexListener.bind(QHostAddress::Any, Ports::CoexAnnounce,
            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        qCDebug(lcDiscovery).noquote()
            << "Failed to setup COEX UDP listener on port 5600." << m_coexListener.errorString();
}

void Discovery::closeListeners()
{
    // Closing unbinds both sockets. A later setupListeners can bind them again without duplicating
    // connections.
    m_mxListener.close();
    m_coexListener.close();
}

// Any other outcome, such as Known, counts in neither tally.
static void tallyOutcome(DeviceRegistry::AddOutcome outcome, int& added, int& dropped)
{
    if (outcome == DeviceRegistry::AddOutcome::Added)
        ++added;
    else if (outcome == DeviceRegistry::AddOutcome::Full)
        ++dropped;
}

void Discovery::finishPass(Source source, const Tally& tally)
{
    // One line per pass, however many were dropped: a flood must not flood the log as well.
    if (tally.dropped > 0)
        qCWarning(lcDiscovery).noquote()
            << QStringLiteral("%1: the limit of %2 devices is reached; %3 new address(es) dropped")
                   .arg(QLatin1String(sourceName(source)))
                   .arg(m_maxDevices)
                   .arg(tally.dropped);
    if (tally.added > 0) {
        qCInfo(lcDiscovery).noquote() << QStringLiteral("%1: %2 new device address(es)")
                                             .arg(QLatin1String(sourceName(source)))
                                             .arg(tally.added);
        // devicesAdded is emitted only when something was added, so the owner aligns workers only
        // then. passFinished is emitted for every pass, even an empty one.
        emit devicesAdded(source);
    }
    emit passFinished(source, tally.added, tally.dropped);
}

// Drains every pending datagram in one pass, so a burst gives one tally and one log line. `accept`
// is a member pointer, so MX and COEX share this loop.
void Discovery::readAnnouncements(QUdpSocket& socket, Source source, DeviceFamily family,
    bool (Discovery::*accept)(const QString&, const QByteArray&))
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    Tally tally;
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        const QString ip = senderIp(datagram);
        // m_tag() is called for each addition, so each new entry gets the tag current at that
        // moment.
        if ((this->*accept)(ip, datagram.data()))
            tallyOutcome(registry.addDiscovered(ip, m_tag(), m_maxDevices, family), tally.added,
                tally.dropped);
    }
    finishPass(source, tally);
}

bool Discovery::acceptMxAnnouncement(const QString& ip, const QByteArray& payload)
{
    // Known senders are skipped before any parsing.
    if (DeviceRegistry::instance().contains(ip))
        return false;
    // Unparsable JSON, a missing "data" array, or a first element without a "mac" string all read
    // as empty, so such payloads are refused. A payload is accepted only in the form
    // {"data":[{"mac":"…"}]} with a non-empty mac.
    const QJsonArray data
        = QJsonDocument::fromJson(payload).object().value(QLatin1String("data")).toArray();
    return !data.isEmpty()
        && !data.first().toObject().value(QLatin1String("mac")).toString().isEmpty();
}

bool Discovery::acceptCoexAnnouncement(const QString& ip, const QByteArray& payload)
{
    // An empty sender address is refused before the registry lookup.
    return !ip.isEmpty() && !DeviceRegistry::instance().contains(ip)
        && payload.startsWith(kCoexAnnouncement);
}

void Discovery::readMxAnnouncements()
{
    readAnnouncements(
        m_mxListener, Source::MxListener, DeviceFamily::Mx, &Discovery::acceptMxAnnouncement);
}

void Discovery::readCoexAnnouncements()
{
    // COEX processors announce themselves with "NOVA" and answer the MX driver's requests.
    readAnnouncements(
        m_coexListener, Source::CoexListener, DeviceFamily::Mx, &Discovery::acceptCoexAnnouncement);
}

// Walks the interface list from the end, so the result comes out in reverse order. Only IPv4
// addresses that are neither loopback nor null are kept, and each one becomes a broadcast source.
QList<QHostAddress> Discovery::scanSourceAddresses() const
{
    QList<QHostAddress> result;
    const QList<QHostAddress> all = QNetworkInterface::allAddresses();
    for (int i = all.size() - 1; i >= 0; --i) {
        const QHostAddress& address = all.at(i);
        if (address.protocol() == QAbstractSocket::IPv4Protocol && !address.isLoopback()
            && !address.isNull())
            result.append(address);
    }
    return result;
}

// Skips known senders, then reads "sn" from the JSON after the fixed header, and a reply without
// it is ignored. Unlike VX, a TB device is registered under the serial it reports.
void Discovery::handleTbReply(const QNetworkDatagram& datagram, Tally& tally)
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    const QString ip = senderIp(datagram);
    if (registry.contains(ip))
        return;
    const QString serial = QJsonDocument::fromJson(datagram.data().mid(kTbHeaderSize))
                               .object()
                               .value(QLatin1String("sn"))
                               .toString();
    if (serial.isEmpty())
        return;
    tallyOutcome(registry.addAnnounced(ip, serial, m_tag(), m_maxDevices, DeviceFamily::Tb),
        tally.added, tally.dropped);
}

void Discovery::handleVxReply(const QNetworkDatagram& datagram, Tally& tally)
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    const QString ip = senderIp(datagram);
    if (registry.contains(ip))
        return;
    // Any reply that does not start with the VX reply prefix is logged and dropped.
    if (!datagram.data().startsWith(kVxDiscoveryReply)) {
        qCDebug(lcDiscovery).noquote() << "Invalid reply from" << ip;
        return;
    }
    tallyOutcome(registry.addDiscovered(ip, m_tag(), m_maxDevices, DeviceFamily::Vx), tally.added,
        tally.dropped);
}

bool Discovery::isScanning(Source scan) const
{
    // A scan counts as running while its pointer is set. The listener sources always give false.
    if (scan == Source::TbScan)
        return m_tbScan != nullptr;
    if (scan == Source::VxScan)
        return m_vxScan != nullptr;
    return false;
}

bool Discovery::scanTB()
{
    QList<BroadcastScan::Step> steps;
    // Two steps for each local address, one for each TB port, all from the local port TbScanLocal.
    // For example, two local addresses give four steps.
    for (const QHostAddress& local : scanSourceAddresses()) {
        for (const quint16 port : { Ports::TbIdentity, Ports::TbIdentityReply })
            steps.append({ local, Ports::TbScanLocal, port });
    }
    return startScan(m_tbScan, Source::TbScan, steps,
        { "TB", kTbDiscoveryRequest, false, m_timing }, &Discovery::handleTbReply);
}

bool Discovery::scanVX()
{
    QList<BroadcastScan::Step> steps;
    for (const QHostAddress& local : scanSourceAddresses())
        steps.append({ local, 0, Ports::VxDiscovery });
    return startScan(m_vxScan, Source::VxScan, steps, { "VX", kVxDiscoveryRequest, true, m_timing },
        &Discovery::handleVxReply);
}

bool Discovery::startScan(BroadcastScan*& running, Source source, QList<BroadcastScan::Step> steps,
    BroadcastScan::Config config, void (Discovery::*handle)(const QNetworkDatagram&, Tally&))
{
    // While the scan runs the call changes nothing and returns false, so the caller can try again
    // on its next round.
    if (running) {
        qCDebug(lcDiscovery) << config.name << "scan still running; this round is skipped";
        return false;
    }
    // Shared by both callbacks, so every reply counts toward the one tally that finishPass
    // reports.
    auto tally = std::make_shared<Tally>();
    // `running` is captured by reference; it refers to m_tbScan or m_vxScan, which are members of
    // this object. In the end callback, deleteLater postpones deletion to the event loop. The
    // pointer is cleared before finishPass, so a slot that reacts to passFinished can start the
    // next scan at once.
    running = new BroadcastScan(
        std::move(steps), std::move(config),
        [this, tally, handle](
            const QNetworkDatagram& datagram) { (this->*handle)(datagram, *tally); },
        [this, tally, source, &running]() {
            running->deleteLater();
            running = nullptr;
            finishPass(source, *tally);
        },
        this);
    running->start();
    return true;
}

void Discovery::addByIp(
    const QString& address, QObject* context, std::function<void(AddResult, const QString&)> done)
{
    // Only trimmed; this method does not check that it is an IPv4 address.
    const QString ip = address.trimmed();
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    // The QPointer turns null once `context` is destroyed. hasContext tells a null context (always
    // answer) apart from a destroyed one (never answer).
    auto answer = [guard, hasContext, done](AddResult result, const QString& message) {
        if ((hasContext && !guard) || !done)
            return;
        done(result, message);
    };

    // Registered at once (under its placeholder serial), so that no alignment of the workers
    // drops the address while its worker looks for a driver. A user's address is not capped.
    // An address that only announced itself is the operator's to name: it is probed again, now
    // with every driver.
    DeviceRegistry& registry = DeviceRegistry::instance();
    if (registry.addNamed(ip, m_tag()) == DeviceRegistry::AddOutcome::Known) {
        answer(AddResult::Known, QStringLiteral("Device with IP %1 already exist").arg(ip));
        return;
    }

    FetchController* controller = FetchController::instance();
    // When no worker can be had, the placeholder entry just registered is removed again before the
    // answer.
    if (!controller->getFetcher(ip, false)) {
        registry.removeUnidentified(ip);
        answer(AddResult::NoInterface, QStringLiteral("Failed to create device interface"));
        return;
    }

    // Shared by the ways a probe can end: initFinished, the worker's destruction, a driver already
    // present, or no worker found. `answered` limits finish to one run, and the kept connections
    // let the first ending cut off the others.
    struct Probe
    {
        bool answered = false;
        QMetaObject::Connection initFinished;
        QMetaObject::Connection destroyed;
    };
    auto probe = std::make_shared<Probe>();
    // On acceptance, it saves the registry that now holds the address and asks the worker to fetch
    // at once. On rejection, it removes the address only if it is still unidentified, and emits
    // registryChanged only when something was removed.
    auto finish = [this, ip, answer, probe](bool accepted) {
        if (probe->answered)
            return;
        probe->answered = true;
        disconnect(probe->initFinished);
        disconnect(probe->destroyed);
        if (accepted) {
            DeviceRegistry::instance().save();
            FetchController::instance()->withFetcher(
                ip, [](DeviceInfoFetcher* worker) { worker->fetchNow(); });
            answer(AddResult::Added, QString());
            return;
        }
        // The address goes with its worker, unless it was identified meanwhile.
        if (DeviceRegistry::instance().removeUnidentified(ip))
            emit registryChanged();
        answer(
            AddResult::NothingFound, QStringLiteral("Can not find any known device at %1").arg(ip));
    };

    const bool started = controller->withFetcher(ip, [&](DeviceInfoFetcher* worker) {
        // Both hop to this thread; a worker deleted before its search ended counts as a search
        // that found nothing.
        probe->initFinished = connect(
            worker, &DeviceInfoFetcher::initFinished, this,
            [finish](const QString&, bool accepted) { finish(accepted); }, Qt::QueuedConnection);
        probe->destroyed = connect(
            worker, &QObject::destroyed, this, [finish]() { finish(false); }, Qt::QueuedConnection);
        // A worker that already has a driver still answers through a queued call, so `done` runs
        // from the event loop and not inside addByIp.
        if (worker->hasDriver())
            QMetaObject::invokeMethod(
                this, [finish]() { finish(true); }, Qt::QueuedConnection);
        else
            worker->init();
    });
    // When withFetcher finds no worker, the probe ends as nothing found, and the answer comes
    // within this call.
    if (!started)
        finish(false);
}
