/*
 * Runs a WebSocket endpoint, plain or TLS, that authenticates agents and logs the signed envelopes
 * they send. An agent signs a hello with a valid key and gets a random challenge back. Its proof
 * message must equal the challenge signed with the shared key; it then receives its own session
 * key and counts as authenticated. Session keys enter m_knownKeys and, through issueKey(), the key
 * sets of sibling servers linked by shareKeysWith(), at once or after their lag. Every later
 * message is checked against the agent's session key, every known key and the shared key, then
 * emitted with that result; send() signs with the shared key and broadcasts to authenticated
 * agents unless one is named.
 */
#include "demoserver.h"

#include "protocols/messageenvelope.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QSslKey>
#include <QTimer>
#include <QtWebSockets/QWebSocket>
#include <QtWebSockets/QWebSocketServer>

#include <utility>

namespace {
// Fills bytes / 4 words of 32 bits and hex-encodes them: 16 bytes give 32 hex digits.
QString randomHex(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->fillRange(reinterpret_cast<quint32*>(data.data()), bytes / 4);
    return QString::fromLatin1(data.toHex());
}

// Objects and arrays become compact JSON and other values their string form, for one-line log
// entries.
QString describe(const QJsonValue& value)
{
    if (value.isObject())
        return QString::fromUtf8(QJsonDocument(value.toObject()).toJson(QJsonDocument::Compact));
    if (value.isArray())
        return QString::fromUtf8(QJsonDocument(value.toArray()).toJson(QJsonDocument::Compact));
    return value.toVariant().toString();
}
} // namespace

DemoServer::DemoServer(const QByteArray& sharedKey, const QSslConfiguration& tls, QObject* parent)
    : QObject(parent)
    , m_sharedKey(sharedKey)
    , m_secure(!tls.isNull())
    , m_tls(tls)
{
    // Registered so QWebSocket* can be carried by queued connections and in QVariants.
    qRegisterMetaType<QWebSocket*>();
    m_server = new QWebSocketServer(QStringLiteral("Tarn demo server"),
        m_secure ? QWebSocketServer::SecureMode : QWebSocketServer::NonSecureMode, this);
    if (m_secure)
        m_server->setSslConfiguration(tls);
    connect(m_server, &QWebSocketServer::newConnection, this, &DemoServer::onNewConnection);
    connect(m_server, &QWebSocketServer::sslErrors, this, [this](const QList<QSslError>& errors) {
        for (const QSslError& error : errors)
            say(QStringLiteral("TLS error: %1").arg(error.errorString()));
    });
}

DemoServer::~DemoServer()
{
    close();
}

QSslConfiguration DemoServer::tlsFromFiles(const QString& certificatePem, const QString& keyPem)
{
    QFile certFile(certificatePem);
    QFile keyFile(keyPem);
    // An unreadable file, or a certificate file with no PEM certificate, yields an empty
    // configuration. The key is read as an RSA PEM key, and clients are not asked for
    // certificates.
    if (!certFile.open(QIODevice::ReadOnly) || !keyFile.open(QIODevice::ReadOnly))
        return {};
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    const QList<QSslCertificate> chain = QSslCertificate::fromData(certFile.readAll(), QSsl::Pem);
    if (chain.isEmpty())
        return {};
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(QSslKey(keyFile.readAll(), QSsl::Rsa, QSsl::Pem));
    tls.setPeerVerifyMode(QSslSocket::VerifyNone);
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

bool DemoServer::listen(const QHostAddress& address, quint16 port)
{
    if (!m_server->listen(address, port)) {
        say(QStringLiteral("Cannot listen on %1:%2: %3")
                .arg(address.toString())
                .arg(port)
                .arg(m_server->errorString()));
        return false;
    }
    say(QStringLiteral("Listening on %1").arg(url()));
    return true;
}

void DemoServer::close()
{
    dropAgents();
    m_server->close();
}

quint16 DemoServer::port() const
{
    return m_server->serverPort();
}

QString DemoServer::url() const
{
    return QStringLiteral("%1://%2:%3/")
        .arg(m_secure ? QStringLiteral("wss") : QStringLiteral("ws"),
            m_server->serverAddress().toString())
        .arg(port());
}

QList<QWebSocket*> DemoServer::agents() const
{
    return m_agents.keys();
}

QList<QWebSocket*> DemoServer::authenticatedAgents() const
{
    QList<QWebSocket*> result;
    for (auto it = m_agents.cbegin(); it != m_agents.cend(); ++it) {
        if (it->authenticated)
            result.append(it.key());
    }
    return result;
}

QString DemoServer::sessionKeyOf(QWebSocket* agent) const
{
    return m_agents.value(agent).sessionKey;
}

void DemoServer::shareKeysWith(DemoServer& other, int lagMs)
{
    // Both end with the union: A holding {k1} and B holding {k2} each hold {k1, k2}. Each side
    // records the other, so keys issued later flow both ways.
    m_knownKeys.unite(other.m_knownKeys);
    other.m_knownKeys = m_knownKeys;
    m_siblings.append(Sibling { &other, lagMs });
    other.m_siblings.append(Sibling { this, lagMs });
}

void DemoServer::issueKey(const QString& key)
{
    m_knownKeys.insert(key);
    for (const Sibling& sibling : std::as_const(m_siblings)) {
        if (!sibling.server)
            continue;
        // A lag of zero or less inserts the key at once. Otherwise it reaches the sibling only
        // after lagMs, so a message signed with it is refused there until then. The timer is tied
        // to the sibling, so it does not fire after that server is gone.
        if (sibling.lagMs <= 0) {
            sibling.server->m_knownKeys.insert(key);
            continue;
        }
        DemoServer* server = sibling.server;
        QTimer::singleShot(
            sibling.lagMs, server, [server, key]() { server->m_knownKeys.insert(key); });
    }
}

void DemoServer::onNewConnection()
{
    while (QWebSocket* socket = m_server->nextPendingConnection()) {
        m_agents.insert(socket, Agent { socket, {}, {}, false });
        say(QStringLiteral("Agent connected from %1").arg(socket->peerAddress().toString()));
        connect(socket, &QWebSocket::textMessageReceived, this,
            [this, socket](const QString& text) { onTextMessage(socket, text); });
        // On disconnect the agent's state is removed before the signal, so agents() no longer
        // lists it; the socket is deleted later since its own signal is running.
        connect(socket, &QWebSocket::disconnected, this, [this, socket]() {
            m_agents.remove(socket);
            say(QStringLiteral("Agent disconnected (close code %1)").arg(socket->closeCode()));
            emit agentDisconnected(socket);
            socket->deleteLater();
        });
        emit agentConnected(socket);
    }
}

bool DemoServer::signatureValid(const QJsonObject& message, QWebSocket* agent) const
{
    QJsonObject copy = message;
    // Keys are tried in order: the agent's own session key, every known key, then the shared key;
    // the first that verifies wins. Each attempt gets its own copy of the message.
    const QString own = m_agents.value(agent).sessionKey;
    QList<QByteArray> keys;
    if (!own.isEmpty())
        keys.append(own.toUtf8());
    for (const QString& known : std::as_const(m_knownKeys))
        keys.append(known.toUtf8());
    keys.append(m_sharedKey);
    for (const QByteArray& key : keys) {
        QJsonObject attempt = copy;
        if (MessageEnvelope::verify(attempt, key) == MessageEnvelope::Verification::Valid)
            return true;
    }
    return false;
}

void DemoServer::onTextMessage(QWebSocket* agent, const QString& text)
{
    const QJsonObject message = QJsonDocument::fromJson(text.toUtf8()).object();
    // Invalid JSON, a non-object or an empty object all parse to an empty object and are only
    // logged, cut to 200 characters.
    if (message.isEmpty()) {
        say(QStringLiteral("Not a JSON object: %1").arg(text.left(200)));
        return;
    }
    Agent& state = m_agents[agent];

    // A proof is handled before any signature check. It is refused, and the connection closed,
    // when no challenge has been issued yet or the value differs from the challenge signed with
    // the shared key.
    if (message.contains(QLatin1String("proof"))) {
        const QString expected
            = MessageEnvelope::signPayload(m_sharedKey, state.challenge.toUtf8());
        if (state.challenge.isEmpty()
            || message.value(QLatin1String("proof")).toString() != expected) {
            say(QStringLiteral("Proof refused; closing the connection"));
            agent->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("bad proof"));
            return;
        }
        state.sessionKey = randomHex(16);
        state.authenticated = true;
        issueKey(state.sessionKey);
        ++m_handshakes;
        const QJsonObject result { { QStringLiteral("messageType"),
                                       QStringLiteral("authenticated") },
            { QStringLiteral("authenticatedType"), QStringLiteral("success") },
            { QStringLiteral("sessionKey"), state.sessionKey } };
        agent->sendTextMessage(QString::fromUtf8(MessageEnvelope::canonicalText(result)));
        say(QStringLiteral("Proof accepted; session key issued"));
        emit agentAuthenticated(agent);
        return;
    }

    const bool signatureOk = signatureValid(message, agent);
    const QString type = message.value(QLatin1String("messageType")).toString();
    // The subtype field is named after the type: for messageType 'hello' it is 'helloType'. send()
    // builds envelopes the same way.
    const QString subType = message.value(type + QStringLiteral("Type")).toString();
    say(QStringLiteral("<- %1/%2 (signature %3) %4")
            .arg(type, subType, signatureOk ? QStringLiteral("ok") : QStringLiteral("BAD"),
                describe(message.value(QLatin1String("data")))));

    emit envelopeReceived(agent, message, signatureOk);
    // Only a correctly signed hello receives a challenge, and a new hello replaces any earlier
    // challenge. Other types are only emitted above.
    if (type == QLatin1String("hello")) {
        if (!signatureOk) {
            say(QStringLiteral("Hello with a bad signature ignored"));
            return;
        }
        state.challenge = randomHex(16);
        agent->sendTextMessage(QString::fromUtf8(MessageEnvelope::canonicalText(
            QJsonObject { { QStringLiteral("challenge"), state.challenge } })));
        return;
    }
}

void DemoServer::send(
    const QString& messageType, const QString& subType, const QJsonValue& data, QWebSocket* agent)
{
    QJsonObject envelope { { QStringLiteral("messageType"), messageType },
        { messageType + QStringLiteral("Type"), subType }, { QStringLiteral("data"), data } };
    sendRaw(QString::fromUtf8(
                MessageEnvelope::canonicalText(MessageEnvelope::sign(envelope, m_sharedKey))),
        agent);
}

void DemoServer::sendRaw(const QString& text, QWebSocket* agent)
{
    // A null agent broadcasts to authenticated agents only; connected but unauthenticated ones
    // receive nothing.
    const QList<QWebSocket*> targets = agent ? QList<QWebSocket*> { agent } : authenticatedAgents();
    for (QWebSocket* target : targets)
        target->sendTextMessage(text);
}

void DemoServer::dropAgents()
{
    // Loops over a copy of the keys, since the disconnected handler removes entries from m_agents.
    const QList<QWebSocket*> sockets = m_agents.keys();
    for (QWebSocket* socket : sockets)
        socket->abort();
}

void DemoServer::say(const QString& line)
{
    emit logLine(line);
}
