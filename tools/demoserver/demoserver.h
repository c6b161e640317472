#pragma once

#include <QHash>
#include <QHostAddress>
#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSslConfiguration>
#include <QStringList>

class QWebSocket;
class QWebSocketServer;

// The server side of the agent link: accepts agents over (secure) WebSockets, challenges them,
// checks their proofs and the signatures of everything they send, hands out session keys and
// sends signed commands. Used as the demo server and as the tests' server.
class DemoServer : public QObject
{
    Q_OBJECT

public:
    struct Agent
    {
        QWebSocket* socket = nullptr;
        QString challenge;
        QString sessionKey; // empty until the proof was accepted
        bool authenticated = false;
    };

    // With a null TLS configuration the server speaks plain ws:// (behind a TLS proxy).
    explicit DemoServer(
        const QByteArray& sharedKey, const QSslConfiguration& tls = {}, QObject* parent = nullptr);
    ~DemoServer() override;

    bool listen(const QHostAddress& address = QHostAddress::LocalHost, quint16 port = 0);
    void close();
    quint16 port() const;
    QString url() const; // wss://127.0.0.1:<port>/ (or ws://)

    QList<QWebSocket*> agents() const;
    QList<QWebSocket*> authenticatedAgents() const;
    QString sessionKeyOf(QWebSocket* agent) const;
    QString challengeOf(QWebSocket* agent) const { return m_agents.value(agent).challenge; }
    int handshakes() const { return m_handshakes; }

    // A signed envelope to one agent (or to every authenticated agent when agent is null).
    void send(const QString& messageType, const QString& subType, const QJsonValue& data,
        QWebSocket* agent = nullptr);
    // Text as it is, for tests of malformed and unsigned messages.
    void sendRaw(const QString& text, QWebSocket* agent = nullptr);
    // Drops every agent connection (the listener stays).
    void dropAgents();

    // Makes this server and other siblings of one back-end: each accepts the session keys the
    // other issues. The agent signs its messages with the last key any server gave it, so the
    // servers of a site must know each other's keys. Real siblings learn a key some time after
    // it was issued (through a shared store); each learns the other's keys lagMs after they were
    // issued (at once with 0). Keys issued before the call are known at once.
    void shareKeysWith(DemoServer& other, int lagMs = 0);

    // Whether the agent sends its session key's signatures right: the last one issued to that
    // connection, any other key this server issued or has learnt from a sibling, or the shared
    // key.
    bool signatureValid(const QJsonObject& message, QWebSocket* agent) const;
    // Whether this server can verify signatures made with the key (issued or learnt by now).
    bool knowsKey(const QString& key) const { return m_knownKeys.contains(key); }

    // The TLS configuration the server listens with (null for plain ws://).
    QSslConfiguration tlsConfiguration() const { return m_tls; }

    static QSslConfiguration tlsFromFiles(const QString& certificatePem, const QString& keyPem);

signals:
    void agentConnected(QWebSocket* agent);
    void agentAuthenticated(QWebSocket* agent);
    void agentDisconnected(QWebSocket* agent);
    // Every envelope received (the hello included, "auth" still in it), with whether its
    // signature checked out.
    void envelopeReceived(QWebSocket* agent, QJsonObject message, bool signatureOk);
    void logLine(QString line);

private:
    void onNewConnection();
    void onTextMessage(QWebSocket* agent, const QString& text);
    void issueKey(const QString& key);
    void say(const QString& line);

    struct Sibling
    {
        QPointer<DemoServer> server;
        int lagMs = 0;
    };

    QByteArray m_sharedKey;
    QWebSocketServer* m_server = nullptr;
    QHash<QWebSocket*, Agent> m_agents;
    QSet<QString> m_knownKeys; // issued here, or learnt from a sibling
    QList<Sibling> m_siblings;
    int m_handshakes = 0;
    bool m_secure = true;
    QSslConfiguration m_tls;
};
