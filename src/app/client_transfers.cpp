// What moves requests, files and code through the agent for a server: the HTTP relay, the upload
// of a device file, the installer download and the reboot. The work is done by HttpRelay,
// IMGUploader and InstallerUpdate; these are their entry points on the Client.
#include "app/client.h"

#include "app/httprelay.h"
#include "app/installerupdate.h"
#include "app/tlsconfiguration.h"
#include "common/logging.h"
#include "common/paths.h"
#include "devices/fetchcontroller.h"
#include "platform/commandrunner.h"
#include "transfer/imguploader.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace {
QJsonObject statusFalse(const QString& message)
{
    return QJsonObject { { QStringLiteral("status"), false },
        { QStringLiteral("message"), message } };
}
} // namespace

void Client::setupTransfers()
{
    m_relay = new HttpRelay(
        [this](const QJsonObject& reply, QWebSocket* srv) {
            queueLeafMessage(QStringLiteral("http"), QStringLiteral("reply"), reply, srv);
        },
        m_timings.relayDeadlineMs, this);

    InstallerUpdate::Hooks hooks;
    hooks.sendStatus
        = [this](const QString& text, QWebSocket* srv) { sendClientStatusUpdate(text, srv); };
    hooks.connected = [this](QWebSocket* srv) {
        return m_link->owns(srv) && srv->state() == QAbstractSocket::ConnectedState;
    };
    hooks.tlsConfiguration
        = [this]() { return serverLinkTlsConfiguration(m_settings.caCertificateFiles()); };
    hooks.stopDevices = []() { FetchController::shutdown(); };
    hooks.quitApplication = []() { QCoreApplication::quit(); };
    m_installer = new InstallerUpdate(std::move(hooks),
        InstallerUpdate::Timing {
            m_timings.installerStallTimeoutMs, m_timings.installerDeadlineMs },
        this);
}

void Client::processServerCommand(
    QString method, QString url, QJsonObject data, QString requestId, QWebSocket* srv)
{
    m_relay->process(method, url, data, requestId, srv);
}

void Client::onCanopyReplyFinished()
{
    HttpRelay::logFinishedReply(sender());
}

void Client::startInstallerDownload(QJsonObject data, QWebSocket* socket)
{
    m_installer->startInstallerDownload(data, socket);
}

void Client::rebootMachine(QString type, QWebSocket* socket)
{
    if (type != QLatin1String("client")) {
        sendServerMessage(QStringLiteral("reboot"), type,
            statusFalse(QStringLiteral("Reboot type %1 not implemented").arg(type)), socket);
        return;
    }
    if (!m_systemInfo.isRunningAsAdmin()) {
        qCDebug(lcApp) << "Reboot command ignored: insufficient privileges.";
        sendServerMessage(QStringLiteral("reboot"), QStringLiteral("client"),
            statusFalse(QStringLiteral("Admin rights required")), socket);
        return;
    }
#ifdef Q_OS_WIN
    const QString program = QStringLiteral("shutdown.exe");
    const QStringList arguments { QStringLiteral("/r"), QStringLiteral("/t"), QStringLiteral("5") };
#else
    const QString program = QStringLiteral("shutdown");
    const QStringList arguments { QStringLiteral("-r"), QStringLiteral("now") };
#endif
    if (!CommandRunner::instance()->startDetached(program, arguments)) {
        qCWarning(lcApp) << "Reboot could not be started:" << program << arguments;
        sendServerMessage(QStringLiteral("reboot"), QStringLiteral("client"),
            statusFalse(QStringLiteral("Reboot could not be started")), socket);
        return;
    }
    m_installer->quitApplicationForReboot();
}

void Client::startFileUpload(const QJsonObject& data, QWebSocket* socket)
{
    const auto replyFalse = [&](const QString& message) {
        sendServerMessage(
            QStringLiteral("file"), QStringLiteral("reply"), statusFalse(message), socket);
    };
    if (m_uploader) {
        replyFalse(QStringLiteral("Upload is already running to this or another server"));
        return;
    }
    const QString serial = data.value(QLatin1String("serial")).toString();
    const QString file = data.value(QLatin1String("file")).toString();
    // Only a plain file name inside the device's own data directory may be sent out.
    const QString path = Paths::deviceFile(serial, file);
    if (path.isEmpty() || !QFileInfo(path).isFile()) {
        replyFalse(QStringLiteral("Device %1 does not have file %2").arg(serial, file));
        return;
    }
    m_uploader = new IMGUploader(socket, data.value(QLatin1String("ip")).toString(), serial);
    connect(m_uploader, &IMGUploader::transferCompleted, this, &Client::on_uploadCompleted);
    connect(m_uploader, &IMGUploader::transferFailed, this, &Client::on_uploadFailed);
    if (!m_uploader->start(path, data.value(QLatin1String("type")).toString())) {
        delete m_uploader;
        m_uploader = nullptr;
        replyFalse(QStringLiteral("Failed to open %1 for device %2").arg(file, serial));
    }
}

void Client::releaseUploader()
{
    if (!m_uploader)
        return;
    m_uploader->disconnect(this);
    m_uploader->deleteLater();
    m_uploader = nullptr;
}

void Client::on_uploadCompleted(qulonglong id)
{
    Q_UNUSED(id)
    releaseUploader();
}

void Client::on_uploadFailed(qulonglong id, QString reason)
{
    Q_UNUSED(id)
    releaseUploader();
    qCDebug(lcApp).noquote() << "Upload to server failed." << reason;
}
