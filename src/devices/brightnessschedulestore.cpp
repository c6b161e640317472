/*
 * Keeps brightness set-up objects in JSON files and passes them on to the controllers' workers.
 * writeFile and readFile are the only direct file access. The apply functions leave storing and
 * running to FetchController or to a worker. Device files are found by serial, so an address is
 * first turned into a serial through the DeviceRegistry. querySensor asks a worker for one reading
 * and brings the answer back to FetchController's thread through a queued call.
 */
#include "devices/brightnessschedulestore.h"

#include "common/logging.h"
#include "common/paths.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QPointer>
#include <QSaveFile>

namespace BrightnessScheduleStore {

namespace {
const QString DeviceFileName = QStringLiteral("brightness.json");
} // namespace

QString deviceFilePath(const QString& serial)
{
    return Paths::deviceFile(serial, DeviceFileName);
}

bool writeFile(const QString& path, const QJsonObject& setup, QString* errorText)
{
    // Every failure path returns through this helper, so the reason always reaches `errorText`
    // when one is given.
    auto fail = [errorText](const QString& reason) {
        if (errorText)
            *errorText = reason;
        return false;
    };
    if (path.isEmpty())
        return fail(QStringLiteral("no file name"));
    const QString directory = QFileInfo(path).absolutePath();
    // mkpath also succeeds when the directory already exists, so only a real creation failure
    // stops here.
    if (!QDir().mkpath(directory)) {
        qCWarning(lcDevices) << "Failed to create directory" << directory;
        return fail(QStringLiteral("cannot create directory"));
    }
    // Written beside the old file, which is replaced only once the new one is complete: a failed
    // write leaves the schedule in force untouched.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcDevices) << "Failed to open" << path << file.errorString();
        return fail(file.errorString());
    }
    const QByteArray content = QJsonDocument(setup).toJson(QJsonDocument::Indented);
    // Flush before commit: commit() does not notice a failed flush of the write buffer.
    if (file.write(content) != content.size() || !file.flush() || !file.commit()) {
        // When the file reports no error, for example because write() returned fewer bytes than
        // asked, the reason given is "incomplete write" rather than an empty string.
        const QString reason = file.error() == QFileDevice::NoError
            ? QStringLiteral("incomplete write")
            : file.errorString();
        qCWarning(lcDevices) << "Failed to write" << path << reason;
        return fail(reason);
    }
    return true;
}

QJsonObject readFile(const QString& path)
{
    if (path.isEmpty())
        return {};
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // Unparsable content or a top-level JSON array gives an empty object, the same as a missing
    // file.
    return QJsonDocument::fromJson(file.readAll()).object();
}

bool applyDeviceSchedule(const QString& ip, const QJsonObject& setup)
{
    // This is read right after withFetcher returns. It is true only when the callback ran and the
    // worker reported the schedule stored.
    bool stored = false;
    FetchController::instance()->withFetcher(
        ip, [&](DeviceInfoFetcher* worker) { stored = worker->applyBrightnessSchedule(setup); });
    return stored;
}

QJsonObject requestDeviceSchedule(const QString& ip)
{
    const QString serial = DeviceRegistry::instance().serialForIp(ip.trimmed());
    if (serial.isEmpty())
        return {};
    return readFile(deviceFilePath(serial));
}

bool applyGlobalSchedule(const QJsonObject& setup)
{
    return FetchController::instance()->saveGlobalBrightnessSchedule(setup);
}

QJsonObject requestGlobalSchedule()
{
    return readFile(Paths::globalBrightnessFile());
}

bool querySensor(const QString& ip, const QString& sensorSerial, int port, int card,
    QObject* context, std::function<void(bool valid, int lux)> done)
{
    QString address = ip.trimmed();
    // A non-blank `ip` wins; `sensorSerial` is used only to find an address when `ip` is blank.
    if (address.isEmpty() && !sensorSerial.isEmpty())
        address = DeviceRegistry::instance().ipForSerial(sensorSerial);
    if (address.isEmpty() || !context)
        return false;
    // The reading is taken on the worker's thread and carried to the controller's thread (where
    // the asker lives), where the guard tells whether the asker is still there.
    const QPointer<QObject> guard(context);
    FetchController* controller = FetchController::instance();
    bool asked = false;
    controller->withFetcher(address, [&](DeviceInfoFetcher* worker) {
        // A worker that is still initializing or has no driver is not asked. `asked` then stays
        // false and `done` is never called.
        if (worker->isInitializing() || !worker->hasDriver())
            return;
        asked = worker->readSensorData(
            0, port, card, [controller, guard, done = std::move(done)](bool valid, int lux) {
                // The call is queued on the controller, so `done` runs from its event loop and not
                // inside the worker's callback. `guard` turns null once `context` is destroyed.
                QMetaObject::invokeMethod(
                    controller,
                    [guard, done, valid, lux] {
                        if (guard)
                            done(valid, lux);
                    },
                    Qt::QueuedConnection);
            });
    });
    return asked;
}

} // namespace BrightnessScheduleStore
