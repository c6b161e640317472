/*
 * A tray-only main window: the window stays hidden, and all interaction goes through the tray icon
 * and its menu. The constructor builds the menu, adding a checkable service entry only for
 * programs found on disk. A timer and each device fetch recompute the tray state from the client
 * and the device store. A state change repaints the icon and tooltip, and notifier messages are
 * shown as balloons and recorded. The devices dialog is created on first use and kept until quit.
 */
#include "ui/mainwindow.h"

#include "app/client.h"
#include "app/deviceactions.h"
#include "app/serverlink.h"
#include "common/logging.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "platform/systeminfo.h"
#include "ui/appicon.h"
#include "ui/devicesdlg.h"
#include "ui/editorhooks.h"

#include <QApplication>
#include <QFile>
#include <QInputDialog>
#include <QJsonArray>
#include <QJsonObject>
#include <QMessageBox>

// These install locations are each checked once in the constructor to decide whether that service
// gets a menu entry.
const QString MainWindow::vmpProgram
    = QStringLiteral("C:/Program Files (x86)/Nova Star/Coex VMP/Bin/xcenter/xcenter_win.exe");
const QString MainWindow::unicoProgram
    = QStringLiteral("C:/Program Files/UCenter/ucenter/ucenter_win.exe");
const QString MainWindow::novaLctProgram
    = QStringLiteral("C:/Program Files (x86)/Nova Star/NovaLCT/NovaLCT.exe");

namespace {

// Empty lines are dropped but lines are not trimmed, so "a\n\nb" gives two entries while a line of
// spaces stays.
QStringList nonEmptyLines(const QString& text)
{
    return text.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

} // namespace

MainWindow::MainWindow(Client* client, ProgramExists programExists)
    : QMainWindow(nullptr)
    , m_client(client)
    , m_programExists(std::move(programExists))
{
    // An empty checker falls back to QFile::exists. Passing one in lets the menu be built whether
    // or not the programs are on disk.
    if (!m_programExists)
        m_programExists = [](const QString& path) { return QFile::exists(path); };
    setWindowTitle(QStringLiteral("Tarn Client"));

    m_trayIcon = new QSystemTrayIcon(this);
    m_trayMenu = new QMenu(this);

    m_trayMenu->addAction(tr("About"), this, &MainWindow::showAboutDialog);
    m_trayMenu->addAction(tr("Devices"), this, &MainWindow::on_showDevices);
    // Each service action is null when its program is missing. The menu order is About, Devices,
    // the services found, then Quit.
    m_vmpAction = addServiceAction(QStringLiteral("VMP Services"), vmpProgram,
        QStringLiteral("VMP Service not found at path:"), &Client::launchXCenter,
        &Client::xCenterRunning);
    m_unicoAction = addServiceAction(QStringLiteral("Unico Services"), unicoProgram,
        QStringLiteral("Unico Service not found at path:"), &Client::launchuCenter,
        &Client::uCenterRunning);
    m_novaLctAction = addServiceAction(QStringLiteral("NovaLCT Services"), novaLctProgram,
        QStringLiteral("NovaLCT Service not found at path:"), &Client::launchNovaLCT,
        &Client::novaLCTRunning);
    m_trayMenu->addAction(tr("Quit"), this, &MainWindow::quitApplication);

    // A stop that needs more rights is the operator's to fix; the service thread cannot ask.
    connect(m_client, &Client::serviceWarning, this, [](const QString& title, const QString& text) {
        QMessageBox::warning(nullptr, title, text, QMessageBox::Ok);
    });

    m_trayIcon->setContextMenu(m_trayMenu);
    m_baseIcon = appIcon();
    setWindowIcon(m_baseIcon);
    m_trayIcon->setIcon(m_baseIcon);
    m_trayIcon->setToolTip(QStringLiteral("Tarn Client"));
    // A left click opens the devices, as a person expects of a tray icon.
    connect(m_trayIcon, &QSystemTrayIcon::activated, this,
        [this](QSystemTrayIcon::ActivationReason reason) {
            if (reason == QSystemTrayIcon::Trigger)
                on_showDevices();
        });
    m_statusTimer.setInterval(TrayStatus::RefreshIntervalMs);
    connect(&m_statusTimer, &QTimer::timeout, this, &MainWindow::refreshStatus);
    connect(m_client, &Client::deviceFetched, this, &MainWindow::refreshStatus);
    m_statusTimer.start();
    // The first refresh runs at once, so the icon and tooltip reflect the state before the first
    // timer tick.
    refreshStatus();
    if (!QSystemTrayIcon::isSystemTrayAvailable())
        qCDebug(lcUi) << "No system tray available; the tray icon stays invisible.";
    m_trayIcon->show();
    hide();
}

MainWindow::~MainWindow()
{
    // The dialog is created without a parent, so it is deleted here. quitApplication clears
    // m_devices, so after a quit this deletes nothing.
    delete m_devices.data();
}

TrayStatus::State MainWindow::currentState() const
{
    TrayStatus::State state;
    state.servers = int(m_client->serverUrlList().size());
    // Linked servers are capped at the number of configured URLs.
    state.linkedServers = qMin(m_client->link().authenticatedCount(), state.servers);
    state.linkProblem = m_client->link().unavailableReason();
    const QJsonArray documents = DeviceDataStore::instance().allDocuments();
    for (const QJsonValue& value : documents) {
        const QJsonObject document = value.toObject();
        const QString serial = document.value(QStringLiteral("serial")).toString();
        // A document is skipped when its serial is empty or contains '@', or when "monitor" is
        // false. A missing "monitor" counts as true.
        if (serial.isEmpty() || serial.contains(QLatin1Char('@'))
            || !document.value(QStringLiteral("monitor")).toBool(true))
            continue;
        // The third value is true when "offline" is missing or negative, and false for 0 or more.
        state.walls.append({ serial, DevicesDlg::nameText(document),
            document.value(QStringLiteral("offline")).toInteger(-1) < 0 });
    }
    return state;
}

void MainWindow::refreshStatus()
{
    const TrayStatus::State state = currentState();
    // Notifier messages are shown before the unchanged-state check, so they go out even when the
    // icon needs no redraw.
    for (const TrayStatus::Message& message : m_notifier.update(state)) {
        m_shownMessages.append(message.title + QStringLiteral(": ") + message.text);
        qCInfo(lcUi).noquote() << message.title + QStringLiteral(":") << message.text;
        m_trayIcon->showMessage(message.title, message.text,
            message.warning ? QSystemTrayIcon::Warning : QSystemTrayIcon::Information,
            TrayStatus::MessageShowMs);
    }
    // Icon and tooltip are rebuilt only for the first state and for a state that differs from the
    // last one shown.
    if (m_stateShown && state == m_shownState)
        return;
    m_stateShown = true;
    m_shownState = state;
    m_trayIcon->setIcon(TrayStatus::icon(m_baseIcon, state));
    m_trayIcon->setToolTip(QStringLiteral("Tarn Client\n") + state.summary());
}

DevicesDlg* MainWindow::devicesDialog() const
{
    return m_devices;
}

QAction* MainWindow::addServiceAction(const QString& text, const QString& program,
    const QString& missingLog, void (Client::*toggle)(), void (Client::*running)(bool))
{
    if (!m_programExists(program)) {
        qCDebug(lcUi).noquote() << missingLog << program;
        return nullptr;
    }
    QAction* action = m_trayMenu->addAction(text);
    action->setCheckable(true);
    // A click asks the client to toggle the service. The client's running signal then sets the
    // check mark to the state it reports.
    connect(action, &QAction::triggered, m_client, toggle);
    connect(m_client, running, action, &QAction::setChecked);
    return action;
}

QString MainWindow::aboutText() const
{
    return QStringLiteral("<b>Varnask</b><br>V1.0.0 (%1)<br>Name: %2<br>IP: %3<br>MAC: %4<br>")
        .arg(m_client->buildDate(), m_client->clientName(), SystemInfo::localIp(),
            SystemInfo::macAddress());
}

void MainWindow::showAboutDialog()
{
    QMessageBox::about(this, QStringLiteral("About Varnask"), aboutText());
}

void MainWindow::editIP()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(this, QStringLiteral("Edit IPs"),
        QStringLiteral("Enter Device IPs (one per line):"),
        registry.addresses().join(QLatin1Char('\n')), &ok);
    // On cancel the address list stays as it was.
    if (!ok)
        return;
    m_client->deviceActions().setAddressList(nonEmptyLines(text), m_client->getClientUuid());
}

void MainWindow::editServer()
{
    bool ok = false;
    const QString text = QInputDialog::getMultiLineText(this, QStringLiteral("Edit Servers"),
        QStringLiteral("Enter server URLs (one per line):"),
        m_client->serverUrlList().join(QLatin1Char('\n')), &ok);
    if (!ok)
        return;
    m_client->updateServerUrls(nonEmptyLines(text));
}

void MainWindow::quitApplication()
{
    qCDebug(lcUi) << "Quit action triggered. Closing application...";
    // The dialog is closed, scheduled for deletion and cleared, so the destructor does not delete
    // it a second time.
    if (m_devices) {
        m_devices->close();
        m_devices->deleteLater();
        m_devices = nullptr;
    }
    QCoreApplication::quit();
}

void MainWindow::on_showDevices()
{
    // The dialog is built once, without a parent, and reused; later calls only bring it to the
    // front.
    if (!m_devices) {
        m_devices = new DevicesDlg(m_client, &m_client->deviceActions());
        m_devices->setHooks(EditorHooks::make());
        m_devices->setWindowFlag(Qt::WindowContextHelpButtonHint, false);
        connect(m_devices, &QDialog::finished, this, &MainWindow::on_devicesClosed);
    }
    m_devices->show();
    m_devices->raise();
    m_devices->activateWindow();
}

void MainWindow::on_devicesClosed(int result)
{
    Q_UNUSED(result); // the dialog is kept for the next "Devices"
}
