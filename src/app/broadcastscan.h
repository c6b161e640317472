#pragma once

#include "common/logging.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QNetworkDatagram>
#include <QObject>
#include <QTimer>
#include <QUdpSocket>

#include <functional>

// The waits of a broadcast scan.
struct ScanTiming
{
    int replyWaitMs = 500; // one wait for replies of a broadcast scan
    // A scan step (one local address, and for TB one port) ends at the latest this long after
    // it started, however often a peer sends meanwhile.
    int stepDeadlineMs = 2000;
};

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
        ScanTiming timing;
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
