#pragma once

#include <QtGlobal>

// Every network port the agent speaks on, in one place.
namespace Ports {
constexpr quint16 Frame55AA = 5200; // register protocol of the 55AA family (TCP)
constexpr quint16 CoexAnnounce = 5600; // COEX "NOVA" announcements (UDP)
constexpr quint16 MxDiscovery[] = { 54622, 54623, 54624, 54700 }; // MX announcements (UDP)
constexpr quint16 VxDiscovery = 3800; // VX broadcast scan requests (UDP)
constexpr quint16 TbScanLocal = 16600; // local port of the TB broadcast scan (UDP)
constexpr quint16 MxHttp = 8001; // MX HTTP API
constexpr quint16 UnicoLogin = 8088; // Unico login
constexpr quint16 UnicoApi = 19999; // Unico requests
constexpr quint16 TbIdentity = 15999; // TB identity datagrams
constexpr quint16 TbIdentityReply = 16601;
constexpr quint16 FirmwareHttp = 8080; // firmware upgrade by multipart upload
} // namespace Ports
