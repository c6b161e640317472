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
constexpr int kTbHeaderSize = 24;
const QByteArray kVxDiscoveryRequest("rqProMI:");
const QByteArray kVxDiscoveryReply("rpProMI");
const QByteArray kCoexAnnouncement("NOVA");

QString senderIp(const QNetworkDatagram& datagram)
{
    return BaseDeviceInterface::normalizeAddress(datagram.senderAddress().toString());
}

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

// One run of a broadcast scan, driven by the event loop. For each step (a local address to send
// from, and the port to send to): bind, send the request to the broadcast address, wait for a
// reply, resend once when none came (and, when asked, wait once more), then take replies until
// none has come for one wait. A step ends at its deadline at the latest, so a peer that keeps
// sending cannot hold the scan open.
class BroadcastScan : public QObject
{
public:
    struct Step
    {
        QHostAddress local;
        quint16 localPort = 0;
        quint16 port = 0;
    };
    struct Config
    {
        const char* name = "";
        QByteArray request;
        // Whether to wait for replies again after resending; without, the step ends unless a
        // reply is there already.
        bool waitAfterResend = false;
        Discovery::Timing timing;
    };
    using Handler = std::function<void(const QNetworkDatagram&)>;

    BroadcastScan(QList<Step> steps, Config config, Handler handler, std::function<void()> finished,
        QObject* parent)
        : QObject(parent)
        , m_steps(std::move(steps))
        , m_config(std::move(config))
        , m_handler(std::move(handler))
        , m_finished(std::move(finished))
    {
        m_wait.setSingleShot(true);
        m_deadline.setSingleShot(true);
        connect(&m_wait, &QTimer::timeout, this, &BroadcastScan::onWaitOver);
        connect(&m_deadline, &QTimer::timeout, this, &BroadcastScan::onDeadline);
        connect(&m_socket, &QUdpSocket::readyRead, this, &BroadcastScan::onReadyRead);
    }

    void start() { nextStep(); }

private:
    enum class State { Idle, AwaitingReply, AwaitingReplyAfterResend, Draining };

    void nextStep()
    {
        while (m_next < m_steps.size()) {
            const Step& step = m_steps.at(m_next++);
            m_socket.close();
            if (!m_socket.bind(step.local, step.localPort,
                    QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint)) {
                qCDebug(lcDiscovery).noquote() << m_config.name << "scan cannot bind to"
                                               << step.local.toString() << m_socket.errorString();
                continue;
            }
            m_port = step.port;
            sendRequest();
            m_state = State::AwaitingReply;
            m_deadline.start(m_config.timing.stepDeadlineMs);
            m_wait.start(m_config.timing.replyWaitMs);
            return;
        }
        m_state = State::Idle;
        m_socket.close();
        if (m_finished)
            m_finished();
    }

    void sendRequest()
    {
        m_socket.writeDatagram(m_config.request, QHostAddress::Broadcast, m_port);
        m_socket.flush();
    }

    void readPending()
    {
        while (m_socket.hasPendingDatagrams()) {
            const QNetworkDatagram datagram = m_socket.receiveDatagram();
            if (datagram.senderPort() >= 0)
                m_handler(datagram);
        }
    }

    // Replies are there: take them and wait one more period for further ones.
    void drain()
    {
        readPending();
        m_state = State::Draining;
        m_wait.start(m_config.timing.replyWaitMs);
    }

    void onReadyRead()
    {
        if (m_state == State::Idle)
            return;
        drain();
    }

    void onWaitOver()
    {
        switch (m_state) {
        case State::AwaitingReply:
            sendRequest();
            if (m_config.waitAfterResend) {
                m_state = State::AwaitingReplyAfterResend;
                m_wait.start(m_config.timing.replyWaitMs);
                return;
            }
            if (m_socket.hasPendingDatagrams()) {
                drain();
                return;
            }
            endStep();
            return;
        case State::AwaitingReplyAfterResend:
            if (m_socket.hasPendingDatagrams()) {
                drain();
                return;
            }
            endStep();
            return;
        case State::Draining:
            endStep();
            return;
        case State::Idle:
            return;
        }
    }

    void onDeadline()
    {
        if (m_state == State::Idle)
            return;
        readPending();
        endStep();
    }

    void endStep()
    {
        m_wait.stop();
        m_deadline.stop();
        m_state = State::Idle;
        nextStep();
    }

    QList<Step> m_steps;
    Config m_config;
    Handler m_handler;
    std::function<void()> m_finished;
    QUdpSocket m_socket { this };
    QTimer m_wait { this };
    QTimer m_deadline { this };
    qsizetype m_next = 0;
    quint16 m_port = 0;
    State m_state = State::Idle;
};

Discovery::Discovery(
    std::function<QString()> tag, int maxDevices, const Timing& timing, QObject* parent)
    : QObject(parent)
    , m_tag(std::move(tag))
    , m_maxDevices(maxDevices)
    , m_timing(timing)
{
    m_mxListener.setParent(this);
    m_coexListener.setParent(this);
}

Discovery::~Discovery() = default;

void Discovery::setupListeners()
{
    bool bound = false;
    for (const quint16 port : Ports::MxDiscovery) {
        if (m_mxListener.bind(QHostAddress::Any, port)) {
            connect(&m_mxListener, &QUdpSocket::readyRead, this, &Discovery::readMxAnnouncements,
                Qt::UniqueConnection);
            bound = true;
            break;
        }
    }
    if (!bound)
        qCDebug(lcDiscovery)
            << "setupUdpListeners: Failed to bind to any UDP port in the range 54622-54624";

    connect(&m_coexListener, &QUdpSocket::readyRead, this, &Discovery::readCoexAnnouncements,
        Qt::UniqueConnection);
    if (!m_coexListener.bind(QHostAddress::Any, Ports::CoexAnnounce,
            QUdpSocket::ShareAddress | QUdpSocket::ReuseAddressHint))
        qCDebug(lcDiscovery).noquote()
            << "Failed to setup COEX UDP listener on port 5600." << m_coexListener.errorString();
}

void Discovery::closeListeners()
{
    m_mxListener.close();
    m_coexListener.close();
}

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
    if (tally.added > 0)
        emit devicesAdded(source);
    emit passFinished(source, tally.added, tally.dropped);
}

void Discovery::readAnnouncements(
    QUdpSocket& socket, Source source, bool (Discovery::*accept)(const QString&, const QByteArray&))
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    Tally tally;
    while (socket.hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket.receiveDatagram();
        const QString ip = senderIp(datagram);
        if ((this->*accept)(ip, datagram.data()))
            tallyOutcome(
                registry.addDiscovered(ip, m_tag(), m_maxDevices), tally.added, tally.dropped);
    }
    finishPass(source, tally);
}

bool Discovery::acceptMxAnnouncement(const QString& ip, const QByteArray& payload)
{
    if (DeviceRegistry::instance().contains(ip))
        return false;
    const QJsonArray data
        = QJsonDocument::fromJson(payload).object().value(QLatin1String("data")).toArray();
    return !data.isEmpty()
        && !data.first().toObject().value(QLatin1String("mac")).toString().isEmpty();
}

bool Discovery::acceptCoexAnnouncement(const QString& ip, const QByteArray& payload)
{
    return !ip.isEmpty() && !DeviceRegistry::instance().contains(ip)
        && payload.startsWith(kCoexAnnouncement);
}

void Discovery::readMxAnnouncements()
{
    readAnnouncements(m_mxListener, Source::MxListener, &Discovery::acceptMxAnnouncement);
}

void Discovery::readCoexAnnouncements()
{
    readAnnouncements(m_coexListener, Source::CoexListener, &Discovery::acceptCoexAnnouncement);
}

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
    tallyOutcome(registry.addAnnounced(ip, serial, m_maxDevices), tally.added, tally.dropped);
}

void Discovery::handleVxReply(const QNetworkDatagram& datagram, Tally& tally)
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    const QString ip = senderIp(datagram);
    if (registry.contains(ip))
        return;
    if (!datagram.data().startsWith(kVxDiscoveryReply)) {
        qCDebug(lcDiscovery).noquote() << "Invalid reply from" << ip;
        return;
    }
    tallyOutcome(registry.addDiscovered(ip, m_tag(), m_maxDevices), tally.added, tally.dropped);
}

bool Discovery::isScanning(Source scan) const
{
    if (scan == Source::TbScan)
        return m_tbScan != nullptr;
    if (scan == Source::VxScan)
        return m_vxScan != nullptr;
    return false;
}

bool Discovery::scanTB()
{
    if (m_tbScan) {
        qCDebug(lcDiscovery) << "TB scan still running; this round is skipped";
        return false;
    }
    QList<BroadcastScan::Step> steps;
    for (const QHostAddress& local : scanSourceAddresses()) {
        for (const quint16 port : { Ports::TbIdentity, Ports::TbIdentityReply })
            steps.append({ local, Ports::TbScanLocal, port });
    }
    auto tally = std::make_shared<Tally>();
    m_tbScan = new BroadcastScan(
        steps, { "TB", kTbDiscoveryRequest, false, m_timing },
        [this, tally](const QNetworkDatagram& datagram) { handleTbReply(datagram, *tally); },
        [this, tally]() {
            m_tbScan->deleteLater();
            m_tbScan = nullptr;
            finishPass(Source::TbScan, *tally);
        },
        this);
    m_tbScan->start();
    return true;
}

bool Discovery::scanVX()
{
    if (m_vxScan) {
        qCDebug(lcDiscovery) << "VX scan still running; this round is skipped";
        return false;
    }
    QList<BroadcastScan::Step> steps;
    for (const QHostAddress& local : scanSourceAddresses())
        steps.append({ local, 0, Ports::VxDiscovery });
    auto tally = std::make_shared<Tally>();
    m_vxScan = new BroadcastScan(
        steps, { "VX", kVxDiscoveryRequest, true, m_timing },
        [this, tally](const QNetworkDatagram& datagram) { handleVxReply(datagram, *tally); },
        [this, tally]() {
            m_vxScan->deleteLater();
            m_vxScan = nullptr;
            finishPass(Source::VxScan, *tally);
        },
        this);
    m_vxScan->start();
    return true;
}

void Discovery::addByIp(
    const QString& address, QObject* context, std::function<void(const QString&)> done)
{
    const QString ip = address.trimmed();
    const QPointer<QObject> guard(context);
    const bool hasContext = context != nullptr;
    auto answer = [guard, hasContext, done](const QString& message) {
        if ((hasContext && !guard) || !done)
            return;
        done(message);
    };

    // Registered at once (under its placeholder serial), so that no alignment of the workers
    // drops the address while its worker looks for a driver. A user's address is not capped.
    DeviceRegistry& registry = DeviceRegistry::instance();
    if (registry.addDiscovered(ip, m_tag()) == DeviceRegistry::AddOutcome::Known) {
        answer(QStringLiteral("Device with IP %1 already exist").arg(ip));
        return;
    }

    FetchController* controller = FetchController::instance();
    if (!controller->getFetcher(ip, false)) {
        registry.removeUnidentified(ip);
        answer(QStringLiteral("Failed to create device interface"));
        return;
    }

    struct Probe
    {
        bool answered = false;
        QMetaObject::Connection initFinished;
        QMetaObject::Connection destroyed;
    };
    auto probe = std::make_shared<Probe>();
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
            answer(QString());
            return;
        }
        // The address goes with its worker, unless it was identified meanwhile.
        if (DeviceRegistry::instance().removeUnidentified(ip))
            emit registryChanged();
        answer(QStringLiteral("Can not find any known device at %1").arg(ip));
    };

    const bool started = controller->withFetcher(ip, [&](DeviceInfoFetcher* worker) {
        // Both hop to this thread; a worker deleted before its search ended counts as a search
        // that found nothing.
        probe->initFinished = connect(
            worker, &DeviceInfoFetcher::initFinished, this,
            [finish](const QString&, bool accepted) { finish(accepted); }, Qt::QueuedConnection);
        probe->destroyed = connect(
            worker, &QObject::destroyed, this, [finish]() { finish(false); }, Qt::QueuedConnection);
        if (worker->hasDriver())
            QMetaObject::invokeMethod(
                this, [finish]() { finish(true); }, Qt::QueuedConnection);
        else
            worker->init();
    });
    if (!started)
        finish(false);
}
