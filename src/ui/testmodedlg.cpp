/*
 * Drives a dialog that puts one device into a test pattern. The constructor connects the ten
 * pattern buttons to one slot and sets up a single-shot timer. setDevice records the device's IP,
 * fills the port list and resets the card box. Every change of port, card or pattern ends in
 * sendSelectedTestMode, which reads port() and card() and hands them, with m_mode, to the worker
 * found for that IP. A successful send marks the window modified. The close button uses that flag
 * to offer sending mode 1 to all ports and cards before it closes.
 */
#include "ui/testmodedlg.h"
#include "ui_testmodedlg.h"

#include "devices/deviceinfofetcher.h"
#include "devices/fetchcontroller.h"
#include "protocols/modeltables.h"

#include <QMessageBox>
#include <QSignalBlocker>

TestModeDlg::TestModeDlg(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::TestModeDlg>())
{
    ui->setupUi(this);
    // The placeholder lets the title show that a pattern was sent.
    setWindowTitle(QStringLiteral("Test Mode[*]"));
    // The order of this list sets the mode numbers, because a button's mode is its index plus one:
    // btnOff is 1, btnRed 2, and so on up to btnMixed at 10. Reordering the list changes what each
    // button sends.
    m_buttons = { ui->btnOff, ui->btnRed, ui->btnGreen, ui->btnBlue, ui->btnWhite, ui->btnHLine,
        ui->btnVLine, ui->btnSlash, ui->btnGrey, ui->btnMixed };
    for (QToolButton* button : std::as_const(m_buttons))
        connect(button, &QToolButton::clicked, this, &TestModeDlg::on_btnClicked);
    m_cardChangeTimer.setSingleShot(true);
    m_cardChangeTimer.setInterval(cardChangeDelayMs);
    connect(&m_cardChangeTimer, &QTimer::timeout, this, &TestModeDlg::onCardChangeTimer);
}

TestModeDlg::~TestModeDlg() = default;

void TestModeDlg::setDevice(const QJsonObject& document)
{
    m_ip = document.value(QStringLiteral("ip")).toString();
    ui->lblDevice->setText(QStringLiteral("%1/%2 (%3)")
                               .arg(document.value(QStringLiteral("name")).toString(), m_ip,
                                   document.value(QStringLiteral("serial")).toString()));
    {
        // m_ip is already set at this point, so without the blocker, clearing and refilling the
        // list would fire currentIndexChanged and send a pattern.
        const QSignalBlocker blocker(ui->cmbPort);
        ui->cmbPort->clear();
        // "ALL" sits at index 0, so port() maps index 0 to allPorts and index n to port n-1. For
        // example, a device with 4 ports gets the items ALL, 1, 2, 3, 4.
        ui->cmbPort->addItem(QStringLiteral("ALL"));
        const int ports = ModelTables::portCount(document.value(QStringLiteral("devtype")).toInt());
        for (int port = 1; port <= ports; ++port)
            ui->cmbPort->addItem(QString::number(port));
    }
    // The blocker stops the reset to 0 from starting the card timer and sending a pattern half a
    // second later.
    const QSignalBlocker blocker(ui->spnCard);
    ui->spnCard->setValue(0);
}

int TestModeDlg::port() const
{
    // For example, index 0 ("ALL") gives -1 and so allPorts (255), while index 3 (item "3") gives
    // port 2.
    const int port = ui->cmbPort->currentIndex() - 1;
    return port < 0 ? allPorts : port;
}

int TestModeDlg::card() const
{
    const int card = ui->spnCard->value() - 1;
    // The box reaches one past the last card number a device can address.
    return card < 0 || card > allCards ? allCards : card;
}

void TestModeDlg::on_cmbPort_currentIndexChanged(int index)
{
    Q_UNUSED(index);
    sendSelectedTestMode();
}

void TestModeDlg::on_spnCard_valueChanged(int arg1)
{
    Q_UNUSED(arg1);
    // Restarting the timer on each step means rapid spinning sends only once, cardChangeDelayMs
    // after the last change.
    m_cardChangeTimer.stop();
    m_cardChangeTimer.start();
}

void TestModeDlg::on_btnClose_clicked()
{
    // The window is marked modified only after a send reached a worker, so a dialog that never
    // sent anything closes without asking.
    if (isWindowModified()) {
        const auto answer = QMessageBox::question(this, QStringLiteral("Test Mode"),
            QStringLiteral("Return screen to NORMAL ?"), QMessageBox::Yes | QMessageBox::No);
        if (answer == QMessageBox::Yes)
            turnOffSelectedTestMode();
    }
    reject();
}

void TestModeDlg::on_btnClicked(bool checked)
{
    if (!checked)
        return; // released by the exclusive group
    // A sender that is not in m_buttons gives -1 and falls back to mode 1.
    const int index = m_buttons.indexOf(qobject_cast<QToolButton*>(sender()));
    m_mode = index < 0 ? 1 : index + 1;
    sendSelectedTestMode();
}

void TestModeDlg::sendSelectedTestMode()
{
    const int port = this->port();
    const int card = this->card();
    const int mode = m_mode;
    // An empty IP, meaning setDevice was never called, counts as not found without asking the
    // controller. The result of withFetcher is taken as whether a worker for the IP exists.
    const bool found = !m_ip.isEmpty()
        && FetchController::instance()->withFetcher(
            m_ip, [&](DeviceInfoFetcher* worker) { worker->setTestMode(port, card, mode); });
    if (!found) {
        QMessageBox::critical(this, QStringLiteral("Test Mode"),
            QStringLiteral("Device is no longer available"), QMessageBox::Ok);
        return;
    }
    // On failure the function returns before this line, so an earlier modified mark is kept.
    setWindowModified(true);
}

void TestModeDlg::turnOffSelectedTestMode()
{
    {
        // Both blockers keep the two resets below from each triggering their own send. Index 0
        // maps to allPorts and value 0 maps to allCards.
        const QSignalBlocker portBlocker(ui->cmbPort);
        const QSignalBlocker cardBlocker(ui->spnCard);
        ui->cmbPort->setCurrentIndex(0);
        ui->spnCard->setValue(0);
    }
    // A card change still pending would otherwise fire after this and send the same "all, mode 1"
    // request a second time.
    m_cardChangeTimer.stop();
    // setChecked does not emit clicked, so on_btnClicked is not run here and m_mode has to be set
    // by hand.
    ui->btnOff->setChecked(true);
    m_mode = 1;
    sendSelectedTestMode();
}

void TestModeDlg::onCardChangeTimer()
{
    sendSelectedTestMode();
}
