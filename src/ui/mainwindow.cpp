#include "ui/mainwindow.h"

#include "app/client.h"
#include "common/logging.h"

#include <QApplication>

MainWindow::MainWindow(Client* client, QWidget* parent)
    : QWidget(parent)
    , m_client(client)
{
    setWindowTitle(QStringLiteral("Tarn Client"));
    m_trayMenu.addAction(tr("Quit"), qApp, &QApplication::quit);
    m_trayIcon.setIcon(QApplication::windowIcon());
    m_trayIcon.setToolTip(QStringLiteral("Tarn Client"));
    m_trayIcon.setContextMenu(&m_trayMenu);
    if (QSystemTrayIcon::isSystemTrayAvailable())
        m_trayIcon.show();
    else
        qCDebug(lcUi) << "No system tray available; running without a tray icon.";
}
