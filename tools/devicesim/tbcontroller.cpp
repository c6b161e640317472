/*
 * Simulates a TB controller. The register set comes from the inherited VxController, and a UDP
 * responder answers identity queries on ports 15999 and 16601 from a thread of its own. start()
 * creates that thread, moves the responder onto it and binds the sockets there, blocking until
 * binding is done. stop() deletes the sockets on that thread, moves the object back and joins the
 * thread. The profile, the silence flag and the query count share one mutex, so tests can change
 * or read them while datagrams are being handled.
 */
#include "tbcontroller.h"

#include "protocols/tbparsers.h"

#include <QJsonDocument>
#include <QLoggingCategory>
#include <QNetworkDatagram>
#include <QThread>
#include <QUdpSocket>

Q_LOGGING_CATEGORY(lcTbSim, "tarn.devicesim.tb")

TbIdentityResponder::TbIdentityResponder() = default;

TbIdentityResponder::~TbIdentityResponder()
{
    stop();
}

bool TbIdentityResponder::start(const QHostAddress& address, const TbIdentityProfile& profile)
{
    // A second start is refused, and so is any non-loopback address.
    if (m_thread || !address.isLoopback())
        return false;
    setProfile(profile);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("tbsim"));
    m_thread->start();
    // Once moved, the sockets created in bindAll with this object as parent belong to the new
    // thread and deliver readyRead there.
    moveToThread(m_thread);
    bool ok = false;
    // BlockingQueuedConnection runs bindAll on the responder's thread and waits for it, which is
    // why ok can be captured by reference.
    QMetaObject::invokeMethod(
        this, [this, &ok, address] { ok = bindAll(address); }, Qt::BlockingQueuedConnection);
    // A partial bind is undone by stop, which also deletes the thread.
    if (!ok)
        stop();
    return ok;
}

bool TbIdentityResponder::bindAll(const QHostAddress& address)
{
    TbIdentityProfile profile;
    {
        QMutexLocker locker(&m_mutex);
        profile = m_profile;
    }
    for (const quint16 port : { quint16(15999), quint16(16601) }) {
        auto* socket = new QUdpSocket(this);
        if (!socket->bind(address, port)) {
            qCWarning(lcTbSim) << "Cannot bind" << address << port << socket->errorString();
            return false;
        }
        connect(socket, &QUdpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        m_sockets.append(socket);
    }
    // A null answerFrom leaves m_sender null, so onReadyRead answers from the socket that received
    // the query.
    if (!profile.answerFrom.isNull()) {
        m_sender = new QUdpSocket(this);
        if (!profile.answerFrom.isLoopback() || !m_sender->bind(profile.answerFrom, 0))
            return false;
    }
    return true;
}

void TbIdentityResponder::stop()
{
    if (!m_thread)
        return;
    QThread* home = QThread::currentThread();
    // The sockets are deleted on the thread that owns them, and the object is moved back to the
    // caller's thread before that thread quits.
    QMetaObject::invokeMethod(
        this,
        [this, home] {
            qDeleteAll(m_sockets);
            m_sockets.clear();
            delete m_sender;
            m_sender = nullptr;
            moveToThread(home);
        },
        Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

void TbIdentityResponder::setProfile(const TbIdentityProfile& profile)
{
    QMutexLocker locker(&m_mutex);
    m_profile = profile;
}

void TbIdentityResponder::setSilent(bool silent)
{
    QMutexLocker locker(&m_mutex);
    m_silent = silent;
}

int TbIdentityResponder::queryCount() const
{
    QMutexLocker locker(&m_mutex);
    return m_queries;
}

void TbIdentityResponder::onReadyRead(QUdpSocket* socket)
{
    while (socket->hasPendingDatagrams()) {
        const QNetworkDatagram datagram = socket->receiveDatagram();
        // Only datagrams that begin with the first four bytes of the identity query count;
        // anything else is dropped without touching the counter.
        if (!datagram.data().startsWith(TbParsers::identityQuery().left(4)))
            continue;
        TbIdentityProfile profile;
        bool silent = false;
        {
            QMutexLocker locker(&m_mutex);
            ++m_queries;
            profile = m_profile;
            silent = m_silent;
        }
        // A silent responder or an unlisted port still counts the query but sends nothing, so a
        // test can see that a query arrived without being answered.
        if (silent || !profile.answerPorts.contains(socket->localPort()))
            continue;
        // The answer is the full identity query followed by the compact JSON description.
        const QByteArray answer = TbParsers::identityQuery()
            + QJsonDocument(profile.description).toJson(QJsonDocument::Compact);
        QUdpSocket* from = m_sender ? m_sender : socket;
        from->writeDatagram(answer, datagram.senderAddress(), quint16(datagram.senderPort()));
    }
}

namespace TbProfiles {
VxProfile t30Registers()
{
    VxProfile profile = VxProfiles::vx600();
    profile.name = QStringLiteral("t30");
    profile.modelCode = 0x9620;
    profile.serial = QByteArray::fromHex("7B00000000000030");
    return profile;
}

TbIdentityProfile t30Identity()
{
    TbIdentityProfile identity;
    identity.description = QJsonObject { { "sn", "TB30A1B2C3D4" }, { "modelId", 0x9620 },
        { "productName", "T30" }, { "aliasName", "Shop window" }, { "platform", "Linux 4.9" },
        { "width", 1920 }, { "height", 1080 } };
    return identity;
}
} // namespace TbProfiles

TbController::TbController(const VxProfile& registers, const TbIdentityProfile& identity)
    : VxController(registers)
    , m_identity(std::make_unique<TbIdentityResponder>())
    , m_identityProfile(identity)
{ }

TbController::~TbController()
{
    stopAll();
}

bool TbController::start(const QHostAddress& address)
{
    if (!startInThread(address))
        return false;
    return m_identity->start(address, m_identityProfile);
}

void TbController::stopAll()
{
    m_identity->stop();
    stop();
}
