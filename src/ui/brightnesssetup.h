#pragma once

#include "ui/brightnesssetupdata.h"

#include <QDialog>
#include <QJsonObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class QChart;
class QLabel;
class QDateTimeAxis;
class QLineSeries;
class QTableWidget;
class QTableWidgetItem;
class QValueAxis;

namespace Ui {
class BrightnessSetup;
}

// What the brightness editor needs from the rest of the program. The devices dialog fills these
// with the worker and FetchController operations; every member may be left empty.
struct BrightnessScheduleOperations
{
    // The stored schedule of the device at the address (empty object when it has none).
    std::function<QJsonObject(const QString& ip)> deviceSchedule;
    // Stores and activates a device schedule.
    std::function<void(const QString& ip, const QJsonObject& setup)> applyDeviceSchedule;
    std::function<QJsonObject()> globalSchedule;
    std::function<void(const QJsonObject& setup)> applyGlobalSchedule;
    // Asks for one light-sensor reading: from the device at `ip` when it is not empty (a device
    // schedule), otherwise from the device whose serial is `sensorSerial` (the global schedule).
    // The answer comes back through BrightnessSetup::setSensorReading.
    std::function<void(const QString& ip, const QString& sensorSerial, int port, int card)>
        querySensor;
};

// The editor of one brightness set-up (a device's or the global one): a time-of-day table with
// its chart, or a light-sensor table. It never stores anything itself: it asks for the current
// set-up and hands the edited one back through dataRequest.
class BrightnessSetup : public QDialog
{
    Q_OBJECT

public:
    static const QString DeviceScheduleType; // "deviceBrightnessSchedule"
    static const QString GlobalScheduleType; // "globalBrightnessSchedule"

    explicit BrightnessSetup(QWidget* parent = nullptr);
    ~BrightnessSetup() override;

    // Also titles the window: "Site brightness schedule" or "Brightness schedule".
    void setMsgType(const QString& msgType);
    QString msgType() const { return m_msgType; }
    QString ip() const { return m_ip; }
    // Adds a device to the sensor device list (the site schedule's choice of sensor device).
    void addDevice(const QString& serial, const QString& label);
    // A device's own schedule: the window title and the device box name the device edited (its
    // schedule reads that device's own sensor, so the box offers no other).
    void setEditedDevice(const QString& serial, const QString& description);
    // Stores the address being edited (empty for the global set-up) and asks for its set-up.
    void start(const QString& ip);
    // Answers this dialog's own requests with the operations (the devices dialog's routing).
    void setOperations(const BrightnessScheduleOperations& operations);

    // The set-up as the dialog holds it.
    QJsonObject toJson() const;
    QList<BrightnessSetupData::Point> schedulePoints() const { return m_schedule; }
    QList<BrightnessSetupData::Point> sensorPoints() const { return m_sensor; }
    QLineSeries* series() const { return m_series; }
    // The level held from the last point to midnight.
    QLineSeries* holdSeries() const { return m_holdSeries; }
    QChart* chart() const { return m_chart; }
    QDateTimeAxis* timeAxis() const { return m_timeAxis; }

    // The bodies of Save and Load once a file is chosen. Failures show the critical message box
    // and leave the dialog's data unchanged; the result tells whether it worked.
    bool saveToFile(const QString& path);
    bool loadFromFile(const QString& path);

    // Routes a request of a BrightnessSetup to the operations (what the devices dialog does with
    // dataRequest).
    static void route(const BrightnessScheduleOperations& operations, BrightnessSetup* dialog,
        const QString& msgType, const QString& sub, const QString& ip, const QJsonObject& data);

signals:
    void dataRequest(QString msgType, QString strSub, QString strIp, QJsonObject data);

public slots:
    void setData(QJsonObject data);
    // A light-sensor reading, shown as the current light level.
    void setSensorReading(bool valid, int lux);

private slots:
    void on_btnClose_clicked();
    void on_btnSave_clicked();
    void on_btnLoad_clicked();
    void on_btnAdd_clicked();
    void on_btnRemove_clicked();
    void on_tblSched_currentCellChanged(
        int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_tblSched_itemChanged(QTableWidgetItem* item);
    void on_tabType_currentChanged(int index);
    void on_btnInsertLux_clicked();
    void on_btnRemoveLux_clicked();
    void on_tblLux_itemChanged(QTableWidgetItem* item);
    void on_tblLux_currentCellChanged(
        int currentRow, int currentColumn, int previousRow, int previousColumn);
    void on_spnSensorPoll_valueChanged(int arg1);
    void on_cmbDevices_currentIndexChanged(int index);
    void on_btnReadSensor_clicked();

private:
    void drawChart();
    void readScheduleTable();
    void readSensorTable();
    static QList<BrightnessSetupData::Row> tableRows(const QTableWidget* table);
    static void fillTable(QTableWidget* table, const QList<BrightnessSetupData::Row>& rows);
    static void insertRow(QTableWidget* table, int row, const BrightnessSetupData::Row& texts);
    void selectSensorDevice();
    void updateDeviceListEnabled();
    void showError(const QString& title, const QString& text);
    // Marks the dialog modified exactly when what it would apply differs from what it was given.
    void noteEdit();
    static QJsonObject comparable(QJsonObject setup);

    std::unique_ptr<Ui::BrightnessSetup> ui;
    QChart* m_chart = nullptr;
    QValueAxis* m_valueAxis = nullptr;
    QDateTimeAxis* m_timeAxis = nullptr;
    QLineSeries* m_series = nullptr;
    QLineSeries* m_holdSeries = nullptr;
    QString m_editedSerial; // empty for the site schedule
    QLabel* m_status = nullptr; // what Save did
    QJsonObject m_stored; // the set-up as last received, in the dialog's own form
    std::optional<int> m_unshownPollMs; // a received poll interval the spin box cannot show
    QList<BrightnessSetupData::Point> m_schedule;
    QList<BrightnessSetupData::Point> m_sensor;
    QString m_sensorSerial;
    QString m_ip;
    QString m_msgType;
    BrightnessScheduleOperations m_operations;
};
