#pragma once

#include "common/replyroute.h"

#include <QAbstractSocket>
#include <QByteArray>
#include <QObject>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

class QWebSocket;

// One server's link: its socket (re-opened in place, so the route stays), the handshake state of
// the current connection and the session key this server issued. The handshake itself (what is
// signed with which key) is the ServerLink's; this object keeps the facts it is decided on.
class ServerConnection : public QObject
{
    Q_OBJECT

public:
    ServerConnection(
        ReplyRoute route, const QUrl& url, const QSslConfiguration& tls, QObject* parent = nullptr);
    // Closes the connection with code 1000.
    ~ServerConnection() override;

    ReplyRoute route() const { return m_route; }
    // The URL as opened first.
    QUrl url() const { return m_url; }
    // The URL as the socket reports it (for log lines).
    QString urlText() const;
    bool isConnected() const;
    // Accepted by its server on the current connection.
    bool isAuthenticated() const { return m_authenticated && isConnected(); }
    // Whether this object owns the socket (a Qt slot's sender()).
    bool ownsSocket(const QObject* socket) const;
    QString errorString() const;
    // Whether the socket reports an error (its last one).
    bool hasError() const;
    // The negotiated TLS parameters, as debug lines.
    void logTls() const;

    // The key this server issued last (empty when it issued none, or it was forgotten).
    QString issuedKey() const { return m_issuedKey; }
    void setIssuedKey(const QString& key) { m_issuedKey = key; }

    // Opens the socket, bounding what the server may send.
    void open();
    // Closes (code 1000) and opens the same URL again; the handshake starts over.
    void reopen();
    // One connection check. A connection found connected but not accepted by its server at
    // `limit` checks in a row counts as failed: true, and the caller re-opens it.
    bool unauthenticatedTooLong(int limit);
    // Marks the connection accepted by its server, which issued `key`.
    void markAuthenticated(const QString& key);
    // Once per connection: whether a closing for an oversized message is yet to be logged.
    bool takeOversizeNotice();

    void sendText(const QString& text);
    void sendBinary(const QByteArray& data);

signals:
    void connected();
    void disconnected();
    void errorOccurred(QAbstractSocket::SocketError error);
    void textReceived(const QString& text);
    void binaryReceived(const QByteArray& data);
    // The socket is closing with this code and reason.
    void closing(int code, const QString& reason);
    void sslErrorsOccurred(const QStringList& errors);

private:
    void connectSocket();
    void resetHandshake();

    ReplyRoute m_route;
    QUrl m_url;
    QWebSocket* m_socket = nullptr; // owned
    QMetaObject::Connection m_errorConnection;
    QString m_issuedKey;
    bool m_authenticated = false; // on the current connection
    int m_checksUnauthenticated = 0; // checks in a row that found it connected, not accepted
    bool m_oversizeLogged = false; // on the current connection
};
