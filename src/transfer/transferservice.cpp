#include "transfer/transferservice.h"

#include "common/filecopy.h"
#include "common/logging.h"
#include "common/paths.h"
#include "transfer/devicefiledownloader.h"
#include "transfer/deviceupdater.h"
#include "transfer/imgreceiver.h"
#include "transfer/imguploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QMutexLocker>

namespace {
constexpr int ShutdownPollMs = 10;

// Copies the received file over the target; a failed copy (a full disk) leaves the old file as
// it was.
bool replaceWithCopy(const QString& source, const QString& target)
{
    const FileCopy::Outcome copy = FileCopy::replace(source, target);
    switch (copy.result) {
    case FileCopy::Result::Copied:
        return true;
    case FileCopy::Result::CannotRead:
        qCWarning(lcTransfer).noquote() << "Cannot read the received file" << source << copy.error;
        return false;
    case FileCopy::Result::CannotOpenTarget:
        qCWarning(lcTransfer).noquote() << "Cannot write" << target << copy.error;
        return false;
    case FileCopy::Result::TooLarge: // no bound is given
    case FileCopy::Result::CannotWrite:
        qCWarning(lcTransfer).noquote()
            << "Cannot copy the received file to" << target << copy.error;
        return false;
    }
    return false;
}

// Files a received device file as the device's own: a command file is the device's one command
// file, other files keep their (safe) name. The path it has now, or empty when it could not be
// filed.
QString fileReceived(const QString& devSerial, const QString& receivedPath,
    const QString& transferType, const QString& origFileName)
{
    const QString target = Paths::deviceFile(devSerial,
        transferType == QLatin1String("SCR") ? QStringLiteral("device.scr") : origFileName);
    const QString dir = Paths::deviceDir(devSerial);
    if (target.isEmpty() || !QDir().mkpath(dir)) {
        qCWarning(lcTransfer) << "Cannot file the received file of" << devSerial << "as"
                              << origFileName;
        return QString();
    }
    return replaceWithCopy(receivedPath, target) ? target : QString();
}
// Ends a transfer thread from the service's thread once the transfers of its kind are all gone:
// a new one may have been started meanwhile, and then the thread stays.
template <typename Transfers>
void endThreadWhenIdle(QObject* service, QMutex& lock, const Transfers& transfers, QThread& thread)
{
    QMetaObject::invokeMethod(
        service,
        [&lock, &transfers, &thread] {
            QMutexLocker idleLocker(&lock);
            if (!transfers.isEmpty())
                return;
            thread.quit();
            thread.wait();
        },
        Qt::QueuedConnection);
}
} // namespace

TransferService::TransferService(ServerPort* port, const TransferTiming& timing, QObject* parent)
    : QObject(parent)
    , m_port(port)
    , m_timing(timing)
{
    m_updaterThread.setObjectName(QStringLiteral("device updaters"));
    m_downloaderThread.setObjectName(QStringLiteral("device file downloaders"));
}

TransferService::~TransferService()
{
    delete m_uploader; // the event loop that would release it later may have ended
}

QString TransferService::startUpload(const QJsonObject& data, ReplyRoute route)
{
    if (m_uploader)
        return QStringLiteral("Upload is already running to this or another server");
    const QString serial = data.value(QLatin1String("serial")).toString();
    const QString file = data.value(QLatin1String("file")).toString();
    // Only a plain file name inside the device's own data directory may be sent out.
    const QString path = Paths::deviceFile(serial, file);
    if (path.isEmpty() || !QFileInfo(path).isFile())
        return QStringLiteral("Device %1 does not have file %2").arg(serial, file);
    m_uploader = new IMGUploader(
        m_port, route, data.value(QLatin1String("ip")).toString(), serial, m_timing);
    connect(m_uploader, &IMGUploader::transferCompleted, this, [this](qulonglong id) {
        releaseUploader();
        emit uploadCompleted(id);
    });
    connect(m_uploader, &IMGUploader::transferFailed, this,
        [this](qulonglong id, const QString& reason) {
            releaseUploader();
            emit uploadFailed(id, reason);
        });
    if (!m_uploader->start(path, data.value(QLatin1String("type")).toString())) {
        delete m_uploader;
        m_uploader = nullptr;
        return QStringLiteral("Failed to open %1 for device %2").arg(file, serial);
    }
    return QString();
}

void TransferService::releaseUploader()
{
    if (!m_uploader)
        return;
    m_uploader->disconnect(this);
    m_uploader->deleteLater();
    m_uploader = nullptr;
}

DeviceFileDownloader* TransferService::startDownloader(const QString& devSerial, ReplyRoute route)
{
    QMutexLocker locker(&m_downloadersLock);
    if (m_downloaders.contains(devSerial))
        return nullptr;
    if (!m_downloaderThread.isRunning())
        m_downloaderThread.start(QThread::InheritPriority);
    auto* downloader = new DeviceFileDownloader(m_port, route, devSerial, m_timing);
    downloader->moveToThread(&m_downloaderThread);
    connect(downloader, &DeviceFileDownloader::downloadFinished, this,
        &TransferService::on_downloaderFinished, Qt::DirectConnection);
    m_downloaders.insert(devSerial, downloader);
    return downloader;
}

DeviceUpdater* TransferService::startUpdater(const QString& ip, ReplyRoute route)
{
    QMutexLocker locker(&m_updatersLock);
    if (m_updaters.contains(ip))
        return nullptr;
    if (!m_updaterThread.isRunning())
        m_updaterThread.start(QThread::InheritPriority);
    auto* updater = new DeviceUpdater(ip, m_port, route, m_timing);
    m_updaters.insert(ip, updater);
    updater->moveToThread(&m_updaterThread);
    connect(updater, &DeviceUpdater::updaterQuit, this, &TransferService::on_updaterQuit,
        Qt::DirectConnection);
    return updater;
}

bool TransferService::hasUpdater(const QString& ip)
{
    QMutexLocker locker(&m_updatersLock);
    return m_updaters.contains(ip);
}

bool TransferService::hasDownloader(const QString& devSerial)
{
    QMutexLocker locker(&m_downloadersLock);
    return m_downloaders.contains(devSerial);
}

bool TransferService::shutdown(QDeadlineTimer deadline)
{
    {
        QMutexLocker locker(&m_updatersLock);
        for (DeviceUpdater* updater : qAsConst(m_updaters))
            updater->quit();
    }
    {
        QMutexLocker locker(&m_downloadersLock);
        for (DeviceFileDownloader* downloader : qAsConst(m_downloaders))
            downloader->quit();
    }
    // Each quit removes its object from the map on the transfer's own thread.
    while (!deadline.hasExpired()) {
        // The two locks are never held together.
        bool idle = false;
        {
            QMutexLocker updatersLocker(&m_updatersLock);
            idle = m_updaters.isEmpty();
        }
        if (idle) {
            QMutexLocker downloadersLocker(&m_downloadersLock);
            if (m_downloaders.isEmpty())
                break;
        }
        QThread::msleep(ShutdownPollMs);
    }
    m_updaterThread.quit();
    m_downloaderThread.quit();
    bool ended = true;
    for (QThread* thread : { &m_updaterThread, &m_downloaderThread }) {
        if (!thread->wait(deadline))
            ended = false;
    }
    return ended;
}

void TransferService::on_updaterQuit(QString ip)
{
    QMutexLocker locker(&m_updatersLock);
    DeviceUpdater* updater = m_updaters.take(ip);
    if (!updater)
        updater = qobject_cast<DeviceUpdater*>(sender());
    if (updater)
        updater->deleteLater();
    if (m_updaters.isEmpty())
        endThreadWhenIdle(this, m_updatersLock, m_updaters, m_updaterThread);
}

void TransferService::on_downloaderFinished(
    bool success, QString devSerial, QString fileName, QString transferType, QString origFileName)
{
    // Still alive: this runs inside its signal, on its thread.
    DeviceFileDownloader* downloader = nullptr;
    {
        QMutexLocker locker(&m_downloadersLock);
        downloader = m_downloaders.take(devSerial);
        if (m_downloaders.isEmpty())
            endThreadWhenIdle(this, m_downloadersLock, m_downloaders, m_downloaderThread);
    }
    if (!success) {
        // The downloader has told the server already.
        emit downloadFinished(false, devSerial, QString(), transferType);
        return;
    }

    const QString target = fileReceived(devSerial, fileName, transferType, origFileName);
    IMGReceiver::discardReceivedFile(fileName);
    if (!target.isEmpty()) {
        qCDebug(lcTransfer) << "Received file filed as" << target;
    } else if (downloader) {
        // The server's push ended well on the wire; it must still hear that the file is not
        // there.
        downloader->reportFailure();
    }
    emit downloadFinished(!target.isEmpty(), devSerial, target, transferType);
}
