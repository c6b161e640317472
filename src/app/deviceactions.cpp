/*
 * Carries out the device actions that the server dispatcher and the operator's desk share, and
 * each action returns an Outcome with a result code and a message to show or log. Each action
 * checks its input against the data store and registry singletons before it changes anything.
 * Registry changes end with the alignWorkers callback and record changes end with reportChanges.
 * Anything sent to a device goes through withWorker, which reaches a worker only through
 * FetchController::withFetcher. Adding by address passes the probe to Discovery and turns its
 * later result back into an Outcome.
 */
#include "app/deviceactions.h"

#include "app/discovery.h"
#include "common/filecopy.h"
#include "common/logging.h"
#include "common/paths.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"

#include <QDir>
#include <QHostAddress>
#include <QRegularExpression>

namespace {

using Outcome = DeviceActions::Outcome;

// Builds a refusal. A default Outcome is Done with an empty message, so success paths just return
// {}.
Outcome refused(Outcome::Result result, const QString& message)
{
    return Outcome { result, message };
}

// Copies `source` over `target`; the previous target stays until the copy is whole.
Outcome copyCommandFile(const QString& source, const QString& target)
{
    // Every copy failure except TooLarge shows the same text, while the log keeps which step
    // failed and why.
    const QString copyFailed = QStringLiteral("Failed to copy SCR file");
    // The size cap goes to FileCopy::replace, which reports TooLarge for a larger source.
    const FileCopy::Outcome copy
        = FileCopy::replace(source, target, DeviceActions::CommandFileMaxBytes);
    switch (copy.result) {
    case FileCopy::Result::Copied:
        return {};
    case FileCopy::Result::CannotRead:
        qCWarning(lcDevices).noquote() << "Cannot read" << source << copy.error;
        return refused(Outcome::CopyFailed, copyFailed);
    case FileCopy::Result::TooLarge:
        qCWarning(lcDevices).noquote() << "Command file" << source << "is larger than"
                                       << DeviceActions::CommandFileMaxBytes << "bytes";
        return refused(Outcome::FileTooLarge,
            QStringLiteral("The SCR file is larger than %1 bytes")
                .arg(DeviceActions::CommandFileMaxBytes));
    case FileCopy::Result::CannotOpenTarget:
        qCWarning(lcDevices).noquote() << "Cannot write" << target << copy.error;
        return refused(Outcome::CopyFailed, copyFailed);
    case FileCopy::Result::CannotWrite:
        qCWarning(lcDevices).noquote() << "Cannot copy" << source << "to" << target << copy.error;
        return refused(Outcome::CopyFailed, copyFailed);
    }
    // Reached only when the result is not one of the listed values, and then it counts as a copy
    // failure.
    return refused(Outcome::CopyFailed, copyFailed);
}

// Maps Discovery's probe result onto the shared Outcome codes. NothingFound leaves the switch and
// reaches the final return, which also catches any unlisted value.
Outcome::Result resultOf(Discovery::AddResult result)
{
    switch (result) {
    case Discovery::AddResult::Added:
        return Outcome::Done;
    case Discovery::AddResult::Known:
        return Outcome::AddressKnown;
    case Discovery::AddResult::NoInterface:
        return Outcome::NoInterface;
    case Discovery::AddResult::NothingFound:
        break;
    }
    return Outcome::NothingFound;
}

} // namespace

// Forwards the fetch controller's deviceRemoved through this object's own signal. Views then
// listen in one place for removals made here and for serial changes that workers find.
DeviceActions::DeviceActions(Discovery* discovery, std::function<void()> alignWorkers,
    std::function<void()> reportChanges, QObject* parent)
    : QObject(parent)
    , m_discovery(discovery)
    , m_alignWorkers(std::move(alignWorkers))
    , m_reportChanges(std::move(reportChanges))
{
    connect(FetchController::instance(), &FetchController::deviceRemoved, this,
        &DeviceActions::deviceRemoved);
}

DeviceActions::~DeviceActions() = default;

void DeviceActions::setAddressList(const QStringList& addresses, const QString& owner)
{
    // Alignment runs only after the registry holds the new list, so the workers are started or
    // stopped against it and not against the old one.
    DeviceRegistry::instance().setIpList(addresses, owner);
    if (m_alignWorkers)
        m_alignWorkers();
}

DeviceActions::Outcome DeviceActions::removeDevice(const QString& serial)
{
    // An empty serial would name the entries that never had one.
    const QString ip = ipForSerial(serial);
    // The address was read first because removal erases the serial's mapping. Without it,
    // deviceRemoved could not name the address. The empty check short-circuits, so the registry is
    // never asked to remove "".
    const bool removed = !serial.isEmpty() && DeviceRegistry::instance().removeDevice(serial);
    // Aligned in any case: the list is saved and the workers follow it, as after every removal.
    if (m_alignWorkers)
        m_alignWorkers();
    // The refusal comes after alignment, so a failed removal still saves the list and realigns the
    // workers.
    if (!removed)
        return refused(
            Outcome::UnknownSerial, QStringLiteral("No device has serial %1").arg(serial));
    // Carries the address from before the removal; it is empty when no address was registered for
    // the serial.
    emit deviceRemoved(ip, serial);
    return {};
}

// The checks run in order: the shape of the new serial, its uniqueness in the data store, that the
// address is registered, and that it still holds oldSerial. Only then is the worker asked. Done
// means only that the worker was asked; the worker's own result is not reported here.
DeviceActions::Outcome DeviceActions::changeSerial(
    const QString& ip, const QString& oldSerial, const QString& newSerial)
{
    // A new serial that normalises to nothing is refused before any lookup, for example "--",
    // which has no letter or digit.
    if (DeviceDataStore::normalisedSerial(newSerial).isEmpty())
        return refused(
            Outcome::InvalidSerial, QStringLiteral("%1 is not a device serial").arg(newSerial));
    // The lower-case or undashed form of another device's serial names that device.
    const DeviceDataStore& store = DeviceDataStore::instance();
    // findSerial returns the stored form of the matching serial, which may differ from newSerial;
    // that record's address fills the message. The device being changed also counts, so giving a
    // device its own serial is refused.
    const QString existing = store.findSerial(newSerial);
    if (!existing.isEmpty())
        return refused(Outcome::SerialInUse,
            QStringLiteral("Serial number %1 is used by device with address %2")
                .arg(newSerial, store.value(existing, QStringLiteral("ip")).toString()));
    const QString noWorker
        = QStringLiteral("Can not change this device serial. Failed to get the device interface.");
    const DeviceRegistry& registry = DeviceRegistry::instance();
    // An empty address and an unregistered one both give NoWorker, so the dispatcher treats them
    // like an address whose worker is gone.
    if (ip.isEmpty() || !registry.contains(ip))
        return refused(Outcome::NoWorker, noWorker);
    const QString registered = registry.serialForIp(ip);
    // Compared in normalised form, so an oldSerial that differs from the registered serial only in
    // case or separators still matches.
    if (DeviceDataStore::normalisedSerial(registered)
        != DeviceDataStore::normalisedSerial(oldSerial))
        return refused(Outcome::WrongSerial,
            QStringLiteral("The device at %1 has serial %2, not %3")
                .arg(ip, registered, oldSerial));
    // withWorker returns false when the controller has no worker for the address, and that also
    // becomes NoWorker.
    const bool asked = withWorker(
        ip, [&newSerial](DeviceInfoFetcher* worker) { worker->changeDeviceSerial(newSerial); });
    if (!asked)
        return refused(Outcome::NoWorker, noWorker);
    return {};
}

DeviceActions::Outcome DeviceActions::installCommandFile(
    const QString& serial, const QString& source)
{
    // A serial names the directory only when it is a plain path component.
    const QString directory = Paths::deviceDir(serial);
    // mkpath also succeeds when the directory already exists, so a reinstall does not fail here.
    if (directory.isEmpty() || !QDir().mkpath(directory))
        return refused(
            Outcome::NoDirectory, QStringLiteral("Failed to create device data directory."));
    // The file name is fixed, so each install replaces the previous command file of that serial.
    const Outcome copied
        = copyCommandFile(source, QDir(directory).filePath(QStringLiteral("device.scr")));
    if (!copied.done())
        return copied;
    // The worker's result is ignored. With no address or no worker, the file stays installed and
    // nothing is asked to poll.
    withWorker(ipForSerial(serial), [](DeviceInfoFetcher* worker) { worker->fetchNow(); });
    return {};
}

QString DeviceActions::deviceAddress(const QString& typed)
{
    static const QRegularExpression dotted(QStringLiteral("^\\d{1,3}(\\.\\d{1,3}){3}$"));
    const QString trimmed = typed.trimmed();
    const QHostAddress parsed(trimmed);
    if (!dotted.match(trimmed).hasMatch() || parsed.protocol() != QAbstractSocket::IPv4Protocol)
        return {};
    return parsed.toString();
}

void DeviceActions::addByAddress(
    const QString& address, QObject* context, std::function<void(const Outcome&)> done)
{
    // Wrapped so that a null `done` is skipped on every path below.
    auto answer = [done](const Outcome& outcome) {
        if (done)
            done(outcome);
    };
    // Controllers are reached by IPv4 address: anything else is refused before any probe.
    const QString ip = deviceAddress(address);
    // Refused at once, in this call, before Discovery is involved.
    if (ip.isEmpty()) {
        answer(refused(Outcome::NotAnAddress,
            QStringLiteral("\"%1\" is not a device address. Type the controller's IPv4 "
                           "address, for example 192.168.0.10.")
                .arg(address.trimmed())));
        return;
    }
    // A null discovery reports the same code as a failed worker creation.
    if (!m_discovery) {
        answer(refused(Outcome::NoInterface, QStringLiteral("Failed to create device interface")));
        return;
    }
    // Discovery answers later and drops the answer once `context` is gone. The result code is
    // mapped, and the message is passed on unchanged.
    m_discovery->addByIp(
        ip, context, [answer](Discovery::AddResult result, const QString& message) {
            answer(Outcome { resultOf(result), message });
        });
}

void DeviceActions::setMonitored(const QString& serial, bool monitored)
{
    // An empty serial returns before the store is touched.
    if (serial.isEmpty())
        return;
    DeviceDataStore::instance().setValue(serial, QStringLiteral("monitor"), monitored);
    // reportChanges sends this change to the servers together with any other pending store
    // changes.
    if (m_reportChanges)
        m_reportChanges();
}

QJsonObject DeviceActions::document(const QString& serial) const
{
    return DeviceDataStore::instance().document(serial);
}

bool DeviceActions::hasDevice(const QString& serial) const
{
    return DeviceDataStore::instance().hasRecord(serial);
}

QJsonArray DeviceActions::documents() const
{
    return DeviceDataStore::instance().allDocuments();
}

QString DeviceActions::serialForIp(const QString& ip) const
{
    return DeviceRegistry::instance().serialForIp(ip);
}

QString DeviceActions::ipForSerial(const QString& serial) const
{
    return DeviceRegistry::instance().ipForSerial(serial);
}

bool DeviceActions::withWorker(
    const QString& ip, const std::function<void(DeviceInfoFetcher*)>& use) const
{
    // An empty address fails at once, without asking the controller.
    if (ip.isEmpty())
        return false;
    return FetchController::instance()->withFetcher(ip, use);
}

bool DeviceActions::hasWorker(const QString& ip) const
{
    // An empty callback turns the locked worker lookup into a yes-or-no check.
    return withWorker(ip, [](DeviceInfoFetcher*) {});
}
