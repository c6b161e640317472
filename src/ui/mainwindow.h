#pragma once

#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QPointer>
#include <QSystemTrayIcon>
#include <QTimer>

#include "ui/traystatus.h"

#include <functional>

class Client;
class DevicesDlg;

// The agent's only top-level window. It stays hidden and lives in the notification area: the
// tray icon's menu opens the About box and the devices dialog, starts and stops the vendor's
// own software (entries only for the programs installed) and quits.
class MainWindow : public QMainWindow
{
    Q_OBJECT

public:
    // Whether a program file exists; tests replace the file system.
    using ProgramExists = std::function<bool(const QString& path)>;

    static const QString vmpProgram;
    static const QString unicoProgram;
    static const QString novaLctProgram;

    explicit MainWindow(Client* client, ProgramExists programExists = {});
    ~MainWindow() override;

    QMenu* trayMenu() const { return m_trayMenu; }
    QSystemTrayIcon* trayIcon() const { return m_trayIcon; }
    // The devices dialog once "Devices" was chosen; null before and after quitting.
    DevicesDlg* devicesDialog() const;
    QString aboutText() const;
    // The state the tray shows, as read from the client and the device store now.
    TrayStatus::State currentState() const;
    // Reads the state again: icon, tooltip and notifications follow it.
    void refreshStatus();
    // The notifications (tests give it their clock).
    void setNotifier(const TrayStatus::Notifier& notifier) { m_notifier = notifier; }
    // Every notification shown, for tests: "<title>: <text>".
    QStringList shownMessages() const { return m_shownMessages; }

public slots:
    void showAboutDialog();
    void editIP();
    void editServer();
    void quitApplication();
    void on_showDevices();
    void on_devicesClosed(int result);

private:
    // Adds a checkable entry when the program file exists, bound to the toggle and to the
    // running-state signal of the client.
    QAction* addServiceAction(const QString& text, const QString& program,
        const QString& missingLog, void (Client::*toggle)(), void (Client::*running)(bool));

    Client* m_client;
    ProgramExists m_programExists;
    QSystemTrayIcon* m_trayIcon = nullptr;
    QMenu* m_trayMenu = nullptr;
    QAction* m_vmpAction = nullptr;
    QAction* m_novaLctAction = nullptr;
    QAction* m_unicoAction = nullptr;
    QPointer<DevicesDlg> m_devices;
    QIcon m_baseIcon;
    QTimer m_statusTimer;
    TrayStatus::State m_shownState;
    bool m_stateShown = false;
    TrayStatus::Notifier m_notifier;
    QStringList m_shownMessages;
};
