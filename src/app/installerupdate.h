#pragma once

#include "common/limits.h"

#include "common/replyroute.h"
#include <QByteArray>
#include <QCryptographicHash>
#include <QJsonObject>
#include <QNetworkReply>
#include <QObject>
#include <QPointer>
#include <QSslConfiguration>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class HttpExchange;
class QTemporaryFile;

// Downloads an installer a server offers and starts it, reporting progress and the outcome to
// that server as client status texts; and reboots the machine. Downloaded code is never run
// unchecked: the download comes only from an https URL whose certificate verifies against the
// server links' authorities, and must match the "sha256" the server gives, when it gives one. The
// file is streamed to disk while it arrives, up to Limits::InstallerMaxBytes; a download that
// stalls or outlives its deadline fails, so it never blocks the next one. One download at a time.
class InstallerUpdate : public QObject
{
    Q_OBJECT

public:
    struct Hooks
    {
        // Sends a client status text to a server connection (dropped when it has gone).
        std::function<void(const QString& text, ReplyRoute srv)> sendStatus;
        // Whether the connection is still one of the agent's and connected.
        std::function<bool(ReplyRoute srv)> connected;
        // The TLS configuration downloads are verified with.
        std::function<QSslConfiguration()> tlsConfiguration;
        // With "quit": stops the device workers before the installer starts, and ends the
        // program after it started (the installer replaces it).
        std::function<void()> stopDevices;
        std::function<void()> quitApplication;
    };

    struct Timing
    {
        int stallTimeoutMs = Limits::InstallerStallTimeoutMs; // no byte for this long fails it
        int deadlineMs = Limits::InstallerDeadlineMs; // and in any case this long after the start
    };

    InstallerUpdate(Hooks hooks, Timing timing, QObject* parent = nullptr);
    ~InstallerUpdate() override;

    void startInstallerDownload(const QJsonObject& data, ReplyRoute socket);
    bool downloadRunning() const { return m_download != nullptr; }
    // Ends the program once a reboot has been started.
    void quitApplicationForReboot()
    {
        if (m_hooks.quitApplication)
            m_hooks.quitApplication();
    }
    Hooks& hooks() { return m_hooks; }

    // Where installers are saved: the application's directory on Windows; on other systems a
    // writable folder in the storage location (the program's own directory is not writable).
    static QString downloadDirectory();
    // The installer's file name from the URL's last path segment, fully decoded and reduced to a
    // safe base name; "downloaded_update.exe" when nothing is left.
    static QString installerFileName(const QUrl& url);

public slots:
    void on_updateReplyError(QNetworkReply::NetworkError code);
    void on_updateReplyFinished();
    void on_updateReplyProgress(qlonglong bytesReceived, qlonglong bytesTotal);

private:
    void status(const QString& text);
    void release();
    void onChunk(const QByteArray& chunk);

    Hooks m_hooks;
    Timing m_timing;
    HttpExchange* m_download = nullptr; // the running download, if any
    ReplyRoute m_srv;
    QStringList m_params;
    bool m_quit = false;
    bool m_hasError = false;
    QByteArray m_expectedSha256; // raw bytes; empty when the server gave none
    QCryptographicHash m_sha256 { QCryptographicHash::Sha256 };
    std::unique_ptr<QTemporaryFile> m_file;
    QString m_fileError;
    int m_lastUpdatePercent = -1;
};
