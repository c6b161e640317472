#pragma once

#include "app/broadcastscan.h"
#include "devices/driverfactory.h"

#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QString>
#include <QUdpSocket>

#include <functional>

class QNetworkDatagram;

// Finds controllers on the LAN: their own announcements on the MX and COEX listeners, and the TB
// and VX broadcast scans. What it finds goes into the device registry; aligning the workers with
// the registry is left to the owner, told by devicesAdded().
//
// Everything runs on the owner's thread and never blocks it: the scans wait for replies on the
// event loop, so server links and menus stay served while a scan runs.
//
// Discovery adds at most maxDevices addresses to the registry (a flood of spoofed announcements
// must not start a worker thread per source address). Addresses given by a server or by the user
// are not its business and are not capped.
class Discovery : public QObject
{
    Q_OBJECT

public:
    enum class Source { MxListener, CoexListener, TbScan, VxScan };
    Q_ENUM(Source)

    using Timing = ScanTiming;

    // `tag` gives the tag of the placeholder serial ("<ip>@<tag>") of a discovered address.
    Discovery(std::function<QString()> tag, int maxDevices, const Timing& timing,
        QObject* parent = nullptr);
    ~Discovery() override;

    // Binds the MX listener (first free port of Ports::MxDiscovery) and the COEX listener.
    void setupListeners();
    void closeListeners();
    quint16 mxListenerPort() const { return m_mxListener.localPort(); }
    int maxDevices() const { return m_maxDevices; }

    // Start a scan; false (and nothing done) when that scan is still running.
    bool scanTB();
    bool scanVX();
    bool isScanning(Source scan) const;

    // How a probe of an address the user gave ended.
    enum class AddResult { Added, Known, NoInterface, NothingFound };
    // Probes an address the user gave: registers it (no limit), lets a worker look for a driver,
    // keeps it when one accepts and drops it otherwise. `done` runs on this object's thread
    // (unless `context` was destroyed meanwhile) with the result and "" on success, else the
    // message to show.
    void addByIp(
        const QString& ip, QObject* context, std::function<void(AddResult, const QString&)> done);

public slots:
    void readMxAnnouncements();
    void readCoexAnnouncements();

signals:
    // A listener read or a scan added at least one address to the registry.
    void devicesAdded(Discovery::Source source);
    // The registry changed outside of an addition by discovery (a probed address was kept or
    // dropped): the owner saves it and aligns the workers.
    void registryChanged();
    // A listener read or a scan ended, with how many addresses it added and how many new ones it
    // dropped because the registry was full.
    void passFinished(Discovery::Source source, int added, int dropped);

private:
    struct Tally
    {
        int added = 0;
        int dropped = 0;
    };

    QList<QHostAddress> scanSourceAddresses() const;
    void readAnnouncements(QUdpSocket& socket, Source source, DeviceFamily family,
        bool (Discovery::*accept)(const QString&, const QByteArray&));
    bool acceptMxAnnouncement(const QString& ip, const QByteArray& payload);
    bool acceptCoexAnnouncement(const QString& ip, const QByteArray& payload);
    void handleTbReply(const QNetworkDatagram& datagram, Tally& tally);
    void handleVxReply(const QNetworkDatagram& datagram, Tally& tally);
    void finishPass(Source source, const Tally& tally);
    // Starts a scan into `running` (m_tbScan or m_vxScan) unless that scan still runs; `running`
    // is cleared when it ends.
    bool startScan(BroadcastScan*& running, Source source, QList<BroadcastScan::Step> steps,
        BroadcastScan::Config config, void (Discovery::*handle)(const QNetworkDatagram&, Tally&));

    std::function<QString()> m_tag;
    int m_maxDevices;
    Timing m_timing;
    QUdpSocket m_mxListener;
    QUdpSocket m_coexListener;
    BroadcastScan* m_tbScan = nullptr;
    BroadcastScan* m_vxScan = nullptr;
};
