#pragma once

#include <QSslConfiguration>
#include <QStringList>

// TLS settings of the server links: TLS 1.3 only, HTTP/1.1 as the only application protocol
// (the WebSocket upgrade is an HTTP/1.1 request, so a proxy that picked h2 would break it), and
// the server certificate verified against the system's certificate authorities plus the PEM
// files a site names for its own CA or self-signed server.
QSslConfiguration serverLinkTlsConfiguration(const QStringList& extraCaFiles);

// Empty when the TLS library in use offers TLS 1.3; otherwise why not, for the log and the tray
// ("no TLS 1.3 in the TLS backend \"schannel\"..."). Windows' own TLS (Schannel) offers it
// only from Windows 10 build 20221 (Windows 11, Server 2022) on.
QString tls13Unavailable();
