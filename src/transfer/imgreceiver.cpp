/*
 * Receives a pushed file chunk by chunk, acknowledging each step through the port on the
 * receiver's route. start claims the route in a process-wide table so one receipt runs per
 * connection, makes a fresh directory under the temporary location, opens the file there and sends
 * the first acknowledgement with the hash of no bytes. Each binary chunk is size-checked, written,
 * hashed and acknowledged; the receipt ends on the server's final status, the timer, disconnection
 * or an overflowing chunk.
 */
#include "transfer/imgreceiver.h"

#include "common/logging.h"
#include "transfer/serverport.h"
#include "transfer/transfermessage.h"

#include <QDir>
#include <QFileInfo>
#include <QHash>
#include <QJsonDocument>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>
#include <QTemporaryDir>

namespace {
const QString kReceiptDirPrefix = QStringLiteral("tarn-receipt-");

// The receipt running on each server connection. Receivers live on the downloader and updater
// threads, hence the lock.
QMutex g_receiptsMutex;
// Maps a route to the receiver holding it; an entry is written only by claimConnection and removed
// only by releaseConnection of that same receiver.
QHash<ReplyRoute, const IMGReceiver*> g_receipts;
} // namespace

// A missing or negative "size" is clamped to 0, which lets no non-empty chunk through the overflow
// check.
IMGReceiver::IMGReceiver(ServerPort* port, ReplyRoute route, QJsonObject info, int receiveTimeoutMs)
    : m_dev(info.value(QLatin1String("dev")).toString())
    , m_requestedName(TransferMessage::safeFileName(info.value(QLatin1String("file")).toString()))
    , m_id(info.value(QLatin1String("id")).toDouble())
    , m_port(port)
    , m_route(route)
    , m_size(qMax<qint64>(0, info.value(QLatin1String("size")).toInteger()))
    , m_serial(info.value(QLatin1String("serial")).toString())
    , m_key(TransferMessage::signingKey())
{
    // The port reports every connection, so each handler passes on only what comes from this
    // receipt's route.
    if (port) {
        connect(port, &ServerPort::disconnected, this, [this](ReplyRoute from) {
            if (from == m_route)
                on_socketDisconnected();
        });
        connect(
            port, &ServerPort::textReceived, this, [this](ReplyRoute from, const QString& text) {
                if (from == m_route)
                    on_textMessage(text);
            });
        connect(port, &ServerPort::binaryReceived, this,
            [this](ReplyRoute from, const QByteArray& data) {
                if (from == m_route)
                    on_binaryMessage(data);
            });
    }
    m_checkTimer.setSingleShot(true);
    m_checkTimer.setInterval(receiveTimeoutMs);
    connect(&m_checkTimer, &QTimer::timeout, this, &IMGReceiver::on_checkUploadTimer);
}

IMGReceiver::~IMGReceiver()
{
    releaseConnection();
}

bool IMGReceiver::claimConnection()
{
    // A null route is never entered in the table, so such receipts are not limited to one at a
    // time.
    if (m_route.isNull())
        return true;
    QMutexLocker locker(&g_receiptsMutex);
    const IMGReceiver* holder = g_receipts.value(m_route);
    // Re-claiming by the same holder succeeds; only another receiver blocks.
    if (holder && holder != this)
        return false;
    g_receipts.insert(m_route, this);
    m_claimed = m_route;
    return true;
}

void IMGReceiver::releaseConnection()
{
    if (m_claimed.isNull())
        return;
    QMutexLocker locker(&g_receiptsMutex);
    // Removes the entry only if it still names this receiver, so a later holder of the route is
    // left in place.
    if (g_receipts.value(m_claimed) == this)
        g_receipts.remove(m_claimed);
    m_claimed = ReplyRoute();
}

bool IMGReceiver::start()
{
    if (!claimConnection()) {
        qCWarning(lcTransfer) << "IMGReceiver: another receipt runs on this connection; transfer"
                              << m_id << "refused";
        return false;
    }
    const QString tempDir = QStandardPaths::writableLocation(QStandardPaths::TempLocation);
    if (!QDir().mkpath(tempDir)) {
        qCDebug(lcTransfer).noquote() << "IMGReceiver: Failed to create temp dir: " << tempDir;
        releaseConnection();
        return false;
    }
    // Every receipt gets a directory of its own, so two transfers of the same name never share
    // a file, and the file keeps the name the server gave it.
    QTemporaryDir receiptDir(QDir(tempDir).absoluteFilePath(kReceiptDirPrefix + "XXXXXX"));
    if (!receiptDir.isValid()) {
        qCDebug(lcTransfer).noquote() << "IMGReceiver: Failed to create temp dir: " << tempDir;
        releaseConnection();
        return false;
    }
    // Kept after receiptDir goes out of scope; discardReceivedFile removes it later.
    receiptDir.setAutoRemove(false);
    const QString name
        = m_requestedName.isEmpty() ? QStringLiteral("received.bin") : m_requestedName;
    m_fileName = QDir(receiptDir.path()).absoluteFilePath(name);
    m_file.setFileName(m_fileName);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCDebug(lcTransfer).noquote() << "IMGReceiver: Failed to create " << m_fileName;
        // Removes the empty directory so a failed start leaves nothing behind.
        QDir().rmdir(receiptDir.path());
        releaseConnection();
        return false;
    }
    sendTransferStatus();
    return true;
}

void IMGReceiver::discardReceivedFile(const QString& path)
{
    if (path.isEmpty())
        return;
    QFile::remove(path);
    const QFileInfo dir(QFileInfo(path).absolutePath());
    // Only a directory named with the receipt prefix is removed, and rmdir removes it only when
    // empty.
    if (dir.fileName().startsWith(kReceiptDirPrefix))
        QDir().rmdir(dir.absoluteFilePath());
}

void IMGReceiver::sendTransferStatus()
{
    if (m_done || !m_port)
        return;
    const QString text = TransferMessage::signedText(
        QJsonObject { { QStringLiteral("action"), m_action }, { QStringLiteral("id"), m_id },
            { QStringLiteral("hash"), QString::fromLatin1(m_hash.result().toHex()) } },
        m_key);
    // Re-arming the single-shot timer on each acknowledgement makes it measure the silence after
    // the latest one.
    m_checkTimer.start();
    // The port sends on its own thread and drops the text when the connection is gone.
    m_port->postText(m_route, text);
}

void IMGReceiver::on_binaryMessage(QByteArray data)
{
    if (m_done || !m_file.isOpen())
        return;
    // Checked against the remainder: size 100000 with 96000 received leaves 4000, so a 32000-byte
    // chunk ends the receipt unwritten.
    if (data.size() > m_size - m_received) {
        qCWarning(lcTransfer) << "IMGReceiver: more data than the declared size of" << m_size
                              << "bytes; transfer" << m_id << "ended";
        finishTransfer(false);
        return;
    }
    if (m_file.write(data) != data.size()) {
        qCDebug(lcTransfer) << "IMGReceiver: short write to" << m_fileName << m_file.errorString();
        return;
    }
    m_received += data.size();
    m_hash.addData(data);
    sendTransferStatus();
    // Without a known size there is no percentage to give.
    if (m_size <= 0)
        return;
    // Example: 64000 of 100000 bytes gives 64; progress is emitted only when the whole percent
    // changes.
    const int percent = int(double(m_received) * 100.0 / double(m_size));
    if (percent != m_lastPercent) {
        m_lastPercent = percent;
        emit progress(percent);
    }
}

void IMGReceiver::on_textMessage(QString msg)
{
    if (m_done || !m_file.isOpen())
        return;
    const QJsonObject message = QJsonDocument::fromJson(msg.toUtf8()).object();
    // Only a message for this action and id that carries a status ends the receipt; any other text
    // is ignored.
    if (message.value(QLatin1String("action")).toString() != m_action
        || !TransferMessage::idMatches(message, m_id) || !message.contains(QLatin1String("status")))
        return;
    finishTransfer(message.value(QLatin1String("status")).toBool());
}

void IMGReceiver::finishTransfer(bool status)
{
    if (m_done)
        return;
    m_done = true;
    m_file.close();
    m_checkTimer.stop();
    // The claim is released before the signal, so an owner reacting to it can start another
    // receipt on the same connection.
    releaseConnection();
    emit transferFinished(status);
}

void IMGReceiver::cancel()
{
    // Unlike finishTransfer, no signal follows, and m_done turns every later message, timeout or
    // disconnection into a no-op.
    m_done = true;
    m_file.close();
    m_checkTimer.stop();
    releaseConnection();
}

void IMGReceiver::on_checkUploadTimer()
{
    if (m_done || !m_file.isOpen())
        return;
    qCDebug(lcTransfer) << "IMGReceiver: no data from the server in time; transfer ended";
    finishTransfer(false);
}

void IMGReceiver::on_socketDisconnected()
{
    if (m_done || !m_file.isOpen())
        return;
    finishTransfer(false);
}
