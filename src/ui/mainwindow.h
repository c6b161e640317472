#pragma once

#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

class Client;

// The agent's presence in the notification area.
class MainWindow : public QWidget
{
    Q_OBJECT

public:
    explicit MainWindow(Client* client, QWidget* parent = nullptr);

private:
    Client* m_client;
    QSystemTrayIcon m_trayIcon;
    QMenu m_trayMenu;
};
