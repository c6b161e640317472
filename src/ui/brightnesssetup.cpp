/*
 * A dialog for a brightness schedule (time and brightness rows, also drawn as a chart) and for the
 * ambient-light sensor rules and settings, for one device or for the site. start() emits
 * dataRequest with the "request" sub-type. Once setOperations has connected that signal to
 * route(), the matching operation answers, and its result comes back through setData. setData
 * fills the tables, chart and boxes and records that set-up as stored. Table edits reach
 * m_schedule and m_sensor through the read methods, and noteEdit compares toJson() with the stored
 * copy to set the window-modified flag. Closing with changes can emit an "apply" request carrying
 * toJson().
 */
#include "ui/brightnesssetup.h"

#include "ui_brightnesssetup.h"

#include "common/logging.h"
#include "ui/scheduledelegates.h"

#include <QChart>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QJsonDocument>
#include <QLabel>
#include <QLegend>
#include <QLineSeries>
#include <QMessageBox>
#include <QSignalBlocker>
#include <QStandardPaths>
#include <QThread>
#include <QValueAxis>

using namespace BrightnessSetupData;

// route() dispatches on these two message types; setMsgType picks the site title only for the
// global one.
const QString BrightnessSetup::DeviceScheduleType = QStringLiteral("deviceBrightnessSchedule");
const QString BrightnessSetup::GlobalScheduleType = QStringLiteral("globalBrightnessSchedule");

namespace {
const QString RequestSub = QStringLiteral("request");
const QString ApplySub = QStringLiteral("apply");
constexpr int MsPerSecond = 1000;
// Tick count of the brightness axis, which runs from 0 to MaxPercent in ten intervals.
constexpr int BrightnessTicks = 11;

// Updates of a table's content without its signals and without repainting in between.
class TableEdit
{
public:
    // For the object's lifetime the table sends no signals and does not repaint. Repainting
    // resumes in the destructor body, just before the blocker member unblocks the signals.
    explicit TableEdit(QTableWidget* table)
        : m_table(table)
        , m_blocker(table)
    {
        m_table->setUpdatesEnabled(false);
    }
    ~TableEdit() { m_table->setUpdatesEnabled(true); }

private:
    QTableWidget* m_table;
    QSignalBlocker m_blocker;
};

// The column count follows the header count. The last column stretches to fill the width; the
// others start at sectionWidth.
void setUpTable(QTableWidget* table, const QStringList& headers, int sectionWidth)
{
    table->setColumnCount(int(headers.size()));
    table->setHorizontalHeaderLabels(headers);
    table->horizontalHeader()->setDefaultSectionSize(sectionWidth);
    table->horizontalHeader()->setStretchLastSection(true);
}
} // namespace

BrightnessSetup::BrightnessSetup(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::BrightnessSetup>())
{
    ui->setupUi(this);
    setUpTable(ui->tblSched, { QStringLiteral("Time"), QStringLiteral("Brightness") }, 125);
    setUpTable(ui->tblLux,
        { QStringLiteral("LOW Ambient Brightness(LUX)"), QStringLiteral("Device Brightness(%)") },
        200);

    m_chart = new QChart();
    m_chart->setTitle(QStringLiteral("LED Display Brightness Schedule:"));
    m_chart->setBackgroundBrush(Qt::NoBrush);
    // The chart has no background of its own: its texts take the window's text colour, so they
    // read on whatever the desktop's theme paints behind them.
    m_chart->setTitleBrush(palette().brush(QPalette::WindowText));
    m_chart->legend()->hide(); // one unnamed line
    ui->chartView->setChart(m_chart);
    ui->chartView->setRenderHint(QPainter::Antialiasing);
    ui->chartView->setBackgroundBrush(Qt::NoBrush);

    // Each table gets its own editor for column 0 and column 1, parented to the table.
    ui->tblSched->setItemDelegateForColumn(0, new TimeDelegate(ui->tblSched));
    ui->tblSched->setItemDelegateForColumn(1, new SpinDelegate(ui->tblSched));
    ui->tblLux->setItemDelegateForColumn(0, new LuxDelegate(ui->tblLux));
    ui->tblLux->setItemDelegateForColumn(1, new SpinDelegate(ui->tblLux));

    // Port and card changes mark the dialog modified through these connections; the other inputs
    // reach noteEdit through their on_ slots.
    connect(ui->spnPort, &QSpinBox::valueChanged, this, &BrightnessSetup::noteEdit);
    connect(ui->spnCard, &QSpinBox::valueChanged, this, &BrightnessSetup::noteEdit);
    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("lblStatus"));
    // Status line in the button row at position 2; saveToFile writes its message here.
    ui->horizontalLayout->insertWidget(2, m_status);
    updateDeviceListEnabled();
    drawChart();
    // The empty starting set-up counts as stored, so the dialog opens unmodified.
    m_stored = toJson();
}

QJsonObject BrightnessSetup::comparable(QJsonObject setup)
{
    // The tab shown is where the user looks, not an edit of its own: a set-up counts as changed
    // only when the schedule, the sensor rule or the sensor settings differ.
    setup.remove(QStringLiteral("type"));
    return setup;
}

void BrightnessSetup::noteEdit()
{
    // Both sides lose "type" before comparing, so switching tabs alone never sets the modified
    // flag.
    setWindowModified(comparable(toJson()) != comparable(m_stored));
}

BrightnessSetup::~BrightnessSetup() = default;

void BrightnessSetup::setMsgType(const QString& msgType)
{
    m_msgType = msgType;
    setWindowTitle(msgType == GlobalScheduleType ? QStringLiteral("Site brightness schedule")
                                                 : QStringLiteral("Brightness schedule"));
}

void BrightnessSetup::setEditedDevice(const QString& serial, const QString& description)
{
    m_editedSerial = serial;
    // This title replaces the one setMsgType set, so the later call decides the title.
    setWindowTitle(QStringLiteral("Brightness schedule \u2014 %1").arg(description));
    // Blocked so that emptying and refilling the box does not call noteEdit. The box ends with the
    // edited device only, so updateDeviceListEnabled disables it.
    const QSignalBlocker blocker(ui->cmbDevices);
    ui->cmbDevices->clear();
    ui->cmbDevices->addItem(description, serial);
    updateDeviceListEnabled();
}

void BrightnessSetup::addDevice(const QString& serial, const QString& label)
{
    ui->cmbDevices->addItem(deviceEntryText(serial, label), serial);
    updateDeviceListEnabled();
}

void BrightnessSetup::start(const QString& ip)
{
    m_ip = ip;
    // The request carries no data. Once operations are set, route() answers it by calling setData
    // on this dialog.
    emit dataRequest(m_msgType, RequestSub, m_ip, QJsonObject());
}

void BrightnessSetup::setOperations(const BrightnessScheduleOperations& operations)
{
    m_operations = operations;
    // Any earlier routing lambda is dropped first, so calling setOperations again does not route
    // each request twice.
    disconnect(this, &BrightnessSetup::dataRequest, this, nullptr);
    connect(this, &BrightnessSetup::dataRequest, this,
        [this](const QString& msgType, const QString& sub, const QString& ip,
            const QJsonObject& data) { route(m_operations, this, msgType, sub, ip, data); });
}

// The dialog may be null; then only the apply operations can run, because a request's result needs
// a dialog to go to. Unknown types, unknown sub-types and unset operations do nothing.
void BrightnessSetup::route(const BrightnessScheduleOperations& operations, BrightnessSetup* dialog,
    const QString& msgType, const QString& sub, const QString& ip, const QJsonObject& data)
{
    if (msgType == DeviceScheduleType) {
        if (sub == RequestSub && operations.deviceSchedule && dialog)
            dialog->setData(operations.deviceSchedule(ip));
        else if (sub == ApplySub && operations.applyDeviceSchedule)
            operations.applyDeviceSchedule(ip, data);
    } else if (msgType == GlobalScheduleType) {
        if (sub == RequestSub && operations.globalSchedule && dialog)
            dialog->setData(operations.globalSchedule());
        else if (sub == ApplySub && operations.applyGlobalSchedule)
            operations.applyGlobalSchedule(data);
    }
}

void BrightnessSetup::setData(QJsonObject data)
{
    // From another thread, a copy of the data goes into a queued call and is applied later on the
    // dialog's thread.
    if (QThread::currentThread() != thread()) {
        QMetaObject::invokeMethod(
            this, [this, data] { setData(data); }, Qt::QueuedConnection);
        return;
    }
    const Setup setup = Setup::fromJson(data);
    // The schedule is set before drawChart because the chart is drawn from m_schedule. fillTable
    // rebuilds each table with its signals blocked, so no itemChanged handler runs.
    m_schedule = setup.schedule;
    drawChart();
    fillTable(ui->tblSched, scheduleRows(m_schedule));
    m_sensor = setup.sensor;
    fillTable(ui->tblLux, sensorRows(m_sensor));
    {
        // Without these blockers, setting the poll box would run its slot and clear
        // m_unshownPollMs, and each box would call noteEdit against an outdated stored copy.
        const QSignalBlocker tabs(ui->tabType);
        const QSignalBlocker poll(ui->spnSensorPoll);
        const QSignalBlocker port(ui->spnPort);
        const QSignalBlocker card(ui->spnCard);
        ui->tabType->setCurrentIndex(qBound(0, setup.type, ui->tabType->count() - 1));
        ui->spnSensorPoll->setValue(setup.sensorPollMs / MsPerSecond);
        // An interval the box cannot show (a server may set 5 s) is kept as it was unless the
        // user sets another.
        const int shown = setup.sensorPollMs / MsPerSecond;
        // For example, 5000 ms shows as 5. If the box's minimum is above 5, setValue clamps the
        // shown value, but toJson still sends 5000.
        if (shown < ui->spnSensorPoll->minimum() || shown > ui->spnSensorPoll->maximum())
            m_unshownPollMs = setup.sensorPollMs;
        else
            m_unshownPollMs.reset();
        ui->spnPort->setValue(setup.sensorPort);
        ui->spnCard->setValue(setup.sensorIndex);
    }
    // The rebuilt tables may keep a current row, so the remove buttons follow each table's current
    // row.
    ui->btnRemove->setEnabled(ui->tblSched->currentRow() >= 0);
    ui->btnRemoveLux->setEnabled(ui->tblLux->currentRow() >= 0);
    // A device's schedule reads the device's own sensor: the box keeps naming that device.
    if (!setup.sensorSerial.isEmpty() && m_editedSerial.isEmpty()) {
        m_sensorSerial = setup.sensorSerial;
        selectSensorDevice();
    }
    // The stored copy is read back from the widgets, not taken from the data. Values the widgets
    // adjust, such as a bounded tab index or a clamped box, then do not count as edits.
    m_stored = toJson();
    setWindowModified(false);
}

void BrightnessSetup::selectSensorDevice()
{
    const QSignalBlocker blocker(ui->cmbDevices);
    // A serial not yet listed is added, labelled with the address, so toJson still sends it back
    // as the sensor device.
    int index = ui->cmbDevices->findData(m_sensorSerial);
    if (index < 0) {
        ui->cmbDevices->addItem(deviceEntryText(m_sensorSerial, m_ip), m_sensorSerial);
        index = ui->cmbDevices->count() - 1;
    }
    ui->cmbDevices->setCurrentIndex(index);
    updateDeviceListEnabled();
}

void BrightnessSetup::updateDeviceListEnabled()
{
    // With fewer than two entries there is nothing to choose between.
    ui->cmbDevices->setEnabled(ui->cmbDevices->count() >= 2);
}

QJsonObject BrightnessSetup::toJson() const
{
    Setup setup;
    setup.schedule = m_schedule;
    setup.type = ui->tabType->currentIndex();
    setup.sensor = m_sensor;
    // An interval the box could not show takes precedence over the box; otherwise the box's
    // seconds are multiplied by 1000.
    setup.sensorPollMs = m_unshownPollMs.value_or(ui->spnSensorPoll->value() * MsPerSecond);
    setup.sensorPort = ui->spnPort->value();
    setup.sensorIndex = ui->spnCard->value();
    // The data of the selected entry; empty when the box has no entries.
    setup.sensorSerial = ui->cmbDevices->currentData().toString();
    return setup.toJson();
}

void BrightnessSetup::drawChart()
{
    // The axes are made only on the first draw; later draws replace the series alone.
    if (!m_valueAxis) {
        m_valueAxis = new QValueAxis(m_chart);
        m_valueAxis->setLabelFormat(QStringLiteral("%.0f%"));
        m_valueAxis->setRange(0, MaxPercent);
        m_valueAxis->setTickCount(BrightnessTicks);
        m_valueAxis->setTitleText(QStringLiteral("Brightness"));
        m_timeAxis = new QDateTimeAxis(m_chart);
        m_timeAxis->setFormat(localeTimeFormat());
        m_timeAxis->setTitleText(QStringLiteral("Time of Day"));
        for (QAbstractAxis* axis :
            { static_cast<QAbstractAxis*>(m_valueAxis), static_cast<QAbstractAxis*>(m_timeAxis) }) {
            axis->setTitleBrush(palette().brush(QPalette::WindowText));
            axis->setLabelsBrush(palette().brush(QPalette::WindowText));
        }
        m_chart->addAxis(m_valueAxis, Qt::AlignLeft);
        m_chart->addAxis(m_timeAxis, Qt::AlignBottom);
    }
    m_chart->removeAllSeries();
    // Points are placed on today's date from local midnight, because the time axis takes
    // date-times.
    const qint64 dayStart = QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch();
    const ChartData data = chartData(m_schedule, dayStart);
    // The scheduled points are drawn with markers. The held level is a separate series, so it can
    // take its own pen.
    m_series = new QLineSeries();
    m_series->setPointsVisible(true);
    m_series->append(data.points);
    m_holdSeries = new QLineSeries();
    m_holdSeries->append(data.hold);
    for (QLineSeries* series : { m_series, m_holdSeries }) {
        m_chart->addSeries(series);
        series->attachAxis(m_valueAxis);
        series->attachAxis(m_timeAxis);
    }
    // The held level in the line's colour, dashed: the schedule sets no new value there.
    QPen holdPen = m_series->pen();
    holdPen.setStyle(Qt::DashLine);
    m_holdSeries->setPen(holdPen);
    m_timeAxis->setRange(QDateTime::fromMSecsSinceEpoch(data.rangeStart),
        QDateTime::fromMSecsSinceEpoch(data.rangeEnd));
    // The time range and tick count come from chartData, so they follow the schedule rather than a
    // fixed day.
    m_timeAxis->setTickCount(data.tickCount);
}

QList<Row> BrightnessSetup::tableRows(const QTableWidget* table)
{
    QList<Row> rows;
    // A missing cell gives an empty text, so every table row yields one Row.
    for (int row = 0; row < table->rowCount(); ++row) {
        const QTableWidgetItem* key = table->item(row, 0);
        const QTableWidgetItem* value = table->item(row, 1);
        rows.append({ key ? key->text() : QString(), value ? value->text() : QString() });
    }
    return rows;
}

void BrightnessSetup::insertRow(QTableWidget* table, int row, const Row& texts)
{
    table->insertRow(row);
    table->setItem(row, 0, new QTableWidgetItem(texts.key));
    table->setItem(row, 1, new QTableWidgetItem(texts.value));
}

void BrightnessSetup::fillTable(QTableWidget* table, const QList<Row>& rows)
{
    const TableEdit edit(table);
    // The table is rebuilt from nothing; TableEdit keeps each new item from firing itemChanged.
    table->setRowCount(0);
    for (const Row& row : rows)
        insertRow(table, table->rowCount(), row);
}

void BrightnessSetup::readScheduleTable()
{
    m_schedule = scheduleFromRows(tableRows(ui->tblSched));
}

void BrightnessSetup::readSensorTable()
{
    m_sensor = sensorFromRows(tableRows(ui->tblLux));
}

void BrightnessSetup::showError(const QString& title, const QString& text)
{
    QMessageBox::critical(this, title, text, QMessageBox::Ok);
}

void BrightnessSetup::on_btnClose_clicked()
{
    // Unmodified, the dialog closes without asking. Yes applies and accepts, No rejects without
    // applying, and Cancel keeps the dialog open.
    if (!isWindowModified()) {
        reject();
        return;
    }
    const QMessageBox::StandardButton answer = QMessageBox::question(this,
        QStringLiteral("Brightness Schedule"), QStringLiteral("Apply changes before quit ?"),
        QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel);
    if (answer == QMessageBox::Cancel)
        return;
    if (answer == QMessageBox::Yes) {
        // Re-read so m_schedule matches the table before toJson builds the apply data.
        readScheduleTable();
        emit dataRequest(m_msgType, ApplySub, m_ip, toJson());
        accept();
        return;
    }
    reject();
}

void BrightnessSetup::on_btnSave_clicked()
{
    const QString path = QFileDialog::getSaveFileName(this, QStringLiteral("Save schedule"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        QStringLiteral("json (*.json)"));
    if (!path.isEmpty())
        saveToFile(path);
}

bool BrightnessSetup::saveToFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        showError(QStringLiteral("Save schedule"),
            QStringLiteral("Failed to save schedule.\n%1").arg(file.errorString()));
        return false;
    }
    file.write(QJsonDocument(toJson()).toJson(QJsonDocument::Indented));
    // A file is not the schedule in force: say so, so nobody takes Save for Apply.
    m_status->setText(isWindowModified()
            ? QStringLiteral("Saved to %1. Not applied yet: Close and answer Yes to apply it.")
                  .arg(QFileInfo(path).fileName())
            : QStringLiteral("Saved to %1 (the schedule in force is the same).")
                  .arg(QFileInfo(path).fileName()));
    return true;
}

void BrightnessSetup::on_btnLoad_clicked()
{
    const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("Load schedule"),
        QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation),
        QStringLiteral("json (*.json)"));
    if (!path.isEmpty())
        loadFromFile(path);
}

bool BrightnessSetup::loadFromFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        showError(QStringLiteral("Load schedule"),
            QStringLiteral("Failed to load schedule.\n%1").arg(file.errorString()));
        return false;
    }
    // Unparsable JSON, a non-object document and an empty object all give an empty object, and all
    // three are refused.
    const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
    if (object.isEmpty()) {
        showError(QStringLiteral("Load schedule"),
            QStringLiteral("Failed to load schedule. File does not contain required information"));
        return false;
    }
    // setData records the loaded set-up as stored and clears the flag. The flag is set again
    // afterwards so that Close offers to apply it.
    setData(object);
    setWindowModified(true); // loaded, not applied
    return true;
}

void BrightnessSetup::on_btnAdd_clicked()
{
    QTableWidget* table = ui->tblSched;
    // The new row goes below the current row, or at the end when none is current. With row 2
    // current, the new row becomes row 3, and row 2 is the row above that nextScheduleRow derives
    // it from.
    const int row = table->currentRow() >= 0 ? table->currentRow() + 1 : table->rowCount();
    std::optional<Row> above;
    if (row > 0)
        above = tableRows(table).at(row - 1);
    {
        // Blocked so the new items do not reach on_tblSched_itemChanged, which would rebuild the
        // table under the editor about to open.
        const QSignalBlocker blocker(table);
        insertRow(table, row, nextScheduleRow(above));
        readScheduleTable();
        drawChart();
        table->setCurrentCell(row, 0);
        // The new row's time cell opens for editing at once.
        table->editItem(table->item(row, 0));
    }
    ui->btnRemove->setEnabled(true);
    noteEdit();
}

void BrightnessSetup::on_btnRemove_clicked()
{
    QTableWidget* table = ui->tblSched;
    {
        const QSignalBlocker blocker(table);
        table->removeRow(table->currentRow());
        readScheduleTable();
        drawChart();
    }
    // The remove button stays enabled while any row remains, even if no row is current.
    ui->btnRemove->setEnabled(table->rowCount() > 0);
    noteEdit();
}

void BrightnessSetup::on_tblSched_currentCellChanged(int currentRow, int, int, int)
{
    ui->btnRemove->setEnabled(currentRow >= 0);
}

void BrightnessSetup::on_tblSched_itemChanged(QTableWidgetItem*)
{
    // fillTable rebuilds the table from the re-parsed schedule, which can reorder or drop rows.
    // The cursor returns to the same index, clamped to the last row, or -1 when the table is
    // empty.
    const int row = ui->tblSched->currentRow();
    readScheduleTable();
    drawChart();
    // Rows make a round trip through the schedule, so the table shows each typed value in its
    // parsed form.
    fillTable(ui->tblSched, scheduleRows(scheduleFromRows(tableRows(ui->tblSched))));
    {
        const QSignalBlocker blocker(ui->tblSched);
        ui->tblSched->setCurrentCell(qMin(row, ui->tblSched->rowCount() - 1), 0);
    }
    noteEdit();
}

void BrightnessSetup::on_tabType_currentChanged(int)
{
    noteEdit();
}

void BrightnessSetup::on_btnInsertLux_clicked()
{
    QTableWidget* table = ui->tblLux;
    // This follows the same placement rule as the schedule table, but no chart is redrawn for
    // sensor rules.
    const int row = table->currentRow() >= 0 ? table->currentRow() + 1 : table->rowCount();
    std::optional<Row> above;
    if (row > 0)
        above = tableRows(table).at(row - 1);
    {
        const QSignalBlocker blocker(table);
        insertRow(table, row, nextSensorRow(above));
        readSensorTable();
        table->setCurrentCell(row, 0);
        table->editItem(table->item(row, 0));
    }
    ui->btnRemoveLux->setEnabled(true);
    noteEdit();
}

void BrightnessSetup::on_btnRemoveLux_clicked()
{
    QTableWidget* table = ui->tblLux;
    {
        const QSignalBlocker blocker(table);
        table->removeRow(table->currentRow());
        readSensorTable();
    }
    ui->btnRemoveLux->setEnabled(table->rowCount() > 0);
    noteEdit();
}

void BrightnessSetup::on_tblLux_itemChanged(QTableWidgetItem*)
{
    readSensorTable();
    // Rebuilt from m_sensor so the table shows the parsed rules. Unlike the schedule table, the
    // current cell is not restored.
    fillTable(ui->tblLux, sensorRows(m_sensor));
    noteEdit();
}

void BrightnessSetup::on_tblLux_currentCellChanged(int currentRow, int, int, int)
{
    ui->btnRemoveLux->setEnabled(currentRow >= 0);
}

void BrightnessSetup::on_spnSensorPoll_valueChanged(int)
{
    // After any user change of the poll box, toJson sends the box's value instead of an interval
    // it could not show.
    m_unshownPollMs.reset();
    noteEdit();
}

void BrightnessSetup::on_cmbDevices_currentIndexChanged(int)
{
    noteEdit();
}

void BrightnessSetup::on_btnReadSensor_clicked()
{
    // Without a querySensor operation the button does nothing; setSensorReading shows the answer.
    if (!m_operations.querySensor)
        return;
    ui->lblLux->setText(QStringLiteral("Current light level: reading..."));
    // The query uses the selected device, port and card as they are set now, not as stored.
    m_operations.querySensor(
        m_ip, ui->cmbDevices->currentData().toString(), ui->spnPort->value(), ui->spnCard->value());
}

void BrightnessSetup::setSensorReading(bool valid, int lux)
{
    // An invalid reading shows "no reading" instead of a lux value.
    ui->lblLux->setText(valid ? QStringLiteral("Current light level: %1 Lux").arg(lux)
                              : QStringLiteral("Current light level: no reading"));
}
