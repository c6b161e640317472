#pragma once

#include "vxcontroller.h"

#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QMutex>
#include <QObject>

#include <memory>

class QThread;
class QUdpSocket;

// What a simulated TB controller tells about itself, and where.
struct TbIdentityProfile
{
    QJsonObject description; // "sn", "modelId", "productName", "aliasName", "platform", ...
    QList<quint16> answerPorts { 15999, 16601 }; // ports whose queries are answered
    // Not null: answers go out from this loopback address instead of the device's own.
    QHostAddress answerFrom;
};

// Answers TB identity queries on UDP, in a thread of its own.
class TbIdentityResponder : public QObject
{
    Q_OBJECT
public:
    TbIdentityResponder();
    ~TbIdentityResponder() override;

    bool start(const QHostAddress& address, const TbIdentityProfile& profile);
    void stop();
    void setProfile(const TbIdentityProfile& profile);
    void setSilent(bool silent);
    int queryCount() const;

private:
    bool bindAll(const QHostAddress& address);
    void onReadyRead(QUdpSocket* socket);

    QThread* m_thread = nullptr;
    QList<QUdpSocket*> m_sockets;
    QUdpSocket* m_sender = nullptr;

    mutable QMutex m_mutex; // everything below
    TbIdentityProfile m_profile;
    bool m_silent = false;
    int m_queries = 0;
};

namespace TbProfiles {
// A T30 (0x9620) with two receiving cards, like the VX600 profile's, and its description.
VxProfile t30Registers();
TbIdentityProfile t30Identity();
} // namespace TbProfiles

// A TB controller on a loopback address: the identity answers of TbIdentityResponder plus the
// 55AA register set of VxController on port 5200.
class TbController : public VxController
{
    Q_OBJECT
public:
    explicit TbController(const VxProfile& registers = TbProfiles::t30Registers(),
        const TbIdentityProfile& identity = TbProfiles::t30Identity());
    ~TbController() override;

    bool start(const QHostAddress& address);
    void stopAll();
    TbIdentityResponder& identity() { return *m_identity; }

private:
    std::unique_ptr<TbIdentityResponder> m_identity;
    TbIdentityProfile m_identityProfile;
};
