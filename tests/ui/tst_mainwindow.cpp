/*
 * Tests the tray main window against a real Client whose start delay keeps it from doing anything
 * on its own, with a worker pool built from the test driver factory. Each test builds a MainWindow
 * with a predicate that says which service program paths exist. It then reads the tray menu,
 * tooltip, icons and dialogs, or emits Client signals and watches the window react.
 * TrayStatus::State and Notifier are also checked alone, with a lambda clock that the test steps
 * by hand to drive the time-based throttling. Modal dialogs are answered by whenModal callbacks
 * registered before the call that opens them.
 */
#include "app/client.h"
#include "devices/devicedatastore.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "ui/appicon.h"
#include "ui/devicesdlg.h"
#include "ui/mainwindow.h"
#include "ui/traystatus.h"

#include "clientfixture.h"
#include "logcapture.h"
#include "testdevicedriver.h"
#include "widgettest.h"
#include "workerpoolfixture.h"

#include <QInputDialog>
#include <QMessageBox>
#include <QPlainTextEdit>

namespace {

// Returns default timings except for a start delay of one day (24 * 3600 * 1000 = 86,400,000 ms),
// longer than any test runs.
ClientTimings idleTimings()
{
    ClientTimings timings;
    timings.startDelayMs = 24 * 3600 * 1000; // nothing starts by itself
    return timings;
}

// Keeps the actions' texts in menu order, so menuEntries compares the order of the entries as well
// as which ones exist.
QStringList entryTexts(QMenu* menu)
{
    QStringList texts;
    for (QAction* action : menu->actions())
        texts.append(action->text());
    return texts;
}

// Returns the first action whose text matches exactly, or nullptr; tests that call trigger() on
// the result depend on the entry existing.
QAction* entry(QMenu* menu, const QString& text)
{
    for (QAction* action : menu->actions()) {
        if (action->text() == text)
            return action;
    }
    return nullptr;
}

} // namespace

class tst_MainWindow : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void menuEntries_data();
    void menuEntries();
    void checkMarksFollowRunningState();
    void trayAndWindowShowTheProgramIcon();
    void stateInWords_data();
    void stateInWords();
    void notificationsAtMostOneAMinutePerCause();
    void linksThatCannotBeMadeAreToldOnceAtOnce();
    void trayFollowsTheMonitoredWalls();
    void leftClickOpensTheDevices();
    void aboutBox();
    void editIpReplacesTheListAndAlignsWorkers();
    void editIpCancelledChangesNothing();
    void editServerStoresNormalisedUrls();
    void devicesChosenTwiceShowsOneDialog();
    void quitClosesTheDevicesDialog();

private:
    // Rebuilt in init and destroyed in cleanup, so no test sees client state left by another.
    std::unique_ptr<Client> m_client;
    // Supplies the driver factory given to the worker pool; init sets acceptInit to false before
    // the factory is handed over.
    TestDriverControl m_drivers;
};

// Stored devices are forgotten and the pool is set up before the Client is built, so the client
// starts with no devices and with the test driver in place. The last check fails the test at setup
// if the new client is not the primary instance.
void tst_MainWindow::init()
{
    ClientFixture::forgetAllDevices();
    m_drivers.acceptInit = false;
    WorkerPoolFixture::setUp({ m_drivers.factory() }, FetchTiming());
    m_client = std::make_unique<Client>(nullptr, idleTimings());
    QVERIFY(m_client->isPrimaryInstance());
}

// Pending modal watches are cancelled first, so no watch outlives the test that registered it. The
// client is destroyed before the pool is torn down, and the tear-down must report success.
void tst_MainWindow::cleanup()
{
    cancelModalWatches();
    m_client.reset();
    QVERIFY(WorkerPoolFixture::tearDown());
}

// Each row pairs the program paths the predicate reports as installed with the expected menu
// texts. The window fixes the order of the service entries, not the "installed" list: the last row
// names two programs in reverse order yet expects them in the same order as "all installed".
void tst_MainWindow::menuEntries_data()
{
    QTest::addColumn<QStringList>("installed");
    QTest::addColumn<QStringList>("entries");

    QTest::newRow("nothing installed")
        << QStringList() << QStringList { "About", "Devices", "Quit" };
    QTest::newRow("all installed") << QStringList { MainWindow::vmpProgram,
        MainWindow::unicoProgram, MainWindow::novaLctProgram }
                                   << QStringList { "About", "Devices", "VMP Services",
                                          "Unico Services", "NovaLCT Services", "Quit" };
    QTest::newRow("NovaLCT only") << QStringList { MainWindow::novaLctProgram }
                                  << QStringList { "About", "Devices", "NovaLCT Services", "Quit" };
    QTest::newRow("uCenter and VMP")
        << QStringList { MainWindow::unicoProgram, MainWindow::vmpProgram }
        << QStringList { "About", "Devices", "VMP Services", "Unico Services", "Quit" };
}

void tst_MainWindow::menuEntries()
{
    QFETCH(QStringList, installed);
    QFETCH(QStringList, entries);
    // Created before the window so it records what the constructor logs while looking for the
    // programs.
    LogCapture log;
    // The lambda captures the row's list by value and answers whether a given path is in it.
    MainWindow window(
        m_client.get(), [installed](const QString& path) { return installed.contains(path); });

    QCOMPARE(entryTexts(window.trayMenu()), entries);
    QVERIFY(!window.isVisible());
    QCOMPARE(window.trayIcon()->contextMenu(), window.trayMenu());
    QVERIFY(!window.trayIcon()->icon().isNull());
    for (QAction* action : window.trayMenu()->actions()) {
        // The "Services" suffix marks a service entry: each one must be checkable and every other
        // entry must not be.
        const bool service = action->text().endsWith(QLatin1String("Services"));
        QCOMPARE(action->isCheckable(), service);
    }
    // One missing-program message is matched with its full path, the other only by its prefix.
    QCOMPARE(log.contains(QStringLiteral("NovaLCT Service not found at path: ")
                 + MainWindow::novaLctProgram),
        !installed.contains(MainWindow::novaLctProgram));
    QCOMPARE(log.contains(QStringLiteral("VMP Service not found at path:")),
        !installed.contains(MainWindow::vmpProgram));
}

// A QIcon made from a missing file is not null; only its pixmap tells that nothing is drawn.
void tst_MainWindow::trayAndWindowShowTheProgramIcon()
{
    MainWindow window(m_client.get(), [](const QString&) { return false; });
    // Both the tray icon and the window icon must list sizes and render a non-null 32x32 pixmap.
    for (const QIcon& icon : { window.trayIcon()->icon(), window.windowIcon() }) {
        QVERIFY(!icon.availableSizes().isEmpty());
        QVERIFY(!icon.pixmap(QSize(32, 32)).isNull());
    }
}

// stateInWords sets the walls to one online and one offline, so every summary ends with "1 of 2
// walls online" and wallOffline is always true. The link level follows the counts: 2 of 2 linked
// is All, 1 of 2 is Some, and 0 of 1 or 0 of 0 is None. When a link problem is set, the summary
// opens with "No server link:" and the problem text in place of the server counts.
void tst_MainWindow::stateInWords_data()
{
    QTest::addColumn<int>("servers");
    QTest::addColumn<int>("linked");
    QTest::addColumn<QString>("problem");
    QTest::addColumn<int>("links");
    QTest::addColumn<QString>("summary");
    QTest::addColumn<bool>("wallOffline");
    QTest::newRow("all") << 2 << 2 << QString() << int(TrayStatus::Links::All)
                         << QString::fromUtf8("2 of 2 servers \u00b7 1 of 2 walls online") << true;
    QTest::newRow("some") << 2 << 1 << QString() << int(TrayStatus::Links::Some)
                          << QString::fromUtf8("1 of 2 servers \u00b7 1 of 2 walls online") << true;
    QTest::newRow("none") << 1 << 0 << QString() << int(TrayStatus::Links::None)
                          << QString::fromUtf8("0 of 1 servers \u00b7 1 of 2 walls online") << true;
    QTest::newRow("no server") << 0 << 0 << QString() << int(TrayStatus::Links::None)
                               << QString::fromUtf8("0 of 0 servers \u00b7 1 of 2 walls online")
                               << true;
    QTest::newRow("no link possible")
        << 2 << 0 << "no TLS 1.3" << int(TrayStatus::Links::None)
        << QString::fromUtf8("No server link: no TLS 1.3 \u00b7 1 of 2 walls online") << true;
}

void tst_MainWindow::stateInWords()
{
    QFETCH(int, servers);
    QFETCH(int, linked);
    QFETCH(QString, problem);
    QFETCH(int, links);
    QFETCH(QString, summary);
    QFETCH(bool, wallOffline);
    TrayStatus::State state;
    state.servers = servers;
    state.linkedServers = linked;
    state.linkProblem = problem;
    // Two walls, the first online and the second offline, giving the "1 of 2" in every expected
    // summary.
    state.walls = { { "A", "Lobby", true }, { "B", "Hall", false } };
    // The enum is compared as int because the data column holds int.
    QCOMPARE(int(state.links()), links);
    QCOMPARE(state.summary(), summary);
    QCOMPARE(state.wallOffline(), wallOffline);
    // The icon carries the state: different states draw different pictures.
    TrayStatus::State allOnline = state;
    // The copy differs only by dropping the offline wall, so the image comparison shows that an
    // offline wall alone changes the picture.
    allOnline.walls = { { "A", "Lobby", true } };
    // Both pictures are rendered at the same size, so QImage comparison works pixel by pixel.
    const QImage marked = TrayStatus::icon(appIcon(), state).pixmap(64).toImage();
    const QImage clean = TrayStatus::icon(appIcon(), allOnline).pixmap(64).toImage();
    QVERIFY(!marked.isNull());
    QVERIFY(marked != clean);
}

// The notifier reads the local now through the lambda, and the test advances it itself. The steps
// use NotifyIntervalMs and LinkDownNoticeMs from TrayStatus, so the test follows whatever values
// those hold.
void tst_MainWindow::notificationsAtMostOneAMinutePerCause()
{
    qint64 now = 0;
    TrayStatus::Notifier notifier([&now] { return now; });
    TrayStatus::State state;
    state.servers = 1;
    state.linkedServers = 1;
    state.walls = { { "A", "Lobby", true }, { "B", "Hall", true } };
    QVERIFY(notifier.update(state).isEmpty()); // the first look is no change

    now += 1000;
    state.walls[0].online = false;
    // At 1000 ms wall A drops; that is a change from the first look and gives exactly one message.
    QList<TrayStatus::Message> messages = notifier.update(state);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text, "Lobby is offline.");

    // Flapping within the minute: the return is told once, the second drop not at all.
    now += 1000;
    state.walls[0].online = true;
    QCOMPARE(notifier.update(state).size(), 1);
    now += 1000;
    state.walls[0].online = false;
    QVERIFY(notifier.update(state).isEmpty());
    // Advancing by a full interval since the last message lets the same wall's return be told
    // again.
    now += TrayStatus::NotifyIntervalMs;
    state.walls[0].online = true;
    QCOMPARE(notifier.update(state).size(), 1);

    // A wall the user unticked in Monitor is not in the state: nothing about it.
    state.walls = { { "A", "Lobby", true } };
    QVERIFY(notifier.update(state).isEmpty());

    // A server link down for a minute is no news; longer is, once.
    state.linkedServers = 0;
    QVERIFY(notifier.update(state).isEmpty());
    // At exactly LinkDownNoticeMs after the link went down there is still no notice; one second
    // later there is one, so the threshold must be exceeded, not just reached.
    now += TrayStatus::LinkDownNoticeMs;
    QVERIFY(notifier.update(state).isEmpty());
    now += 1000;
    messages = notifier.update(state);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).text, "1 of 1 servers not linked for more than a minute.");
    // Ten intervals later the link is still down, yet nothing is repeated: the down notice comes
    // once per outage.
    now += 10 * TrayStatus::NotifyIntervalMs;
    QVERIFY(notifier.update(state).isEmpty());
}

// A link problem that is known at the first update is reported at once, as a warning with its own
// title and the problem text unchanged. Later updates stay silent even after 30 intervals, and no
// "not linked for more than a minute" notice follows, although no server is linked.
void tst_MainWindow::linksThatCannotBeMadeAreToldOnceAtOnce()
{
    qint64 now = 0;
    TrayStatus::Notifier notifier([&now] { return now; });
    TrayStatus::State state;
    state.servers = 2;
    state.linkProblem = QStringLiteral("no TLS 1.3 in the TLS backend \"schannel\"");
    // Known from the start: told on the first look, not a minute later.
    QList<TrayStatus::Message> messages = notifier.update(state);
    QCOMPARE(messages.size(), 1);
    QCOMPARE(messages.at(0).title, "No server link possible");
    QCOMPARE(messages.at(0).text, state.linkProblem);
    QVERIFY(messages.at(0).warning);
    // Never again, and no "down for more than a minute" either.
    for (int i = 0; i < 3; ++i) {
        now += 10 * TrayStatus::NotifyIntervalMs;
        QVERIFY(notifier.update(state).isEmpty());
    }
}

// Three device documents are seeded. W-3 has monitor set to false and is left out of the tray, so
// the totals count two walls. W-1 and W-2, whose offline field is -1, count as online.
void tst_MainWindow::trayFollowsTheMonitoredWalls()
{
    DeviceDataStore::instance().replaceDocument("W-1",
        QJsonObject { { "serial", "W-1" }, { "ip", "127.0.0.41" }, { "customName", "Lobby" },
            { "offline", -1 } });
    DeviceDataStore::instance().replaceDocument("W-2",
        QJsonObject { { "serial", "W-2" }, { "ip", "127.0.0.42" }, { "customName", "Hall" },
            { "offline", -1 } });
    DeviceDataStore::instance().replaceDocument("W-3",
        QJsonObject { { "serial", "W-3" }, { "ip", "127.0.0.43" }, { "monitor", false },
            { "offline", 1700000000 } });
    qint64 now = 0;
    MainWindow window(m_client.get(), [](const QString&) { return false; });
    // Swaps in a notifier on a fixed clock, so the notice from the later change does not depend on
    // real time.
    window.setNotifier(TrayStatus::Notifier([&now] { return now; }));
    // Builds the first state; as the Notifier test shows, the first look sends no message.
    window.refreshStatus();
    // No server links in this test: the servers are the configured URLs, none linked.
    const QString servers = QStringLiteral("0 of %1 servers").arg(m_client->serverUrlList().size());
    QCOMPARE(window.trayIcon()->toolTip(),
        QStringLiteral("Tarn Client\n") + servers
            + QString::fromUtf8(" \u00b7 2 of 2 walls online"));

    // Only the store changes here; the window updates after the deviceFetched signal below is
    // emitted for W-2's address.
    DeviceDataStore::instance().setValue("W-2", "offline", 1700000000);
    emit m_client->deviceFetched("127.0.0.42", -1);
    QCOMPARE(window.trayIcon()->toolTip(),
        QStringLiteral("Tarn Client\n") + servers
            + QString::fromUtf8(" \u00b7 1 of 2 walls online"));
    // The new notice for Hall is recorded in shownMessages after the refresh triggered by the
    // signal.
    QCOMPARE(window.shownMessages(), QStringList { "Wall offline: Hall is offline." });
}

// The devices dialog is created only when needed: a Context activation does not create it, while a
// Trigger activation creates it and shows it.
void tst_MainWindow::leftClickOpensTheDevices()
{
    MainWindow window(m_client.get(), [](const QString&) { return false; });
    QVERIFY(!window.devicesDialog());
    emit window.trayIcon()->activated(QSystemTrayIcon::Context);
    QVERIFY(!window.devicesDialog());
    emit window.trayIcon()->activated(QSystemTrayIcon::Trigger);
    QVERIFY(window.devicesDialog());
    QVERIFY(window.devicesDialog()->isVisible());
}

void tst_MainWindow::checkMarksFollowRunningState()
{
    // The predicate reports every program as installed, so all three service entries exist.
    MainWindow window(m_client.get(), [](const QString&) { return true; });
    QAction* vmp = entry(window.trayMenu(), QStringLiteral("VMP Services"));
    QAction* unico = entry(window.trayMenu(), QStringLiteral("Unico Services"));
    QAction* nova = entry(window.trayMenu(), QStringLiteral("NovaLCT Services"));
    QVERIFY(vmp && unico && nova);
    QVERIFY(!vmp->isChecked() && !unico->isChecked() && !nova->isChecked());

    // Each running signal sets the check mark of one entry and leaves the others as they were.
    emit m_client->xCenterRunning(true);
    emit m_client->novaLCTRunning(true);
    QVERIFY(vmp->isChecked());
    QVERIFY(nova->isChecked());
    QVERIFY(!unico->isChecked());

    emit m_client->uCenterRunning(true);
    emit m_client->novaLCTRunning(false);
    QVERIFY(unico->isChecked());
    QVERIFY(!nova->isChecked());

    // On this system the status checks find none of the vendor's programs running.
    emit m_client->xCenterRunning(true);
    // After the mark is forced on by the signal, a real status check must clear it; QTRY_VERIFY
    // runs the event loop for up to 20 s while the check completes.
    m_client->checkXCenterStatus();
    QTRY_VERIFY_WITH_TIMEOUT(!vmp->isChecked(), 20000);
}

void tst_MainWindow::aboutBox()
{
    MainWindow window(m_client.get(), [](const QString&) { return false; });
    // The about text is HTML with <br> separators: the program name and version, the build date in
    // parentheses, the client name and an IP line, ending with <br>.
    const QString text = window.aboutText();
    QVERIFY(text.startsWith(QStringLiteral("<b>Varnask</b><br>V1.0.0 (")));
    QVERIFY(text.contains(QStringLiteral("(%1)<br>").arg(m_client->buildDate())));
    QVERIFY(!m_client->buildDate().isEmpty());
    QVERIFY(text.contains(QStringLiteral("<br>Name: %1<br>").arg(m_client->clientName())));
    QVERIFY(text.contains(QStringLiteral("<br>IP: ")));
    QVERIFY(text.endsWith(QStringLiteral("<br>")));

    QString title;
    QString shown;
    // Registered before showAboutDialog because the box is modal and blocks the call. Accepting
    // inside the callback lets the call return, and *ran confirms the callback ran.
    auto ran = whenModal<QMessageBox>([&](QMessageBox* box) {
        title = box->windowTitle();
        shown = box->text();
        box->accept();
    });
    window.showAboutDialog();
    QVERIFY(*ran);
    QCOMPARE(title, QStringLiteral("About Varnask"));
    QCOMPARE(shown, text);
}

void tst_MainWindow::editIpReplacesTheListAndAlignsWorkers()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    // Seeds one known address with a serial before the window is built, so the dialog opens
    // pre-filled with it.
    registry.setSerial(QStringLiteral("127.0.0.5"), QStringLiteral("AAAA-BBBB-CCCC-0005"));
    MainWindow window(m_client.get(), [](const QString&) { return false; });

    QString initial;
    QString title;
    QString label;
    auto ran = whenModal<QInputDialog>([&](QInputDialog* dialog) {
        initial = dialog->textValue();
        title = dialog->windowTitle();
        label = dialog->labelText();
        // The blank line and the trailing newline produce no entries: the result holds exactly
        // three addresses.
        dialog->setTextValue(QStringLiteral("127.0.0.5\n\n127.0.0.6\n127.0.0.7\n"));
        dialog->accept();
    });
    window.editIP();
    QVERIFY(*ran);
    QCOMPARE(initial, QStringLiteral("127.0.0.5"));
    QCOMPARE(title, QStringLiteral("Edit IPs"));
    QCOMPARE(label, QStringLiteral("Enter Device IPs (one per line):"));

    QStringList addresses = registry.addresses();
    addresses.sort();
    QCOMPARE(addresses, (QStringList { "127.0.0.5", "127.0.0.6", "127.0.0.7" }));
    // The kept address keeps its serial; the new ones wait to be identified.
    QCOMPARE(
        registry.serialForIp(QStringLiteral("127.0.0.5")), QStringLiteral("AAAA-BBBB-CCCC-0005"));
    // A new address gets the placeholder serial "ip@clientUuid" until the device is identified.
    QCOMPARE(registry.serialForIp(QStringLiteral("127.0.0.6")),
        QStringLiteral("127.0.0.6@%1").arg(m_client->getClientUuid()));
    // The fetch controller's workers must match the registry's addresses after each edit.
    QStringList workers = FetchController::instance()->addresses();
    workers.sort();
    QCOMPARE(workers, addresses);

    // Dropping an address stops its worker.
    ran = whenModal<QInputDialog>([](QInputDialog* dialog) {
        dialog->setTextValue(QStringLiteral("127.0.0.7"));
        dialog->accept();
    });
    window.editIP();
    QVERIFY(*ran);
    // With a single address left, no sorting is needed for the comparison.
    QCOMPARE(registry.addresses(), QStringList { "127.0.0.7" });
    QCOMPARE(FetchController::instance()->addresses(), QStringList { "127.0.0.7" });
}

void tst_MainWindow::editIpCancelledChangesNothing()
{
    DeviceRegistry& registry = DeviceRegistry::instance();
    registry.setSerial(QStringLiteral("127.0.0.5"), QStringLiteral("AAAA-BBBB-CCCC-0005"));
    MainWindow window(m_client.get(), [](const QString&) { return false; });
    auto ran = whenModal<QInputDialog>([](QInputDialog* dialog) {
        // The text is emptied before the reject, so the unchanged registry shows that cancel
        // discards the text rather than applying an empty list.
        dialog->setTextValue(QString());
        dialog->reject();
    });
    window.editIP();
    QVERIFY(*ran);
    QCOMPARE(registry.addresses(), QStringList { "127.0.0.5" });
}

void tst_MainWindow::editServerStoresNormalisedUrls()
{
    MainWindow window(m_client.get(), [](const QString&) { return false; });
    const QStringList before = m_client->serverUrlList();
    QString initial;
    QString title;
    auto ran = whenModal<QInputDialog>([&](QInputDialog* dialog) {
        // The dialog is expected to open with the current URLs, one per line.
        initial = dialog->textValue();
        title = dialog->windowTitle();
        dialog->setTextValue(QStringLiteral(
            "  site-a.example:8443/ \n\nwss://site-b.example/\nsite-a.example:8443/"));
        dialog->accept();
    });
    window.editServer();
    QVERIFY(*ran);
    QCOMPARE(initial, before.join(QLatin1Char('\n')));
    QCOMPARE(title, QStringLiteral("Edit Servers"));
    QCOMPARE(m_client->serverUrlList(),
        (QStringList { "wss://site-a.example:8443/", "wss://site-b.example/" }));
}

void tst_MainWindow::devicesChosenTwiceShowsOneDialog()
{
    MainWindow window(m_client.get(), [](const QString&) { return false; });
    QVERIFY(!window.devicesDialog());
    // The entry must create the dialog, show it, and leave out the context-help button.
    entry(window.trayMenu(), QStringLiteral("Devices"))->trigger();
    DevicesDlg* first = window.devicesDialog();
    QVERIFY(first);
    QVERIFY(first->isVisible());
    QVERIFY(!first->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));

    // Hidden, not closed: calling on_showDevices again must reuse the same instance and show it
    // again.
    first->hide();
    window.on_showDevices();
    QCOMPARE(window.devicesDialog(), first);
    QVERIFY(first->isVisible());
}

void tst_MainWindow::quitClosesTheDevicesDialog()
{
    MainWindow window(m_client.get(), [](const QString&) { return false; });
    window.on_showDevices();
    // QPointer becomes null when the dialog is deleted, which lets the test observe a deletion
    // that happens later.
    QPointer<DevicesDlg> dialog = window.devicesDialog();
    QVERIFY(dialog && dialog->isVisible());

    // Started only after the dialog is open, so it records the messages logged while quitting.
    LogCapture log;
    entry(window.trayMenu(), QStringLiteral("Quit"))->trigger();
    QVERIFY(!window.devicesDialog());
    // Right after Quit the dialog is already gone or hidden; QTRY_VERIFY then runs the event loop
    // until it is deleted.
    QVERIFY(!dialog || !dialog->isVisible());
    QTRY_VERIFY(dialog.isNull());
    QVERIFY(log.contains(QStringLiteral("Quit action triggered. Closing application...")));
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_MainWindow)
#include "tst_mainwindow.moc"
