#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QTimer>

#include <memory>

class QToolButton;

namespace Ui {
class TestModeDlg;
}

// Puts a display (all of it, one output port, or one receiving card behind a port) into a test
// pattern and back to the normal picture. Every choice is sent at once to the device's worker.
class TestModeDlg : public QDialog
{
    Q_OBJECT

public:
    // Port and card values meaning "all".
    static constexpr int allPorts = 255;
    static constexpr int allCards = 65535;
    // After a card change the pattern is sent once the operator has stopped for this long.
    static constexpr int cardChangeDelayMs = 500;

    explicit TestModeDlg(QWidget* parent = nullptr);
    ~TestModeDlg() override;

    // The device to test, from its document.
    void setDevice(const QJsonObject& document);
    // The port and card as sent: 0-based, or the "all" values.
    int port() const;
    int card() const;
    int mode() const { return m_mode; }
    const QList<QToolButton*>& patternButtons() const { return m_buttons; }
    Ui::TestModeDlg* form() const { return ui.get(); }

private slots:
    void on_cmbPort_currentIndexChanged(int index);
    void on_spnCard_valueChanged(int arg1);
    void on_btnClose_clicked();
    void on_btnClicked(bool checked);
    void sendSelectedTestMode();
    void turnOffSelectedTestMode();
    void onCardChangeTimer();

private:
    std::unique_ptr<Ui::TestModeDlg> ui;
    QString m_ip;
    QList<QToolButton*> m_buttons;
    int m_mode = 1;
    QTimer m_cardChangeTimer;
};
