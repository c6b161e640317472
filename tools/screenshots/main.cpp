// Saves pictures of the tray menu and of every dialog, for the README. Run by
// scripts/screenshots.sh under a virtual display, beside the demo server and the demo site's
// simulated controllers, with the agent's storage in a throw-away directory:
//   tarn-screenshots <output directory> <editor controller address> <controller address>...
// The first address is a VX-family video processor: the editors (brightness schedule, layers,
// presets, raw commands) are opened for it from the devices dialog, as an operator opens them.
#include "app/client.h"
#include "app/deviceactions.h"
#include "devices/brightnessschedulestore.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "ui/appicon.h"
#include "ui/brightnesssetup.h"
#include "ui/devicesdlg.h"
#include "ui/deviceserialdialog.h"
#include "ui/layerconfiguration.h"
#include "ui/layerwidget.h"
#include "ui/mainwindow.h"
#include "ui/modbussender.h"
#include "ui/savepreset.h"
#include "ui/switchbutton.h"
#include "ui/testmodedlg.h"
#include "ui/traystatus.h"

#include <QApplication>
#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QGridLayout>
#include <QIcon>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstdio>
#include <functional>

namespace {

constexpr int ReadTimeoutMs = 60000;
constexpr int AnswerTimeoutMs = 10000;

// The schedule the chart shows: dim at night, full in the evening.
const char* DemoSchedule = R"({"type": 0, "schedule": [
    {"time": 0, "value": 10}, {"time": 21600000, "value": 30},
    {"time": 28800000, "value": 80}, {"time": 64800000, "value": 100},
    {"time": 75600000, "value": 60}, {"time": 82800000, "value": 20}],
    "sensor": [{"lux": 0, "value": 20}, {"lux": 1000, "value": 50},
    {"lux": 10000, "value": 100}], "sensor_poll": 60000})";

QString g_outputDir;
QStringList g_saved;
QStringList g_failed;

void settle(int ms = 300)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

bool waitFor(const std::function<bool()>& done, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        settle(100);
    }
    return true;
}

void save(QWidget* widget, const QString& name)
{
    settle();
    const QString path = QDir(g_outputDir).filePath(name + QStringLiteral(".png"));
    if (widget->grab().save(path)) {
        g_saved.append(name);
        std::printf("saved %s\n", qPrintable(path));
    } else {
        g_failed.append(name);
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    }
}

// Runs `act` on the modal dialog the next call runs once it shows, then closes that dialog.
// Returns a flag that tells whether it ran.
std::shared_ptr<bool> onNextModal(std::function<void(QDialog*)> act)
{
    auto ran = std::make_shared<bool>(false);
    auto* timer = new QTimer();
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, act, ran]() {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog || !dialog->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        *ran = true;
        act(dialog);
        dialog->reject();
    });
    timer->start();
    return ran;
}

void grabNextModal(const QString& name)
{
    onNextModal([name](QDialog* dialog) { save(dialog, name); });
}

// Runs a call that opens a modal dialog; notes the picture as missing when none opened.
void expectModal(const std::shared_ptr<bool>& ran, const QString& name)
{
    if (!*ran) {
        g_failed.append(name);
        std::fprintf(stderr, "no dialog for %s\n", qPrintable(name));
    }
}

// Every controller identified and polled: its document has a name and it is online.
bool allRead(const QStringList& addresses)
{
    for (const QString& address : addresses) {
        const QString serial = DeviceRegistry::instance().serialForIp(address);
        if (serial.isEmpty() || serial.contains(QLatin1Char('@')))
            return false;
        const QJsonObject document = DeviceDataStore::instance().document(serial);
        if (document.value(QStringLiteral("name")).toString().isEmpty()
            || document.value(QStringLiteral("offline")).toInteger(-1) >= 0)
            return false;
    }
    return true;
}

// The tray icon as it shows each state, with the tooltip's words beside it.
void trayStates()
{
    QWidget sheet;
    sheet.setWindowTitle(QStringLiteral("Tray states"));
    auto* grid = new QGridLayout(&sheet);
    const QList<TrayStatus::Wall> allOnline
        = { { "A", "Lobby wall", true }, { "B", "Hall wall", true } };
    const QList<TrayStatus::Wall> oneOffline
        = { { "A", "Lobby wall", true }, { "B", "Hall wall", false } };
    const QList<TrayStatus::State> states = {
        { 2, 2, allOnline, {} },
        { 2, 1, allOnline, {} },
        { 2, 2, oneOffline, {} },
        { 2, 0, oneOffline, {} },
        { 2, 0, allOnline, QStringLiteral("no TLS 1.3 in the TLS backend \"schannel\"") },
    };
    for (int row = 0; row < states.size(); ++row) {
        auto* icon = new QLabel(&sheet);
        icon->setPixmap(TrayStatus::icon(appIcon(), states.at(row)).pixmap(32, 32));
        grid->addWidget(icon, row, 0);
        grid->addWidget(new QLabel(states.at(row).summary(), &sheet), row, 1);
    }
    sheet.show();
    save(&sheet, QStringLiteral("tray-states"));
}

// The tray host's panel around the icon, grabbed from the screen.
void grabTray(MainWindow& window, const QString& name)
{
    settle(800);
    const QRect icon = window.trayIcon()->geometry();
    QScreen* screen = QGuiApplication::primaryScreen();
    if (!QSystemTrayIcon::isSystemTrayAvailable() || icon.isEmpty() || !screen) {
        g_failed.append(name);
        std::fprintf(stderr, "no tray host for %s\n", qPrintable(name));
        return;
    }
    const QRect area = icon.adjusted(-60, -6, 60, 6).intersected(screen->geometry());
    const QString path = QDir(g_outputDir).filePath(name + QStringLiteral(".png"));
    // Twice the size: a panel icon is small on a page.
    const QPixmap panel = screen->grabWindow(0, area.x(), area.y(), area.width(), area.height());
    if (panel.scaled(panel.size() * 2, Qt::KeepAspectRatio, Qt::SmoothTransformation).save(path)) {
        g_saved.append(name);
        std::printf("saved %s\n", qPrintable(path));
    } else {
        g_failed.append(name);
    }
}

// A wall goes offline: the tray marks it and tells it in a notification (the tray's own
// balloon where the desktop has no notification service).
void wallOffline(MainWindow& window, const QString& serial)
{
    grabTray(window, QStringLiteral("tray"));
    DeviceDataStore::instance().setValue(
        serial, QStringLiteral("offline"), QDateTime::currentSecsSinceEpoch());
    window.refreshStatus();
    settle(1000);
    grabTray(window, QStringLiteral("tray-wall-offline"));
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (widget->isVisible()
            && QLatin1String(widget->metaObject()->className()) == QLatin1String("QBalloonTip")) {
            save(widget, QStringLiteral("notification"));
            return;
        }
    }
    g_failed.append(QStringLiteral("notification"));
    std::fprintf(stderr, "no notification balloon shown\n");
}

void selectRow(DevicesDlg* devices, const QString& serial)
{
    devices->selectSerial(serial);
}

void switchButtons()
{
    QWidget switches;
    switches.setWindowTitle(QStringLiteral("Switch button"));
    auto* grid = new QGridLayout(&switches);
    for (int style = 0; style < 4; ++style) {
        auto* off = new SwitchButton(&switches, style);
        auto* on = new SwitchButton(&switches, style);
        on->setValue(true);
        auto* disabled = new SwitchButton(&switches, style);
        disabled->setEnabled(false);
        grid->addWidget(new QLabel(QStringLiteral("Style %1").arg(style), &switches), style, 0);
        grid->addWidget(off, style, 1);
        grid->addWidget(on, style, 2);
        grid->addWidget(disabled, style, 3);
    }
    switches.show();
    save(&switches, QStringLiteral("switch-button"));
}

// The editors of the VX controller, each opened through the devices dialog.
void editors(DevicesDlg* devices, const QString& ip, const QString& serial)
{
    selectRow(devices, serial);

    // The brightness schedule editor shows the device's stored schedule.
    // Its own light sensor, as the device schedule of a controller that has one.
    QJsonObject schedule = QJsonDocument::fromJson(DemoSchedule).object();
    schedule.insert(QStringLiteral("sensor_serial"), serial);
    BrightnessScheduleStore::applyDeviceSchedule(ip, schedule);
    auto ran = onNextModal([](QDialog* dialog) {
        dialog->resize(980, 800);
        save(dialog, QStringLiteral("brightness-schedule"));
    });
    devices->onContextAction(DevicesDlg::ActBrightnessSchedule, serial);
    expectModal(ran, QStringLiteral("brightness-schedule"));

    // The layer editor once the device answered, then the save-preset dialog over it.
    ran = onNextModal([](QDialog* dialog) {
        auto* editor = qobject_cast<LayerConfiguration*>(dialog);
        if (!editor)
            return;
        editor->resize(1100, 760);
        if (!waitFor(
                [editor] {
                    return !editor->layers().isEmpty()
                        && !editor->layers().first()->sizeText().isEmpty()
                        && !editor->presetNames().isEmpty();
                },
                AnswerTimeoutMs))
            std::fprintf(stderr, "the layer editor got no answer from the device\n");
        save(editor, QStringLiteral("layer-configuration"));
        SavePreset preset(editor);
        preset.setNames(editor->presetNames());
        preset.setCurrentIndex(editor->activePreset());
        preset.show();
        save(&preset, QStringLiteral("save-preset"));
    });
    devices->findChild<QPushButton*>(QStringLiteral("btnEditPresets"))->click();
    expectModal(ran, QStringLiteral("layer-configuration"));

    // The raw command sender with a sample sent to the device and its answer analysed.
    ran = onNextModal([](QDialog* dialog) {
        auto* sender = qobject_cast<ModbusSender*>(dialog);
        if (!sender)
            return;
        sender->applySample(QStringLiteral("[READ] Send Card Serial in 16000000"));
        sender->findChild<QPushButton*>(QStringLiteral("btnSend"))->click();
        auto* response = sender->findChild<QPlainTextEdit*>(QStringLiteral("edtResponse"));
        if (!waitFor([response] { return !response->toPlainText().isEmpty(); }, AnswerTimeoutMs))
            std::fprintf(stderr, "the raw command got no answer from the device\n");
        save(sender, QStringLiteral("raw-command-sender"));
    });
    devices->onContextAction(DevicesDlg::ActModbus, serial);
    expectModal(ran, QStringLiteral("raw-command-sender"));
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/app_icon.ico")));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.size() < 2) {
        std::fprintf(stderr,
            "usage: tarn-screenshots <output directory> <VX controller address> <address>...\n");
        return 2;
    }
    g_outputDir = args.first();
    QDir().mkpath(g_outputDir);
    const QStringList addresses = args.mid(1);

    Client client;
    if (!client.isPrimaryInstance())
        return 1;
    // As on a PC where the vendor's software is installed, so that its entries show.
    MainWindow window(&client, [](const QString&) { return true; });
    settle(500);
    for (const QString& address : addresses)
        client.deviceActions().addByAddress(
            address, &app, [address](const DeviceActions::Outcome& outcome) {
                if (!outcome.done())
                    std::fprintf(
                        stderr, "%s: %s\n", qPrintable(address), qPrintable(outcome.message));
            });
    if (!waitFor([&addresses] { return allRead(addresses); }, ReadTimeoutMs))
        std::fprintf(stderr, "not every controller was read; the pictures show what was\n");
    settle(1000);

    // The tray menu, opened where a tray would be.
    window.trayMenu()->popup(QPoint(40, 40));
    save(window.trayMenu(), QStringLiteral("tray-menu"));
    window.trayMenu()->hide();

    grabNextModal(QStringLiteral("about"));
    window.showAboutDialog();

    trayStates();
    window.refreshStatus();
    // The TB controller (the last address) is the wall that goes offline.
    wallOffline(window, DeviceRegistry::instance().serialForIp(addresses.last()));

    window.on_showDevices();
    DevicesDlg* devices = window.devicesDialog();
    const QString editorIp = addresses.first();
    const QString serial = DeviceRegistry::instance().serialForIp(editorIp);
    selectRow(devices, serial);
    save(devices, QStringLiteral("devices"));

    const QJsonObject document = DeviceDataStore::instance().document(serial);
    if (!serial.isEmpty() && !document.isEmpty()) {
        QMenu* menu = devices->buildContextMenu(serial, Qt::ControlModifier | Qt::ShiftModifier);
        menu->popup(devices->mapToGlobal(QPoint(200, 80)));
        save(menu, QStringLiteral("devices-context-menu"));
        menu->hide();
        delete menu;

        auto ran = onNextModal([](QDialog* dialog) { save(dialog, QStringLiteral("test-mode")); });
        devices->onContextAction(DevicesDlg::ActTestMode, serial);
        expectModal(ran, QStringLiteral("test-mode"));

        DeviceSerialDialog serialDialog(devices);
        serialDialog.setSerial(serial);
        serialDialog.show();
        save(&serialDialog, QStringLiteral("device-serial"));
        serialDialog.hide();

        editors(devices, editorIp, serial);
    } else {
        g_failed.append(QStringLiteral("dialogs of ") + editorIp);
        std::fprintf(stderr, "%s was not read: no device dialogs\n", qPrintable(editorIp));
    }

    switchButtons();

    window.quitApplication();
    settle(200);
    std::printf("%lld pictures\n", static_cast<long long>(g_saved.size()));
    if (!g_failed.isEmpty())
        std::fprintf(stderr, "missing: %s\n", qPrintable(g_failed.join(QStringLiteral(", "))));
    return g_failed.isEmpty() && !g_saved.isEmpty() ? 0 : 1;
}
