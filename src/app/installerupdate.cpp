/*
 * Downloads an installer from an https URL a server gives, optionally checks its SHA-256, stores
 * it in the download directory and starts it as a detached process, reporting each step to the
 * requesting connection. startInstallerDownload validates the request, resets the per-download
 * state, opens a temporary file and starts one HttpExchange. Each chunk is hashed and written as
 * it arrives; when the exchange finishes, an error is recorded first, then on_updateReplyFinished
 * checks the hash and file, renames the file and launches it. release ends every path after the
 * start, and a non-null m_download marks the one download allowed at a time. The hooks supply
 * status sending, connection checks, TLS settings, device stop and application quit.
 */
#include "app/installerupdate.h"

#include "common/httpexchange.h"
#include "common/logging.h"
#include "common/paths.h"
#include "platform/commandrunner.h"
#include "transfer/transfermessage.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QRegularExpression>
#include <QTemporaryFile>
#include <QUrl>

namespace {
// Parameters are joined with this separator and split by it again, so it cannot occur inside a
// single parameter.
const QString kParamSeparator = QStringLiteral(";;;");
const QString kDefaultInstallerName = QStringLiteral("downloaded_update.exe");

bool isLowerHexSha256(const QString& text)
{
    // Only exactly 64 lowercase hex digits pass; an uppercase digest is refused rather than
    // normalised.
    static const QRegularExpression pattern(QStringLiteral("^[0-9a-f]{64}$"));
    return pattern.match(text).hasMatch();
}
} // namespace

InstallerUpdate::InstallerUpdate(Hooks hooks, Timing timing, QObject* parent)
    : QObject(parent)
    , m_hooks(std::move(hooks))
    , m_timing(timing)
{ }

InstallerUpdate::~InstallerUpdate()
{
    // Disconnecting before the abort keeps anything the exchange emits while aborting from
    // reaching this object's slots during destruction.
    if (m_download) {
        m_download->disconnect(this);
        m_download->abort();
    }
}

QString InstallerUpdate::downloadDirectory()
{
#ifdef Q_OS_WIN
    return QCoreApplication::applicationDirPath();
#else
    return Paths::storageDir() + QStringLiteral("/downloads");
#endif
}

QString InstallerUpdate::installerFileName(const QUrl& url)
{
    // The name is the decoded last path segment passed through safeFileName; a URL ending in "/"
    // gives an empty name and so the default.
    const QString name = TransferMessage::safeFileName(url.fileName(QUrl::FullyDecoded));
    return name.isEmpty() ? kDefaultInstallerName : name;
}

void InstallerUpdate::status(const QString& text)
{
    // Progress goes only to the connection of the current download and only while it is still
    // connected; early refusals use sendStatus directly because m_srv is not yet set for them.
    if (!m_srv.isNull() && m_hooks.connected(m_srv))
        m_hooks.sendStatus(text, m_srv);
}

void InstallerUpdate::startInstallerDownload(const QJsonObject& data, ReplyRoute socket)
{
    // A second request while one runs is refused; the running download carries on untouched.
    if (m_download) {
        m_hooks.sendStatus(QStringLiteral("Failed.Download already running."), socket);
        return;
    }
    const QString urlText = data.value(QLatin1String("url")).toString().trimmed();
    if (urlText.isEmpty()) {
        m_hooks.sendStatus(QStringLiteral("Invalid URL"), socket);
        return;
    }
    const QUrl url(urlText, QUrl::TolerantMode);
    // Code is only fetched over a connection whose server proves who it is.
    if (url.scheme() != QLatin1String("https") || url.host().isEmpty()) {
        qCWarning(lcApp).noquote() << "Installer download refused, not an https URL:" << urlText;
        m_hooks.sendStatus(
            QStringLiteral("Failed. Installers are only downloaded from https URLs"), socket);
        return;
    }
    const QJsonValue sha = data.value(QLatin1String("sha256"));
    QByteArray expected;
    // The digest is optional: absent or null skips the check, while a value that is present but
    // not a string reads as empty and is refused.
    if (!sha.isUndefined() && !sha.isNull()) {
        if (!isLowerHexSha256(sha.toString())) {
            m_hooks.sendStatus(
                QStringLiteral("Failed. \"sha256\" is not 64 lowercase hexadecimal digits"),
                socket);
            return;
        }
        // 64 hex digits become the 32 raw bytes that are later compared with the hash result.
        expected = QByteArray::fromHex(sha.toString().toLatin1());
    }

    qCDebug(lcApp).noquote() << "Starting upgrade from URL:" << urlText;
    m_hooks.sendStatus(QStringLiteral("Starting download upgrade"), socket);

    m_params.clear();
    const QJsonArray params = data.value(QLatin1String("params")).toArray();
    for (const QJsonValue& each : params)
        m_params.append(each.toString());
    // Arguments travel joined as they always did; empty ones are dropped when split again.
    m_params = m_params.join(kParamSeparator).split(kParamSeparator, Qt::SkipEmptyParts);
    m_quit = data.value(QLatin1String("quit")).toBool();
    m_srv = socket;
    // These members are reused from the previous download, so each is reset before this one
    // starts.
    m_hasError = false;
    m_expectedSha256 = expected;
    m_sha256.reset();
    m_fileError.clear();
    m_lastUpdatePercent = -1;

    const QString dir = downloadDirectory();
    QDir().mkpath(dir);
    // The final name is known only from the reply's URL (after redirects); the data is streamed
    // to a hidden file there meanwhile.
    m_file = std::make_unique<QTemporaryFile>(dir + QStringLiteral("/.installer-XXXXXX"));
    // A file that cannot be opened does not stop the download; the error is kept and reported when
    // it finishes, after the hash check.
    if (!m_file->open())
        m_fileError = m_file->errorString();

    HttpExchange::Request request;
    request.url = url;
    request.tls = m_hooks.tlsConfiguration();
    // Redirects (download mirrors) are followed, never from https down to http; every hop's
    // certificate is verified with the same configuration.
    request.maxRedirects = Limits::MaxRedirects;
    m_download = new HttpExchange(std::move(request),
        HttpExchange::Bounds { Limits::InstallerMaxBytes, m_timing.deadlineMs,
            m_timing.stallTimeoutMs, Limits::HeadersDeadlineMs },
        lcApp, QStringLiteral("Installer download"), this);
    m_download->setSink([this](const QByteArray& chunk) { onChunk(chunk); });
    connect(m_download, &HttpExchange::finished, this, [this] {
        if (m_download && m_download->error() != QNetworkReply::NoError)
            on_updateReplyError(m_download->error());
        on_updateReplyFinished();
    });
    connect(m_download, &HttpExchange::downloadProgress, this,
        &InstallerUpdate::on_updateReplyProgress);
    m_download->setProperty("params", m_params.join(kParamSeparator));
    m_download->setProperty("srv", QVariant::fromValue(socket.connection()));
    m_download->setProperty("quit", m_quit);
    m_download->start();
}

void InstallerUpdate::onChunk(const QByteArray& chunk)
{
    // Every chunk is hashed even after a write has failed, so the digest check stays valid.
    m_sha256.addData(chunk);
    // Writing stops at the first failed or short write, and that first error message is the one
    // kept.
    if (m_file && m_file->isOpen() && m_fileError.isEmpty() && m_file->write(chunk) != chunk.size())
        m_fileError = m_file->errorString();
}

void InstallerUpdate::on_updateReplyError(QNetworkReply::NetworkError code)
{
    Q_UNUSED(code)
    if (!m_download)
        return;
    // A download that went beyond a bound says which one.
    const QString error = m_download->breached()
        ? QStringLiteral("Failed. %1").arg(m_download->breachText())
        : m_download->errorString();
    status(error);
    // Setting m_hasError silences further progress messages and makes the finish skip all file
    // handling.
    m_hasError = true;
    m_download->setProperty("hasError", true);
    qCDebug(lcApp).noquote() << "on_updateReplyError: Download error occurred:" << error;
}

void InstallerUpdate::on_updateReplyProgress(qlonglong bytesReceived, qlonglong bytesTotal)
{
    if (m_hasError)
        return;
    // Without a known total there is no percentage: the bytes so far are reported instead.
    if (bytesTotal <= 0) {
        status(QStringLiteral("%1 bytes Downloaded").arg(bytesReceived));
        return;
    }
    // The percentage truncates: 50 of 200 bytes gives 25, and 199 of 200 gives 99.
    const int percent = int(100.0 / double(bytesTotal) * double(bytesReceived));
    m_lastUpdatePercent = percent;
    status(QStringLiteral("%1% Downloaded").arg(percent));
}

void InstallerUpdate::release()
{
    // Resetting the temporary file deletes it from disk unless auto-removal was turned off after a
    // successful rename.
    m_file.reset(); // removes a download not kept
    if (m_download) {
        m_download->disconnect(this);
        m_download->deleteLater();
        // Clearing the pointer is what lets the next startInstallerDownload begin.
        m_download = nullptr;
    }
}

void InstallerUpdate::on_updateReplyFinished()
{
    if (!m_download)
        return;
    if (m_hasError) {
        qCDebug(lcApp)
            << "on_updateReplyFinished: Detected previous error, skipping file handling.";
        release();
        return;
    }
    if (m_download->error() != QNetworkReply::NoError) {
        qCDebug(lcApp).noquote() << "on_updateReplyFinished: Unexpected error:"
                                 << m_download->errorString();
        release();
        return;
    }
    const QString path
        = downloadDirectory() + QLatin1Char('/') + installerFileName(m_download->url());
    // Without an expected digest any content is accepted; with one, a mismatch deletes the file
    // and nothing is started.
    if (!m_expectedSha256.isEmpty() && m_sha256.result() != m_expectedSha256) {
        qCWarning(lcApp).noquote()
            << "Installer refused: its SHA-256 differs from the one given:" << path;
        status(QStringLiteral("Failed. The installer's SHA-256 does not match; not started"));
        release();
        return;
    }
    if (!m_fileError.isEmpty()) {
        status(m_fileError);
        release();
        return;
    }
    // An existing installer of the same name is removed first because QFile::rename does not
    // overwrite, and the file is closed so the rename sees all written data.
    QFile::remove(path);
    m_file->close();
    if (!m_file->rename(path)) {
        status(m_file->errorString());
        release();
        return;
    }
    // Turning off auto-removal before the reset keeps the renamed installer on disk.
    m_file->setAutoRemove(false);
    m_file.reset();
#ifndef Q_OS_WIN
    // Outside Windows the owner gets execute permission so the installer can be started directly.
    QFile::setPermissions(path, QFile::permissions(path) | QFileDevice::ExeOwner);
#endif
    status(QStringLiteral("Installer downloaded"));

    const bool quit = m_quit;
    // When quit is set, devices are stopped before the installer starts, and the application is
    // asked to quit after release whether or not the launch succeeded.
    if (quit && m_hooks.stopDevices)
        m_hooks.stopDevices();
    const bool started = CommandRunner::instance()->startDetached(path, m_params);
    if (started) {
        qCDebug(lcApp).noquote() << "Installer launched successfully:" << path
                                 << "with params:" << m_params;
        status(QStringLiteral("Installer launched successfully"));
    } else {
        qCDebug(lcApp).noquote() << "Failed to start installer:" << path
                                 << "with params:" << m_params;
        status(QStringLiteral("Failed to launch installer at %1").arg(path));
    }
    release();
    if (quit && m_hooks.quitApplication)
        m_hooks.quitApplication();
}
