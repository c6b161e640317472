#pragma once

#include <QObject>
#include <QString>

class QLocalServer;

// How a second start of the program reaches the running one: the running instance listens on a
// local socket beside its lock file, and a second start asks it to show its devices dialog
// instead of only refusing to start. The lock file stays the guard of the single instance.
class InstanceChannel : public QObject
{
    Q_OBJECT

public:
    // At most this many bytes are read from a caller, which has this long to say what it wants.
    static constexpr int maxRequestBytes = 64;
    static constexpr int requestDeadlineMs = 2000;

    explicit InstanceChannel(const QString& socketPath, QObject* parent = nullptr);
    ~InstanceChannel() override;

    // The running instance: listens (replacing a socket file a crashed instance left behind).
    bool listen();

    // A second start: asks the running instance to show its devices. Waits at most
    // requestDeadlineMs; false when no instance answered.
    static bool askToShowDevices(const QString& socketPath);

signals:
    void showDevicesRequested();

private:
    void onNewConnection();

    QString m_socketPath;
    QLocalServer* m_server = nullptr;
};
