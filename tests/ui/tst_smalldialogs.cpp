/*
 * Exercises three small widgets: the test-pattern dialog, the serial-number dialog and the switch
 * button. The test-pattern cases run against a worker pool whose only driver is the recording
 * TestDriverControl, attached to deviceIp once in initTestCase(). Each command the dialog sends
 * shows up there as a string 'testmode <ip> <port> <card> <mode>' that the tests compare, and
 * init() clears that record before every case. Message boxes the dialogs raise modally are
 * answered through whenModal() watches, which cleanup() cancels so none outlives its case. The
 * serial and switch cases need no devices and check masks, labels, geometry, signals and animation
 * end states.
 */
#include "devices/deviceinfofetcher.h"
#include "devices/fetchcontroller.h"
#include "ui/deviceserialdialog.h"
#include "ui/switchbutton.h"
#include "ui/testmodedlg.h"
#include "ui_deviceserialdialog.h"
#include "ui_testmodedlg.h"

#include "testdevicedriver.h"
#include "widgettest.h"
#include "workerpoolfixture.h"

#include <QJsonObject>
#include <QMessageBox>
#include <QSignalSpy>
#include <QToolButton>

namespace {

// The only address the test driver serves; the error case uses another address so that it reaches
// no worker.
const QString deviceIp = QStringLiteral("127.0.0.31");

QJsonObject vxDocument()
{
    // 0x6108 is listed in the model tables; its port count fills the port box.
    return QJsonObject { { "ip", deviceIp }, { "serial", "AAAA-0000-0000-0031" },
        { "name", "VX1000" }, { "devtype", 0x6108 } };
}

} // namespace

class tst_SmallDialogs : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup() { cancelModalWatches(); }

    // Test-pattern dialog
    void testModeSetDevice();
    void testModeSendsPortCardAndMode_data();
    void testModeSendsPortCardAndMode();
    void testModeCardChangesSendOnceAfterTheLast();
    void testModeCloseWithoutSendingAsksNothing();
    void testModeCloseAnswers_data();
    void testModeCloseAnswers();
    void testModeWithoutWorkerShowsError();

    // Serial dialog
    void serialMask_data();
    void serialMask();
    void serialUpperCase();

    // Switch button
    void switchStyles_data();
    void switchStyles();
    void switchClickTogglesAndEmits();
    void switchDisabledIgnoresClicks();
    void switchSetValueAlwaysEmits();
    void switchSecondClickRestartsAnimation();
    void switchLabelRule();

private:
    // Driver factory for the pool plus the record of commands it received; events(name) lists the
    // strings for one command and count(name) gives their number.
    TestDriverControl m_drivers;
};

void tst_SmallDialogs::initTestCase()
{
    // Both timings are a day long, far beyond the whole run, and the driver for deviceIp must be
    // attached before any case sends to it.
    WorkerPoolFixture::setUp({ m_drivers.factory() }, { 24 * 3600 * 1000, 24 * 3600 * 1000 });
    FetchController::instance()->setDevices({ deviceIp });
    QVERIFY(WorkerPoolFixture::waitForDrivers({ deviceIp }));
}

void tst_SmallDialogs::cleanupTestCase()
{
    QVERIFY(WorkerPoolFixture::tearDown());
}

void tst_SmallDialogs::init()
{
    m_drivers.clearEvents();
}

void tst_SmallDialogs::testModeSetDevice()
{
    TestModeDlg dialog;
    QCOMPARE(dialog.form()->lblDevice->text(), QStringLiteral("Client:"));
    dialog.setDevice(vxDocument());
    QCOMPARE(dialog.form()->lblDevice->text(),
        QStringLiteral("VX1000/127.0.0.31 (AAAA-0000-0000-0031)"));
    QComboBox* ports = dialog.form()->cmbPort;
    // Port box: item 0 is 'ALL' and numbered ports follow. The card box shows 'ALL' at its
    // starting value, and Off is the checked mode.
    QVERIFY(ports->count() >= 2);
    QCOMPARE(ports->itemText(0), QStringLiteral("ALL"));
    QCOMPARE(ports->itemText(1), QStringLiteral("1"));
    QCOMPARE(dialog.form()->spnCard->text(), QStringLiteral("ALL"));
    QVERIFY(dialog.form()->btnOff->isChecked());

    // An unknown model still offers one port.
    TestModeDlg unknown;
    unknown.setDevice(QJsonObject { { "ip", deviceIp } }); // no model code: not listed
    // 'ALL' plus a single port gives the count of 2.
    QCOMPARE(unknown.form()->cmbPort->count(), 2);
    QVERIFY(m_drivers.events(QStringLiteral("testmode")).isEmpty()); // nothing sent yet
}

void tst_SmallDialogs::testModeSendsPortCardAndMode_data()
{
    QTest::addColumn<int>("portIndex");
    QTest::addColumn<int>("card");
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("sent");

    // Worked mapping the rows expect: port index 2 is sent as 1 and index 0 ('ALL') as 255. Card 3
    // is sent as 2, card 1 as 0 and card 0 ('ALL') as 65535. Card 65536 lands at the box's maximum
    // and also goes out as 65535. The last field is the mode of the button clicked.
    QTest::newRow("port 2, card 3, red") << 2 << 3 << "btnRed"
                                         << "testmode 127.0.0.31 1 2 2";
    QTest::newRow("all, all, mixed") << 0 << 0 << "btnMixed"
                                     << "testmode 127.0.0.31 255 65535 10";
    QTest::newRow("card at the box's maximum") << 1 << 65536 << "btnGrey"
                                               << "testmode 127.0.0.31 0 65535 9";
    QTest::newRow("slashes") << 0 << 1 << "btnSlash"
                             << "testmode 127.0.0.31 255 0 8";
}

void tst_SmallDialogs::testModeSendsPortCardAndMode()
{
    QFETCH(int, portIndex);
    QFETCH(int, card);
    QFETCH(QString, button);
    QFETCH(QString, sent);
    TestModeDlg dialog;
    dialog.setDevice(QJsonObject { { "ip", deviceIp }, { "devtype", 0x6108 } });
    // Enough ports for the rows above, whatever the model tables say.
    while (dialog.form()->cmbPort->count() < 3)
        dialog.form()->cmbPort->addItem(QString::number(dialog.form()->cmbPort->count()));
    {
        // Signals are blocked while port and card are set, since a port change sends at once and a
        // card change sends after a delay; the click alone must yield exactly one command.
        const QSignalBlocker portBlocker(dialog.form()->cmbPort);
        const QSignalBlocker cardBlocker(dialog.form()->spnCard);
        dialog.form()->cmbPort->setCurrentIndex(portIndex);
        dialog.form()->spnCard->setValue(card);
    }
    dialog.findChild<QToolButton*>(button)->click();
    // A successful send marks the window modified; in the failing case below it stays unmodified.
    QVERIFY(dialog.isWindowModified());
    QTRY_COMPARE_WITH_TIMEOUT(
        m_drivers.events(QStringLiteral("testmode")), QStringList { sent }, 20000);
}

void tst_SmallDialogs::testModeCardChangesSendOnceAfterTheLast()
{
    TestModeDlg dialog;
    dialog.setDevice(vxDocument());
    dialog.form()->btnBlue->click();
    // The first click sends at once; its event is cleared so only the card changes are counted.
    QTRY_COMPARE_WITH_TIMEOUT(m_drivers.count(QStringLiteral("testmode")), 1, 20000);
    m_drivers.clearEvents();

    // Five changes in quick succession: only the last goes out, card 5 sent as 4, with port 'ALL'
    // as 255 and the blue mode of the earlier click.
    for (int card = 1; card <= 5; ++card)
        dialog.form()->spnCard->setValue(card);
    QTRY_COMPARE_WITH_TIMEOUT(m_drivers.events(QStringLiteral("testmode")),
        QStringList { "testmode 127.0.0.31 255 4 4" }, 20000);
    // Waiting one full delay plus 200 ms more proves that no belated send for an earlier card
    // follows.
    QTest::qWait(TestModeDlg::cardChangeDelayMs + 200);
    QCOMPARE(m_drivers.count(QStringLiteral("testmode")), 1);
}

void tst_SmallDialogs::testModeCloseWithoutSendingAsksNothing()
{
    TestModeDlg dialog;
    dialog.setDevice(vxDocument());
    dialog.show();
    // A question would block the click; this closes it and tells.
    bool asked = false;
    // Polled every 10 ms; the timer lives on the stack, so it stops when the case returns.
    QTimer closer;
    closer.setInterval(10);
    connect(&closer, &QTimer::timeout, [&asked]() {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            asked = true;
            box->reject();
        }
    });
    closer.start();
    dialog.form()->btnClose->click();
    // Gives the timer several ticks to catch a box that appeared after the click.
    QTest::qWait(100);
    QVERIFY(!asked);
    QCOMPARE(dialog.result(), int(QDialog::Rejected));
    QVERIFY(!dialog.isVisible());
}

void tst_SmallDialogs::testModeCloseAnswers_data()
{
    QTest::addColumn<bool>("yes");
    QTest::addColumn<QStringList>("sentOnClose");
    QTest::newRow("Yes returns to normal")
        << true << QStringList { "testmode 127.0.0.31 255 65535 1" };
    QTest::newRow("No keeps the pattern") << false << QStringList {};
}

void tst_SmallDialogs::testModeCloseAnswers()
{
    QFETCH(bool, yes);
    QFETCH(QStringList, sentOnClose);
    TestModeDlg dialog;
    dialog.setDevice(vxDocument());
    dialog.show();
    dialog.form()->cmbPort->setCurrentIndex(1); // sends at once
    dialog.form()->btnWhite->click();
    // Two commands: the port change and the White click.
    QTRY_COMPARE_WITH_TIMEOUT(m_drivers.count(QStringLiteral("testmode")), 2, 20000);
    m_drivers.clearEvents();

    QString question;
    auto answered = whenModal<QMessageBox>([&](QMessageBox* box) {
        question = box->windowTitle() + ": " + box->text();
        box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
    });
    dialog.form()->btnClose->click();
    QVERIFY(*answered);
    QCOMPARE(question, QStringLiteral("Test Mode: Return screen to NORMAL ?"));
    QVERIFY(!dialog.isVisible());
    // After 200 ms a 'No' answer must still have sent nothing. A 'Yes' sends 255, 65535 and 1, and
    // leaves Off checked with port index 0 selected.
    QTest::qWait(200);
    QTRY_COMPARE_WITH_TIMEOUT(m_drivers.events(QStringLiteral("testmode")), sentOnClose, 20000);
    if (yes) {
        QVERIFY(dialog.form()->btnOff->isChecked());
        QCOMPARE(dialog.form()->cmbPort->currentIndex(), 0);
    }
}

void tst_SmallDialogs::testModeWithoutWorkerShowsError()
{
    TestModeDlg dialog;
    dialog.setDevice(QJsonObject { { "ip", "127.0.0.99" }, { "devtype", 0x6108 } });
    QString message;
    auto shown = whenModal<QMessageBox>([&](QMessageBox* box) {
        message = box->windowTitle() + ": " + box->text();
        box->accept();
    });
    dialog.form()->btnRed->click();
    QVERIFY(*shown);
    QCOMPARE(message, QStringLiteral("Test Mode: Device is no longer available"));
    QVERIFY(!dialog.isWindowModified());
}

void tst_SmallDialogs::serialMask_data()
{
    QTest::addColumn<QString>("typed");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("complete") << "1234-ABCD-5678-EF01" << true;
    QTest::newRow("one group three digits") << "1234-ABC-5678-EF01" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("non-hex letters refused by the mask") << "1234-GHIJ-5678-EF01" << false;
}

void tst_SmallDialogs::serialMask()
{
    QFETCH(QString, typed);
    QFETCH(bool, accepted);
    DeviceSerialDialog dialog;
    dialog.show();
    dialog.form()->edtSerial->clear();
    dialog.form()->edtSerial->setFocus();
    dialog.form()->edtSerial->setCursorPosition(0);
    // The mask supplies the dashes, so only the digits are typed; characters the mask refuses are
    // not entered.
    QTest::keyClicks(dialog.form()->edtSerial, QString(typed).remove(QLatin1Char('-')));
    // The text as the mask left it, compared again after a refusal.
    const QString shown = dialog.form()->edtSerial->text();

    QString refusal;
    // Only refused input raises a box; the 2 s limit ends the watch when an accepted serial shows
    // none.
    auto refused = whenModal<QMessageBox>(
        [&](QMessageBox* box) {
            refusal = box->windowTitle() + ": " + box->text();
            box->accept();
        },
        2000);
    dialog.form()->btnOk->click();
    QCOMPARE(dialog.result(), accepted ? int(QDialog::Accepted) : int(QDialog::Rejected));
    QCOMPARE(dialog.isVisible(), !accepted);
    if (accepted) {
        QCOMPARE(dialog.serial(), typed);
    } else {
        QCOMPARE(refusal, QStringLiteral("Device Serial: The new serial number is not valid."));
        QCOMPARE(dialog.form()->edtSerial->text(), shown); // left as typed
    }
}

void tst_SmallDialogs::serialUpperCase()
{
    DeviceSerialDialog dialog;
    dialog.show();
    // A complete serial is set first. The typed lower-case hex replaces it and comes out
    // upper-case, with a dash after every four digits.
    dialog.setSerial(QStringLiteral("AAAA-0000-0000-0031")); // unchanged, complete
    dialog.form()->edtSerial->clear();
    dialog.form()->edtSerial->setCursorPosition(0);
    QTest::keyClicks(dialog.form()->edtSerial, QStringLiteral("abcd0000ef120031"));
    QCOMPARE(dialog.form()->edtSerial->text(), QStringLiteral("ABCD-0000-EF12-0031"));
    QCOMPARE(dialog.serial(), QStringLiteral("ABCD-0000-EF12-0031"));
    dialog.form()->btnOk->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));

    DeviceSerialDialog cancelled;
    cancelled.show();
    cancelled.form()->btnCancel->click();
    QCOMPARE(cancelled.result(), int(QDialog::Rejected));
}

void tst_SmallDialogs::switchStyles_data()
{
    QTest::addColumn<int>("style");
    QTest::addColumn<QString>("off");
    QTest::addColumn<QString>("on");
    QTest::addColumn<QSize>("size");
    // Style picks the label pair and width: 0 Yes/No, 1 On/Off, 2 true/false, 3 no labels and 45
    // pixels wide; any other style, such as 7, behaves as 1.
    QTest::newRow("0") << 0 << "No"
                       << "Yes" << QSize(60, 24);
    QTest::newRow("1") << 1 << "Off"
                       << "On" << QSize(60, 24);
    QTest::newRow("2") << 2 << "false"
                       << "true" << QSize(60, 24);
    QTest::newRow("3") << 3 << ""
                       << "" << QSize(45, 24);
    QTest::newRow("other") << 7 << "Off"
                           << "On" << QSize(60, 24);
}

void tst_SmallDialogs::switchStyles()
{
    QFETCH(int, style);
    QFETCH(QString, off);
    QFETCH(QString, on);
    QFETCH(QSize, size);
    SwitchButton button(nullptr, style);
    QCOMPARE(button.offLabel()->text(), off);
    QCOMPARE(button.onLabel()->text(), on);
    QCOMPARE(button.size(), size);
    QVERIFY(!button.value());
    // The off layout is the same for every style, including the narrow one.
    QCOMPARE(button.knob()->pos(), QPoint(2, 2));
    QCOMPARE(button.track()->size(), QSize(20, 20));
    // Drawing order: off label, track, on label, knob on top.
    const QObjectList children = button.children();
    // Sibling widgets are stacked in the order they are created, so child order is paint order.
    QVERIFY(children.indexOf(button.offLabel()) < children.indexOf(button.track()));
    QVERIFY(children.indexOf(button.track()) < children.indexOf(button.onLabel()));
    QVERIFY(children.indexOf(button.onLabel()) < children.indexOf(button.knob()));
}

void tst_SmallDialogs::switchClickTogglesAndEmits()
{
    SwitchButton button(nullptr, 1);
    button.show();
    QSignalSpy switched(&button, &SwitchButton::Switched);
    QSignalSpy changed(&button, &SwitchButton::Changed);

    QTest::mouseClick(&button, Qt::LeftButton);
    // Value and both signals change on the click itself; knob and track then reach their end
    // positions over the animation.
    QVERIFY(button.value()); // changes as the animation starts
    QCOMPARE(switched.size(), 1);
    QCOMPARE(switched.first().first().toBool(), true);
    QCOMPARE(changed.size(), 1);
    // On layout for a 60-wide switch: the knob sits 22 pixels from the right edge, at x 38, and
    // the track widens to 56.
    QTRY_COMPARE(button.knob()->pos(), QPoint(60 - 22, 2));
    QTRY_COMPARE(button.track()->size(), QSize(56, 20));

    QTest::mouseClick(&button, Qt::LeftButton);
    QVERIFY(!button.value());
    QCOMPARE(switched.last().first().toBool(), false);
    QTRY_COMPARE(button.knob()->pos(), QPoint(2, 2));
}

void tst_SmallDialogs::switchDisabledIgnoresClicks()
{
    SwitchButton button(nullptr, 1);
    button.show();
    button.setEnabled(false);
    QSignalSpy switched(&button, &SwitchButton::Switched);
    QSignalSpy changed(&button, &SwitchButton::Changed);
    QTest::mouseClick(&button, Qt::LeftButton);
    // Disabled widgets get no mouse events; a press delivered anyway changes nothing either.
    QMouseEvent press(QEvent::MouseButtonPress, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
        Qt::LeftButton, Qt::NoModifier);
    // Sent straight to the widget, bypassing the check that keeps input from disabled widgets, to
    // prove the handler itself also refuses it.
    QCoreApplication::sendEvent(&button, &press);
    QVERIFY(!button.value());
    QVERIFY(switched.isEmpty());
    QVERIFY(changed.isEmpty());
}

void tst_SmallDialogs::switchSetValueAlwaysEmits()
{
    SwitchButton button(nullptr, 0);
    QSignalSpy switched(&button, &SwitchButton::Switched);
    QSignalSpy changed(&button, &SwitchButton::Changed);
    // setValue() moves knob and track without animation, so the positions hold right after the
    // call.
    button.setValue(true);
    QCOMPARE(button.knob()->pos(), QPoint(60 - 22, 2)); // placed at once
    QCOMPARE(button.track()->size(), QSize(56, 20));
    // Setting the same value again still emits both signals, making two of each.
    button.setValue(true);
    QCOMPARE(switched.size(), 2);
    QCOMPARE(switched.at(1).first().toBool(), true);
    QCOMPARE(changed.size(), 2);
}

void tst_SmallDialogs::switchSecondClickRestartsAnimation()
{
    SwitchButton button(nullptr, 1);
    button.show();
    QTest::mouseClick(&button, Qt::LeftButton);
    // The second click lands while the first animation still runs; the switch must end fully off,
    // not stuck midway.
    QTest::mouseClick(&button, Qt::LeftButton); // within the 100 ms
    QVERIFY(!button.value());
    QTRY_COMPARE(button.knob()->pos(), QPoint(2, 2));
    QTRY_COMPARE(button.track()->size(), QSize(20, 20));
}

void tst_SmallDialogs::switchLabelRule()
{
    SwitchButton button(nullptr, 1);
    button.show();
    button.setEnabled(false);
    // The on label is hidden only while the switch is both disabled and off; the other two cases
    // shown keep it visible.
    QVERIFY(!button.onLabel()->isVisible()); // disabled and off
    button.setValue(true);
    QVERIFY(button.onLabel()->isVisible()); // disabled and on
    button.setEnabled(true);
    button.setValue(false);
    QVERIFY(button.onLabel()->isVisible());
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_SmallDialogs)
#include "tst_smalldialogs.moc"
