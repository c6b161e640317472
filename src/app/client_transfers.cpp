// What moves requests, files and code through the agent for a server: the HTTP relay, the
// installer download and the reboot, carried out by HttpRelay and InstallerUpdate; the transfers
// of device files are the TransferService's.
#include "app/client.h"

#include "app/httprelay.h"
#include "app/installerupdate.h"
#include "app/serverlink.h"
#include "app/tlsconfiguration.h"
#include "common/logging.h"
#include "devices/fetchcontroller.h"
#include "platform/commandrunner.h"

#include <QCoreApplication>

namespace {
// Builds the failure reply shape {"status": false, "message": text} used by the reboot answers.
QJsonObject statusFalse(const QString& message)
{
    return QJsonObject { { QStringLiteral("status"), false },
        { QStringLiteral("message"), message } };
}
} // namespace

void Client::setupTransfers()
{
    // Relay replies go back as "http"/"reply" leaf messages on the route the request came from.
    m_relay = new HttpRelay(
        [this](const QJsonObject& reply, ReplyRoute srv) {
            queueLeafMessage(QStringLiteral("http"), QStringLiteral("reply"), reply, srv);
        },
        m_timings.relayDeadlineMs, this);

    // The hooks send status text as a client status update and check that a route is still
    // connected. They build the TLS configuration from the CA files set at the moment of the call,
    // stop transfers and device workers through shutdownWorkers, and end the event loop.
    InstallerUpdate::Hooks hooks;
    hooks.sendStatus
        = [this](const QString& text, ReplyRoute srv) { sendClientStatusUpdate(text, srv); };
    hooks.connected = [this](ReplyRoute srv) { return m_link->isConnected(srv); };
    hooks.tlsConfiguration
        = [this]() { return serverLinkTlsConfiguration(m_settings.caCertificateFiles()); };
    hooks.stopDevices = [this]() { shutdownWorkers(); };
    hooks.quitApplication = []() { QCoreApplication::quit(); };
    m_installer = new InstallerUpdate(std::move(hooks),
        InstallerUpdate::Timing {
            m_timings.installerStallTimeoutMs, m_timings.installerDeadlineMs },
        this);
}

void Client::processServerCommand(
    QString method, QString url, QJsonObject data, QString requestId, ReplyRoute srv)
{
    m_relay->process(method, url, data, requestId, srv);
}

void Client::onCanopyReplyFinished()
{
    HttpRelay::logFinishedReply(sender());
}

void Client::relayHttp(const QString& method, const QString& url, const QJsonObject& data,
    const QString& requestId, ReplyRoute route)
{
    processServerCommand(method, url, data, requestId, route);
}

void Client::installAndRun(const QJsonObject& data, ReplyRoute route)
{
    m_installer->startInstallerDownload(data, route);
}

void Client::reboot(const QString& type, ReplyRoute socket)
{
    // Only the "client" type is carried out. Any other type is answered with a failure naming it,
    // for example type "x" gives "Reboot type x not implemented".
    if (type != QLatin1String("client")) {
        sendServerMessage(QStringLiteral("reboot"), type,
            statusFalse(QStringLiteral("Reboot type %1 not implemented").arg(type)), socket);
        return;
    }
    // The rights are checked before anything is started, so a refused reboot leaves the program
    // running and the server is told why.
    if (!m_systemInfo.isRunningAsAdmin()) {
        qCDebug(lcApp) << "Reboot command ignored: insufficient privileges.";
        sendServerMessage(QStringLiteral("reboot"), QStringLiteral("client"),
            statusFalse(QStringLiteral("Admin rights required")), socket);
        return;
    }
#ifdef Q_OS_WIN
    // On Windows the restart comes after 5 seconds; elsewhere it is immediate.
    const QString program = QStringLiteral("shutdown.exe");
    const QStringList arguments { QStringLiteral("/r"), QStringLiteral("/t"), QStringLiteral("5") };
#else
    const QString program = QStringLiteral("shutdown");
    const QStringList arguments { QStringLiteral("-r"), QStringLiteral("now") };
#endif
    // When the command cannot be started, the server gets a failure and the program keeps running.
    if (!CommandRunner::instance()->startDetached(program, arguments)) {
        qCWarning(lcApp) << "Reboot could not be started:" << program << arguments;
        sendServerMessage(QStringLiteral("reboot"), QStringLiteral("client"),
            statusFalse(QStringLiteral("Reboot could not be started")), socket);
        return;
    }
    // The program quits only once the restart command has been started.
    m_installer->quitApplicationForReboot();
}

void Client::on_uploadCompleted(qulonglong id)
{
    // A completed upload needs no action here.
    Q_UNUSED(id)
}

void Client::on_uploadFailed(qulonglong id, QString reason)
{
    Q_UNUSED(id)
    qCDebug(lcApp).noquote() << "Upload to server failed." << reason;
}
