// Saves pictures of the tray menu and of the dialogs, for the README. Run by
// scripts/screenshots.sh under a virtual display, beside the demo server and simulated
// controllers, with the agent's storage in a throw-away directory:
//   tarn-screenshots <output directory> <controller address>...
#include "app/client.h"
#include "devices/devicedatastore.h"
#include "ui/devicesdlg.h"
#include "ui/deviceserialdialog.h"
#include "ui/mainwindow.h"
#include "ui/switchbutton.h"
#include "ui/testmodedlg.h"

#include <QApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QGridLayout>
#include <QIcon>
#include <QJsonArray>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QTableWidget>
#include <QTimer>

#include <cstdio>

namespace {

QString g_outputDir;
int g_saved = 0;

void settle(int ms = 300)
{
    QDeadlineTimer deadline(ms);
    while (!deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
}

void save(QWidget* widget, const QString& name)
{
    settle();
    const QString path = QDir(g_outputDir).filePath(name + QStringLiteral(".png"));
    if (widget->grab().save(path)) {
        ++g_saved;
        std::printf("saved %s\n", qPrintable(path));
    } else {
        std::fprintf(stderr, "could not save %s\n", qPrintable(path));
    }
}

// Grabs the modal widget the next call runs, then closes it.
void grabNextModal(const QString& name)
{
    auto* timer = new QTimer();
    timer->setInterval(50);
    QObject::connect(timer, &QTimer::timeout, [timer, name]() {
        QWidget* modal = QApplication::activeModalWidget();
        if (!modal || !modal->isVisible())
            return;
        timer->stop();
        timer->deleteLater();
        save(modal, name);
        if (auto* dialog = qobject_cast<QDialog*>(modal))
            dialog->reject();
    });
    timer->start();
}

bool waitForDevices(int count, int timeoutMs)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!deadline.hasExpired()) {
        if (DeviceDataStore::instance().allDocuments().size() >= count)
            return true;
        settle(200);
    }
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/resources/app_icon.ico")));
    const QStringList args = QCoreApplication::arguments().mid(1);
    if (args.isEmpty()) {
        std::fprintf(stderr, "usage: tarn-screenshots <output directory> <address>...\n");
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
        client.addDeviceByIp(address, &app, [address](const QString& message) {
            if (!message.isEmpty())
                std::fprintf(stderr, "%s: %s\n", qPrintable(address), qPrintable(message));
        });
    if (!waitForDevices(int(addresses.size()), 60000))
        std::fprintf(stderr, "not every controller was read; the pictures show what was\n");

    // The tray menu, opened where a tray would be.
    window.trayMenu()->popup(QPoint(40, 40));
    save(window.trayMenu(), QStringLiteral("tray-menu"));
    window.trayMenu()->hide();

    grabNextModal(QStringLiteral("about"));
    window.showAboutDialog();

    window.on_showDevices();
    DevicesDlg* devices = window.devicesDialog();
    auto* table = devices->findChild<QTableWidget*>(QStringLiteral("tblDevices"));
    if (table->rowCount() > 0)
        table->setCurrentCell(0, 0);
    save(devices, QStringLiteral("devices"));

    const QJsonArray documents = DeviceDataStore::instance().allDocuments();
    if (!documents.isEmpty()) {
        const QJsonObject document = documents.first().toObject();
        const QString serial = document.value(QStringLiteral("serial")).toString();
        QMenu* menu = devices->buildContextMenu(serial, Qt::ControlModifier | Qt::ShiftModifier);
        menu->popup(devices->mapToGlobal(QPoint(200, 80)));
        save(menu, QStringLiteral("devices-context-menu"));
        menu->hide();
        delete menu;

        TestModeDlg testMode(devices);
        testMode.setDevice(document);
        testMode.show();
        save(&testMode, QStringLiteral("test-mode"));
        testMode.hide();

        DeviceSerialDialog serialDialog(devices);
        serialDialog.setSerial(serial);
        serialDialog.show();
        save(&serialDialog, QStringLiteral("device-serial"));
        serialDialog.hide();
    }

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

    window.quitApplication();
    settle(200);
    std::printf("%d pictures\n", g_saved);
    return g_saved > 0 ? 0 : 1;
}
