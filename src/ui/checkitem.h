#pragma once

#include <QCheckBox>
#include <QString>
#include <QWidget>

// The "Monitor" cell of the devices table: a centred check box that reports its changes with the
// serial of the row's device.
class CheckItem : public QWidget
{
    Q_OBJECT

public:
    explicit CheckItem(QWidget* parent = nullptr);

    QCheckBox* checkBox() const { return m_checkBox; }
    QString serial() const { return m_serial; }
    void setSerial(const QString& serial) { m_serial = serial; }
    // Sets the check state without emitting changed.
    void setCheckedSilently(bool checked);

signals:
    // The second argument carries the device's serial.
    void changed(bool checked, QString ip);

public slots:
    void on_clicked(bool checked);

private:
    QCheckBox* m_checkBox = nullptr;
    QString m_serial;
};
