#pragma once

#include <QDialog>
#include <QString>

#include <memory>

namespace Ui {
class DeviceSerialDialog;
}

// Asks for a device's new serial: four groups of four hexadecimal digits, upper case. It checks
// only the form; whether another device uses the serial is the caller's question.
class DeviceSerialDialog : public QDialog
{
    Q_OBJECT

public:
    explicit DeviceSerialDialog(QWidget* parent = nullptr);
    ~DeviceSerialDialog() override;

    void setSerial(const QString& serial);
    // The serial typed, trimmed and in upper case.
    QString serial() const;
    // Whether a text reads as a complete serial.
    static bool isComplete(const QString& text);
    Ui::DeviceSerialDialog* form() const { return ui.get(); }

private slots:
    void on_btnOk_clicked();
    void on_btnCancel_clicked();

private:
    std::unique_ptr<Ui::DeviceSerialDialog> ui;
};
