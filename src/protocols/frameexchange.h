#pragma once

#include <QByteArray>
#include <QString>
#include <QtGlobal>

class QTcpSocket;

// The request/reply exchange on a TCP socket (blocking, for worker threads).
// Connects lazily (two attempts of 800 ms) to host:port when the socket is not connected, sends
// one 55AA request and collects the reply that carries the request's sequence byte. Returns the
// complete reply, or on time-out whatever part of it arrived (possibly nothing).
QByteArray exchangeFrame(QTcpSocket* socket, const QString& host, quint16 port,
    const QByteArray& request, int timeoutMs);
