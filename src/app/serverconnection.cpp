/*
 * Wraps one server's QWebSocket: forwards its signals under its own names and keeps, per
 * connection, whether the server accepted it, how many checks in a row found it unaccepted and
 * whether an oversize closing was logged. The socket is created once and re-opened in place, so
 * the signal wiring from the constructor stays with it across reopen(). open() and reopen() set
 * the incoming size bounds before every connection attempt.
 */
#include "app/serverconnection.h"

#include "common/limits.h"
#include "common/logging.h"

#include <QSslCipher>

#include <QSslError>
#include <QtWebSockets/QWebSocket>

// The socket is a child of this object, so it is destroyed with it.
ServerConnection::ServerConnection(
    ReplyRoute route, const QUrl& url, const QSslConfiguration& tls, QObject* parent)
    : QObject(parent)
    , m_route(route)
    , m_url(url)
    , m_socket(new QWebSocket(QString(), QWebSocketProtocol::Version13, this))
{
    // The TLS configuration is set once; every reopen uses the same one.
    m_socket->setSslConfiguration(tls);
    connectSocket();
}

ServerConnection::~ServerConnection()
{
    // Cutting every signal first keeps the closing below from emitting disconnected or closing
    // into an object being destroyed.
    m_socket->disconnect();
    m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
}

void ServerConnection::connectSocket()
{
    // Each new connection starts unaccepted, with its counter at zero and its oversize notice not
    // yet taken.
    connect(m_socket, &QWebSocket::connected, this, [this]() {
        resetHandshake();
        m_oversizeLogged = false;
        emit connected();
    });
    // Only the flag is cleared here; the counter is reset when the next connection is made.
    connect(m_socket, &QWebSocket::disconnected, this, [this]() {
        m_authenticated = false;
        emit disconnected();
    });
    connect(m_socket, &QWebSocket::textMessageReceived, this, &ServerConnection::textReceived);
    connect(m_socket, &QWebSocket::binaryMessageReceived, this, &ServerConnection::binaryReceived);
#if QT_VERSION >= QT_VERSION_CHECK(6, 5, 0)
    // The handle is kept so that reopen() can drop just this wiring; it is not made again, so
    // errorOccurred is forwarded only until the first reopen.
    m_errorConnection
        = connect(m_socket, &QWebSocket::errorOccurred, this, &ServerConnection::errorOccurred);
#else
    m_errorConnection
        = connect(m_socket, QOverload<QAbstractSocket::SocketError>::of(&QWebSocket::error), this,
            &ServerConnection::errorOccurred);
#endif
    // Nothing here ignores the errors, so the handshake fails; only their texts are passed on.
    connect(m_socket, &QWebSocket::sslErrors, this, [this](const QList<QSslError>& errors) {
        QStringList texts;
        for (const QSslError& error : errors)
            texts.append(error.errorString());
        emit sslErrorsOccurred(texts);
    });
    // The close code and reason are read while the socket is closing, before a later connection
    // replaces them.
    connect(m_socket, &QWebSocket::aboutToClose, this,
        [this]() { emit closing(int(m_socket->closeCode()), m_socket->closeReason()); });
}

QString ServerConnection::urlText() const
{
    return m_socket->requestUrl().toString();
}

bool ServerConnection::isConnected() const
{
    return m_socket->state() == QAbstractSocket::ConnectedState;
}

bool ServerConnection::ownsSocket(const QObject* socket) const
{
    // A null sender never matches.
    return socket && socket == m_socket;
}

QString ServerConnection::errorString() const
{
    return m_socket->errorString();
}

bool ServerConnection::hasError() const
{
    // The socket reports UnknownSocketError when it has no error recorded, so any other value
    // counts as an error.
    return m_socket->error() != QAbstractSocket::UnknownSocketError;
}

void ServerConnection::logTls() const
{
    const QSslConfiguration tls = m_socket->sslConfiguration();
    const QSslCipher cipher = tls.sessionCipher();
    if (cipher.isNull()) {
        qCDebug(lcLink) << " - No cipher negotiated!";
    } else {
        qCDebug(lcLink).noquote() << " - Cipher Name:" << cipher.name();
        qCDebug(lcLink) << " - Cipher Protocol:" << cipher.protocol();
        qCDebug(lcLink).noquote() << " - Cipher Authentication Method:"
                                  << cipher.authenticationMethod();
        qCDebug(lcLink).noquote() << " - Cipher Encryption Method:" << cipher.encryptionMethod();
        qCDebug(lcLink).noquote() << " - Cipher Key Exchange Method:" << cipher.keyExchangeMethod();
        qCDebug(lcLink) << " - Cipher Used Bits:" << cipher.usedBits();
        qCDebug(lcLink) << " - Cipher Supported Bits:" << cipher.supportedBits();
    }
    qCDebug(lcLink) << " - SSL Protocol Version (QSslConfiguration):" << tls.protocol();
}

void ServerConnection::resetHandshake()
{
    m_authenticated = false;
    m_checksUnauthenticated = 0;
}

void ServerConnection::open()
{
    // Set on every open: nothing a server sends may grow past them, on any connection.
    m_socket->setMaxAllowedIncomingMessageSize(Limits::ServerMessageBytes);
    m_socket->setMaxAllowedIncomingFrameSize(Limits::ServerFrameBytes);
    m_socket->open(m_url);
}

void ServerConnection::reopen()
{
    resetHandshake();
    // Quietly: the closing of the old connection is not news to the link.
    m_socket->blockSignals(true);
    m_socket->close(QWebSocketProtocol::CloseCodeNormal, QString());
    m_socket->blockSignals(false);
    // A link that keeps failing is re-tried every check; its errors were reported the first time.
    disconnect(m_errorConnection);
    open();
}

bool ServerConnection::unauthenticatedTooLong(int limit)
{
    if (m_authenticated) {
        m_checksUnauthenticated = 0;
        return false;
    }
    // The counter grows only on checks that find it connected but unaccepted: with limit 3 the
    // first two such checks return false and the third true; any check that finds it accepted
    // starts the count over.
    return ++m_checksUnauthenticated >= limit;
}

void ServerConnection::markAuthenticated(const QString& key)
{
    m_authenticated = true;
    m_checksUnauthenticated = 0;
    m_issuedKey = key;
}

bool ServerConnection::takeOversizeNotice()
{
    // The flag is cleared on each new connection, so at most one true per connection.
    if (m_oversizeLogged)
        return false;
    m_oversizeLogged = true;
    return true;
}

void ServerConnection::sendText(const QString& text)
{
    // Text for a socket that is not connected is dropped without notice.
    if (isConnected())
        m_socket->sendTextMessage(text);
}

void ServerConnection::sendBinary(const QByteArray& data)
{
    if (isConnected())
        m_socket->sendBinaryMessage(data);
}
