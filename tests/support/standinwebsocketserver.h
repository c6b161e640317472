#pragma once

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

class QSslServer;
class QSslSocket;

// A broken or hostile server at the other end of the agent's link: TLS on loopback and a
// WebSocket upgrade done by hand, then one of a few things no real server does. It records what
// the agent sends (text messages, close codes), so tests see the link from the server's side.
class StandInWebSocketServer : public QObject
{
    Q_OBJECT

public:
    enum class Behaviour {
        Silent, // upgrades, then never answers (the hello goes unanswered)
        HugeFrame, // upgrades, then sends the header of a frame of announcedFrameBytes()
    };

    StandInWebSocketServer(
        Behaviour behaviour, const QSslConfiguration& tls, QObject* parent = nullptr);
    ~StandInWebSocketServer() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    quint16 port() const;
    QString url() const; // wss://<address>:<port>/

    static constexpr quint64 announcedFrameBytes() { return quint64(1) << 40; }

    // Connections upgraded so far, and those still open.
    int upgrades() const { return m_upgrades; }
    int openConnections() const;
    QStringList texts() const { return m_texts; }
    // The close codes the agent sent, in order.
    QList<int> closeCodes() const { return m_closeCodes; }

signals:
    void upgraded();
    void closeReceived(int code);

private:
    void onReadyRead(QSslSocket* socket);
    bool upgrade(QSslSocket* socket, QByteArray& buffer);
    void readFrames(QByteArray& buffer);

    Behaviour m_behaviour;
    QSslServer* m_server = nullptr;
    int m_upgrades = 0;
    QStringList m_texts;
    QList<int> m_closeCodes;
};
