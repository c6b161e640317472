#pragma once

#include "devicesimulator.h"
#include "vxprofiles.h"

#include <QHash>
#include <QMap>
#include <QMutex>

// A VX-family controller on a loopback address: a DeviceSimulator that serves a VxProfile and
// keeps the state that writes change.
//
// Most registers live in the simulator's byte-addressed store, so overlapping registers agree the
// way they do on the device (the serial is bytes 22-29 of the information block, a card's
// brightness is byte 1 of its parameter block). Layer and crop blocks are held per register, since
// some models place them closer together than their size. The controller adds:
// - receiving cards that are not in the profile do not answer (error status);
// - writing the current-preset register applies that preset (its saved layers come back);
//   writing the save register stores the current layers as that preset and marks it valid;
// - writing 00 05 to the lock register locks the controller;
// - the light sensor answers through the function card once it has been queried.
//
// The state accessors may be called from any thread.
class VxController : public DeviceSimulator
{
    Q_OBJECT
public:
    // Error statuses of the replies.
    static constexpr quint8 NoSuchCard = 0x04;
    static constexpr quint8 Refused = 0x05;

    explicit VxController(
        const VxProfile& profile = VxProfiles::vx600(), QObject* parent = nullptr);
    ~VxController() override;

    // Resets registers, cards and state to the profile.
    void applyProfile(const VxProfile& profile);
    VxProfile profile() const;

    // The serial as the information block now holds it.
    QByteArray serial() const;
    bool isLocked() const;
    int lockWrites() const;
    int currentPreset() const;
    quint8 cardBrightness(quint8 port, quint16 card) const;
    quint8 cardTestMode(quint8 port, quint16 card) const;
    QByteArray presetBlock(int number) const; // 1-based, 256 bytes
    QByteArray layerBlock(int layer) const; // 48 bytes
    QByteArray cropBlock(int layer) const; // 16 bytes; empty when the model has no crop
    QByteArray informationBlock() const; // 256 bytes
    void setSensorReading(int lux, bool valid);
    // Takes a receiving card off the line (it stops answering) or puts it back.
    void setCardPresent(quint8 port, quint16 card, bool present);
    // Writes to this sending-card register are answered with the status Refused and not stored.
    void refuseWrites(quint32 reg, bool refuse = true);

protected:
    Reply handleRequest(const Request& request) override;

private:
    std::optional<Reply> handleSendingCard(const Request& request);
    Reply handleFunctionCard(const Request& request);
    bool hasCard(quint8 port, quint16 card) const;
    void loadRegisters(const VxProfile& profile);
    QByteArray sendingCardBytes(quint32 reg, int length) const;

    mutable QMutex m_stateMutex; // everything below
    VxProfile m_profile;
    QMap<quint32, QByteArray> m_layerBlocks; // layer and crop blocks by register
    QHash<int, QMap<quint32, QByteArray>> m_savedLayers; // preset (0-based) -> layer blocks
    QList<QPair<quint8, quint16>> m_absentCards;
    QList<quint32> m_refusedWrites;
    quint32 m_currentPresetRegister = 0;
    quint32 m_savePresetRegister = 0;
    int m_currentPreset = 0;
    bool m_locked = false;
    int m_lockWrites = 0;
    bool m_sensorQueried = false;
};
