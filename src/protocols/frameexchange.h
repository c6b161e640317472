#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QTcpSocket;

// What the socket may hold of a controller's replies beyond what was read: far above the largest
// frame (a 16-bit length), and a bound on what a host that floods the port can make the agent
// hold while it waits for a reply.
constexpr qint64 FrameReadBufferBytes = 1024 * 1024;

// The request/reply exchange on a TCP socket (blocking, for worker threads).
// Connects lazily (two attempts of 800 ms) to host:port when the socket is not connected, sends
// one 55AA request and collects the reply that carries the request's sequence byte. Returns the
// complete reply, or on time-out whatever part of it arrived (possibly nothing).
QByteArray exchangeFrame(QTcpSocket* socket, const QString& host, quint16 port,
    const QByteArray& request, int timeoutMs);
