/*
 * Qt Test suite for a brightness schedule dialog and the data functions behind it. The plain
 * functions (the Setup JSON round trip, turning table rows into points, generating the next row,
 * and chart data) are called directly. The dialog tests drive the dialog through its named child
 * widgets. They then compare table texts, chart series points, toJson output and the
 * window-modified flag. A Recorder supplies fake operations that log every call and keep the last
 * applied setup, so a test can see whether the device path or the global path was requested and
 * applied. Modal message boxes are answered in advance with answerNextMessageBox, and cleanup
 * cancels any watch left unanswered.
 */
#include "ui/brightnesssetup.h"
#include "ui/brightnesssetupdata.h"
#include "widgettest.h"

#include <QChart>
#include <QComboBox>
#include <QDateTime>
#include <QDateTimeAxis>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineSeries>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTabWidget>
#include <QTableWidget>
#include <QTemporaryDir>
#include <QThread>

using namespace BrightnessSetupData;

// Registers Point with the meta-type system so that QList<Point> can be a QTest data column and
// QFETCH can read it back.
Q_DECLARE_METATYPE(BrightnessSetupData::Point)

namespace {
// One hour in milliseconds. Schedule times are milliseconds since midnight, so 6 * Hour is
// 21600000, the value used in the JSON fixtures.
constexpr qint64 Hour = 3600000;

// Looks up the named QTableWidget in the dialog and returns its rows through the widget overload
// of tableTexts, in the "key | value" form the tests compare against.
QStringList tableTexts(const BrightnessSetup& dialog, const char* name)
{
    return tableTexts(child<QTableWidget>(dialog, name));
}

// Turns a time of day into an epoch time on today's date: local midnight plus the offset. For
// example, todayMs(6 * Hour) is 6:00 am today, which is how chart series points are expected.
qint64 todayMs(qint64 msSinceMidnight)
{
    return QDateTime(QDate::currentDate(), QTime(0, 0)).toMSecsSinceEpoch() + msSinceMidnight;
}

// Returns the points of the dialog's chart line series, which follows the schedule table.
QList<QPointF> seriesPoints(const BrightnessSetup& dialog)
{
    return dialog.series()->points();
}

// The operations, recording what reaches them.
struct Recorder
{
    // One entry per operation call, in call order, naming the operation and its arguments.
    QStringList calls;
    // The setup passed to the most recent apply call; the device and global apply callbacks both
    // overwrite it.
    QJsonObject applied;
    // Each callback captures this, so the Recorder must stay alive as long as the dialog may call
    // them. That is why every test declares the recorder before the dialog.
    BrightnessScheduleOperations operations()
    {
        BrightnessScheduleOperations ops;
        ops.deviceSchedule = [this](const QString& ip) {
            calls << "deviceSchedule " + ip;
            // The device reply holds two points, 6:00 am at 20 % and 6:00 pm at 80 %, which the
            // device tests expect as the table rows.
            return json(R"({"type": 0, "schedule": [{"time": 21600000, "value": 20},
                {"time": 64800000, "value": 80}]})");
        };
        ops.applyDeviceSchedule = [this](const QString& ip, const QJsonObject& setup) {
            calls << "applyDeviceSchedule " + ip;
            applied = setup;
        };
        ops.globalSchedule = [this] {
            calls << "globalSchedule";
            // The global reply is sensor type 1, with one lux point and a serial that no test adds
            // as a device, so the dialog has to add it to its list.
            return json(R"({"type": 1, "sensor": [{"lux": 10, "value": 20}],
                "sensor_serial": "AAAA-BBBB"})");
        };
        ops.applyGlobalSchedule = [this](const QJsonObject& setup) {
            calls << "applyGlobalSchedule";
            applied = setup;
        };
        ops.querySensor = [this](const QString& ip, const QString& serial, int port, int card) {
            calls << QString("querySensor %1 %2 %3 %4").arg(ip, serial).arg(port).arg(card);
        };
        return ops;
    }
};
} // namespace

class tst_BrightnessSetup : public QObject
{
    Q_OBJECT
private slots:
    // Runs after every test function and every data row, so a watch that was never used cannot
    // answer a message box in a later test.
    void cleanup() { cancelModalWatches(); }

    // The plain logic.
    void setupObjectRoundTrip();
    void rowsBecomeSortedPoints_data();
    void rowsBecomeSortedPoints();
    void insertedRows_data();
    void insertedRows();
    void chartCoversTheDayAtWholeHours();
    void chartReadsOnTheWindowsColours();

    // The dialog.
    void editedTableRoundTripsToTheSetupObject();
    void insertOnAnEmptyTableAndTheChart();
    void sameTimeTwiceKeepsTheLowerRow();
    void sensorSettingsAndTheLastTab();
    void removingTheLastSensorRow();
    void saveAndLoadAFile();
    void garbageFileIsRefusedAndTheScheduleKept_data();
    void garbageFileIsRefusedAndTheScheduleKept();
    void deviceScheduleIsRequestedAndApplied();
    void globalScheduleIsRequestedAndApplied();
    void closeQuestion_data();
    void closeQuestion();
    void sensorReading();
    void setDataFromAnotherThread();
    void onlyRealEditsCountAndAnUnshownPollIsKept();
};

// Checks that fromJson sorts schedule points by time and sensor points by lux. When a time is
// repeated, the later entry in input order is kept (85 over 80). toJson writes only the keys it
// knows.
void tst_BrightnessSetup::setupObjectRoundTrip()
{
    const QJsonObject in = json(R"({"type": 0, "schedule": [{"time": 64800000, "value": 80},
        {"time": 21600000, "value": 20}, {"time": 64800000, "value": 85}],
        "sensor": [{"lux": 10000, "value": 100}, {"lux": 10, "value": 20}],
        "sensor_poll": 5000, "sensor_port": 2, "sensor_index": 3, "sensor_serial": "S1",
        "other": true})");
    const Setup setup = Setup::fromJson(in);
    // 18:00 appears twice in the input, first with 80 and then with 85; only the 85 survives,
    // placed after 6:00.
    QCOMPARE(setup.schedule, QList<Point>({ { 21600000, 20 }, { 64800000, 85 } }));
    QCOMPARE(setup.sensor, QList<Point>({ { 10, 20 }, { 10000, 100 } }));
    // The unknown "other" key from the input does not reach the output.
    QCOMPARE(setup.toJson(), json(R"({"type": 0, "schedule": [{"time": 21600000, "value": 20},
        {"time": 64800000, "value": 85}], "sensor": [{"lux": 10, "value": 20},
        {"lux": 10000, "value": 100}], "sensor_poll": 5000, "sensor_port": 2,
        "sensor_index": 3, "sensor_serial": "S1"})"));
    // Missing keys take their defaults.
    const Setup empty = Setup::fromJson(QJsonObject());
    // A missing sensor_poll reads as 60000 ms (one minute).
    QCOMPARE(empty.sensorPollMs, 60000);
    QCOMPARE(empty.type, 0);
    QVERIFY(empty.schedule.isEmpty());
}

void tst_BrightnessSetup::rowsBecomeSortedPoints_data()
{
    QTest::addColumn<QStringList>("cells"); // key, value, key, value ...
    QTest::addColumn<bool>("lux");
    QTest::addColumn<QList<Point>>("points");

    // The 6:00 pm row comes first in the table; ascending order puts 6:00 am at 20 % before 6:00
    // pm at 80 %.
    QTest::newRow("times sorted") << QStringList { "6:00 pm", "80 %", "6:00 am", "20 %" } << false
                                  << QList<Point> { { 6 * Hour, 20 }, { 18 * Hour, 80 } };
    // Both rows say 1:00 am, and only the second, lower row's 30 % is kept.
    QTest::newRow("equal times: the lower row wins") << QStringList { "1:00 am", "10 %", "1:00 am",
        "30 %" } << false << QList<Point> { { Hour, 30 } };
    // "noon" and "bright" cannot be read, so both become 0. " 7% " still reads as 7 despite the
    // spaces and no gap before %. 12:30 pm is 12 * 3600000 + 1800000 = 45000000.
    QTest::newRow("unreadable cells count as 0") << QStringList { "noon", "bright", "12:30 pm",
        " 7% " } << false << QList<Point> { { 0, 0 }, { 12 * Hour + 30 * 60000, 7 } };
    QTest::newRow("lux") << QStringList { "10000 Lux", "100 %", "10 Lux", "20 %" } << true
                         << QList<Point> { { 10, 20 }, { 10000, 100 } };
}

void tst_BrightnessSetup::rowsBecomeSortedPoints()
{
    QFETCH(QStringList, cells);
    QFETCH(bool, lux);
    QFETCH(QList<Point>, points);
    QList<Row> rows;
    // Pairs consecutive cells into key/value rows; an odd trailing cell would be dropped.
    for (int i = 0; i + 1 < cells.size(); i += 2)
        rows.append({ cells.at(i), cells.at(i + 1) });
    // The lux column picks which converter is tested: sensor points are keyed by lux, schedule
    // points by time.
    QCOMPARE(lux ? sensorFromRows(rows) : scheduleFromRows(rows), points);
}

void tst_BrightnessSetup::insertedRows_data()
{
    QTest::addColumn<bool>("lux");
    QTest::addColumn<QStringList>("above"); // empty: no row above
    QTest::addColumn<QStringList>("inserted");

    // With no row above, the new schedule row is 12:00 am at 50 %.
    QTest::newRow("first time row") << false << QStringList() << QStringList { "12:00 am", "50 %" };
    // A new row is ten minutes and five percent after the row above it.
    QTest::newRow("ten minutes later")
        << false << QStringList { "12:00 am", "50 %" } << QStringList { "12:10 am", "55 %" };
    // 11:55 pm plus ten minutes wraps to 12:05 am rather than running past midnight.
    QTest::newRow("wraps at midnight")
        << false << QStringList { "11:55 pm", "40 %" } << QStringList { "12:05 am", "45 %" };
    // 98 + 5 would be 103, so the value is capped at 100 %.
    QTest::newRow("at most 100") << false << QStringList { "3:00 pm", "98 %" }
                                 << QStringList { "3:10 pm", "100 %" };
    QTest::newRow("first lux row") << true << QStringList() << QStringList { "0 Lux", "50 %" };
    // Sensor rows step by 1000 lux: 500 becomes 1500, and 97 + 5 is capped at 100 %.
    QTest::newRow("1000 lux more")
        << true << QStringList { "500 Lux", "97 %" } << QStringList { "1500 Lux", "100 %" };
}

void tst_BrightnessSetup::insertedRows()
{
    QFETCH(bool, lux);
    QFETCH(QStringList, above);
    QFETCH(QStringList, inserted);
    // An empty optional means there is no row above, i.e. the first row of an empty table.
    std::optional<Row> row;
    if (!above.isEmpty())
        row = Row { above.at(0), above.at(1) };
    const Row next = lux ? nextSensorRow(row) : nextScheduleRow(row);
    QCOMPARE(QStringList({ next.key, next.value }), inserted);
}

void tst_BrightnessSetup::chartCoversTheDayAtWholeHours()
{
    // An epoch millisecond treated as midnight; chartData places every time of day at this base
    // plus its offset.
    const qint64 base = 1000000000000;
    const ChartData chart = chartData({ { 6 * Hour, 20 }, { 18 * Hour, 80 } }, base);
    // Only the table's points, and the level held from the last one to midnight.
    QCOMPARE(chart.points,
        QList<QPointF>({ QPointF(base + 6 * Hour, 20), QPointF(base + 18 * Hour, 80) }));
    // The hold segment carries the last level from its time, 18:00, to base + 24 hours, keeping 80
    // so the day is covered to midnight.
    QCOMPARE(chart.hold,
        QList<QPointF>({ QPointF(base + 18 * Hour, 80), QPointF(base + 24 * Hour, 80) }));
    // Midnight to midnight, a tick every three hours: 0:00, 3:00 ... 24:00.
    QCOMPARE(chart.rangeStart, base);
    QCOMPARE(chart.rangeEnd, base + 24 * Hour);
    // 24 hours split every 3 hours gives 8 intervals, so 9 ticks from 0:00 to 24:00.
    QCOMPARE(chart.tickCount, 9);

    const ChartData single = chartData({ { 6 * Hour, 20 } }, base);
    QCOMPARE(single.points, QList<QPointF>({ QPointF(base + 6 * Hour, 20) }));
    // A single point still gets a two-point hold segment, from 6:00 to midnight.
    QCOMPARE(single.hold.size(), 2);

    const ChartData none = chartData({}, base);
    QVERIFY(none.points.isEmpty());
    QVERIFY(none.hold.isEmpty());
    // With no points there is no line and no hold, but the axis still spans the day with nine
    // ticks.
    QCOMPARE(none.tickCount, 9);
}

// Title and axes in the window's text colour (the chart has no background of its own), times
// in the user's format.
void tst_BrightnessSetup::chartReadsOnTheWindowsColours()
{
    QPalette dark;
    dark.setColor(QPalette::Window, Qt::black);
    dark.setColor(QPalette::WindowText, Qt::yellow);
    // Runs once with the current application palette and once with a black/yellow one, so a match
    // with the default colours alone cannot pass.
    for (const QPalette& palette : { QApplication::palette(), dark }) {
        QApplication::setPalette(palette);
        // Each pass creates the dialog after setting the palette, so the colours checked are the
        // ones that palette gives.
        BrightnessSetup dialog;
        const QColor text = palette.color(QPalette::WindowText);
        QCOMPARE(dialog.chart()->titleBrush().color(), text);
        for (QAbstractAxis* axis : dialog.chart()->axes()) {
            QCOMPARE(axis->labelsBrush().color(), text);
            QCOMPARE(axis->titleBrush().color(), text);
        }
        QCOMPARE(dialog.timeAxis()->format(), localeTimeFormat());
    }
    // Restores the default palette so later tests do not inherit the dark one.
    QApplication::setPalette(QPalette());
    // The time axis format carries no seconds field.
    QVERIFY(!localeTimeFormat().contains(QLatin1Char('s')));
}

void tst_BrightnessSetup::editedTableRoundTripsToTheSetupObject()
{
    BrightnessSetup dialog;
    dialog.setData(json(R"({"type": 0, "schedule": [{"time": 64800000, "value": 80},
        {"time": 21600000, "value": 20}], "sensor_poll": 120000})"));
    // Loading through setData does not count as an edit.
    QVERIFY(!dialog.isWindowModified());
    QCOMPARE(child<QTabWidget>(dialog, "tabType")->currentIndex(), 0);
    QCOMPARE(tableTexts(dialog, "tblSched"), QStringList({ "6:00 am | 20 %", "6:00 pm | 80 %" }));

    // Edit the evening point through its cell: the table re-sorts, the chart follows.
    auto* table = child<QTableWidget>(dialog, "tblSched");
    // The current cell is placed on the row about to be edited.
    table->setCurrentCell(1, 1);
    // Changing 6:00 pm to 4:30 am moves that row to the top, so the row edited next, row 1, is now
    // 6:00 am.
    table->item(1, 0)->setText("4:30 am");
    QVERIFY(dialog.isWindowModified());
    QCOMPARE(tableTexts(dialog, "tblSched"), QStringList({ "4:30 am | 80 %", "6:00 am | 20 %" }));
    // After the re-sort, row 1 is the 6:00 am row, so its 20 % becomes 35 % while the moved row
    // keeps 80 %.
    table->item(1, 1)->setText("35 %");
    QCOMPARE(seriesPoints(dialog),
        QList<QPointF>(
            { QPointF(todayMs(4 * Hour + 30 * 60000), 80), QPointF(todayMs(6 * Hour), 35) }));
    // The axis runs from today's midnight to the next midnight, whatever times the points have.
    QCOMPARE(dialog.timeAxis()->min(), QDateTime::fromMSecsSinceEpoch(todayMs(0)));
    QCOMPARE(dialog.timeAxis()->max(), QDateTime::fromMSecsSinceEpoch(todayMs(24 * Hour)));
    QCOMPARE(dialog.timeAxis()->tickCount(), 9);

    const QJsonObject out = dialog.toJson();
    // 4:30 am is 4 * 3600000 + 30 * 60000 = 16200000 ms.
    QCOMPARE(out.value("schedule").toArray(),
        QJsonDocument::fromJson(R"([{"time": 16200000, "value": 80},
            {"time": 21600000, "value": 35}])")
            .array());
    QCOMPARE(out.value("type").toInt(), 0);
    // sensor_poll passes through unchanged even though only the schedule was edited.
    QCOMPARE(out.value("sensor_poll").toInt(), 120000);

    // And back: a second dialog shows the same table.
    BrightnessSetup again;
    again.setData(out);
    QCOMPARE(tableTexts(again, "tblSched"), tableTexts(dialog, "tblSched"));
    // Reloading the output in a fresh dialog reproduces the same JSON.
    QCOMPARE(again.toJson(), out);
}

void tst_BrightnessSetup::insertOnAnEmptyTableAndTheChart()
{
    BrightnessSetup dialog;
    dialog.setData(json(R"({"type": 0})"));
    auto* remove = child<QPushButton>(dialog, "btnRemove");
    // Remove starts disabled while the table is empty.
    QVERIFY(!remove->isEnabled());

    child<QPushButton>(dialog, "btnAdd")->click();
    // The first Add on an empty table yields the no-row-above default, 12:00 am at 50 %.
    QCOMPARE(tableTexts(dialog, "tblSched"), QStringList({ "12:00 am | 50 %" }));
    // One point is a schedule (that level from 12:00 am on), drawn as that one point.
    QCOMPARE(dialog.schedulePoints(), QList<Point>({ { 0, 50 } }));
    QCOMPARE(seriesPoints(dialog), QList<QPointF>({ QPointF(todayMs(0), 50) }));
    QVERIFY(remove->isEnabled());
    QVERIFY(dialog.isWindowModified());
    // Editing the single row keeps it in the table, though it is not yet a schedule.
    child<QTableWidget>(dialog, "tblSched")->item(0, 1)->setText("40 %");
    QCOMPARE(tableTexts(dialog, "tblSched"), QStringList({ "12:00 am | 40 %" }));
    // Puts 50 % back before the next Add, which derives its row from this one: 12:10 am at 55 %.
    child<QTableWidget>(dialog, "tblSched")->item(0, 1)->setText("50 %");

    child<QPushButton>(dialog, "btnAdd")->click();
    QCOMPARE(tableTexts(dialog, "tblSched"), QStringList({ "12:00 am | 50 %", "12:10 am | 55 %" }));
    // 600000 ms is ten minutes past midnight.
    QCOMPARE(dialog.schedulePoints(), QList<Point>({ { 0, 50 }, { 600000, 55 } }));
    QCOMPARE(seriesPoints(dialog),
        QList<QPointF>({ QPointF(todayMs(0), 50), QPointF(todayMs(600000), 55) }));

    // Removing a row takes it out of the chart as well.
    child<QTableWidget>(dialog, "tblSched")->setCurrentCell(0, 0);
    // Removes the current row, row 0.
    remove->click();
    QCOMPARE(tableTexts(dialog, "tblSched"), QStringList({ "12:10 am | 55 %" }));
    QCOMPARE(seriesPoints(dialog), QList<QPointF>({ QPointF(todayMs(600000), 55) }));
    // One row is left, so Remove stays enabled.
    QVERIFY(remove->isEnabled());
}

void tst_BrightnessSetup::sameTimeTwiceKeepsTheLowerRow()
{
    BrightnessSetup dialog;
    dialog.setData(json(R"({"schedule": [{"time": 3600000, "value": 10},
        {"time": 7200000, "value": 30}, {"time": 10800000, "value": 60}]})"));
    auto* table = child<QTableWidget>(dialog, "tblSched");
    // Row 2 is 3:00 am at 60 %. Setting it to 2:00 am collides with the existing 2:00 am row at 30
    // %. The edited row sorts below and wins, so two rows remain and the current row follows it to
    // index 1.
    table->setCurrentCell(2, 0);
    table->item(2, 0)->setText("2:00 am");
    QCOMPARE(tableTexts(dialog, "tblSched"), QStringList({ "1:00 am | 10 %", "2:00 am | 60 %" }));
    QCOMPARE(dialog.schedulePoints(), QList<Point>({ { Hour, 10 }, { 2 * Hour, 60 } }));
    QCOMPARE(table->currentRow(), 1);
}

void tst_BrightnessSetup::sensorSettingsAndTheLastTab()
{
    BrightnessSetup dialog;
    // Type 5 is outside the two tabs: the last tab, index 1, is shown and type 1 is written back.
    // A poll of 90500 ms shows as "90 s" and is written back as 90000, whole seconds only.
    dialog.setData(json(R"({"type": 5, "sensor_poll": 90500, "sensor_port": 3,
        "sensor_index": 7, "sensor": [{"lux": 10, "value": 20}]})"));
    QCOMPARE(child<QTabWidget>(dialog, "tabType")->currentIndex(), 1);
    QCOMPARE(child<QSpinBox>(dialog, "spnSensorPoll")->text(), "90 s");
    QCOMPARE(tableTexts(dialog, "tblLux"), QStringList({ "10 Lux | 20 %" }));
    const QJsonObject out = dialog.toJson();
    QCOMPARE(out.value("sensor_poll").toInt(), 90000);
    QCOMPARE(out.value("type").toInt(), 1);
    QCOMPARE(out.value("sensor_port").toInt(), 3);
    QCOMPARE(out.value("sensor_index").toInt(), 7);
    // Loading and reading back left the dialog unmodified; changing the port is an edit.
    QVERIFY(!dialog.isWindowModified());
    child<QSpinBox>(dialog, "spnPort")->setValue(4);
    QVERIFY(dialog.isWindowModified());
}

void tst_BrightnessSetup::removingTheLastSensorRow()
{
    BrightnessSetup dialog;
    dialog.setData(json(R"({"type": 1})"));
    // The first insert is 0 Lux at 50 %; the second is 1000 lux and 5 % more, 1000 Lux at 55 %.
    child<QPushButton>(dialog, "btnInsertLux")->click();
    child<QPushButton>(dialog, "btnInsertLux")->click();
    QCOMPARE(tableTexts(dialog, "tblLux"), QStringList({ "0 Lux | 50 %", "1000 Lux | 55 %" }));
    auto* remove = child<QPushButton>(dialog, "btnRemoveLux");
    QVERIFY(remove->isEnabled());
    remove->click();
    remove->click();
    // Removing both rows empties the table, disables Remove, and writes sensor as an empty array
    // rather than leaving the key out.
    QCOMPARE(child<QTableWidget>(dialog, "tblLux")->rowCount(), 0);
    QVERIFY(!remove->isEnabled());
    QCOMPARE(dialog.toJson().value("sensor").toArray(), QJsonArray());
}

void tst_BrightnessSetup::saveAndLoadAFile()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("schedule.json");
    BrightnessSetup source;
    source.setData(json(R"({"type": 0, "schedule": [{"time": 0, "value": 10},
        {"time": 43200000, "value": 90}]})"));
    // Saving an unedited setup keeps the dialog unmodified and reports that the schedule in force
    // matches the file.
    QVERIFY(source.saveToFile(path));
    QVERIFY(!source.isWindowModified());
    QCOMPARE(child<QLabel>(source, "lblStatus")->text(),
        "Saved to schedule.json (the schedule in force is the same).");
    // Saving an edit to a file does not apply it, and the dialog says so.
    child<QPushButton>(source, "btnAdd")->click();
    QVERIFY(source.saveToFile(path));
    QVERIFY(source.isWindowModified());
    QCOMPARE(child<QLabel>(source, "lblStatus")->text(),
        "Saved to schedule.json. Not applied yet: Close and answer Yes to apply it.");
    // setData resets to an unmodified baseline before the file that target loads is written.
    source.setData(json(R"({"type": 0, "schedule": [{"time": 0, "value": 10},
        {"time": 43200000, "value": 90}]})"));
    QVERIFY(source.saveToFile(path));

    BrightnessSetup target;
    QVERIFY(target.loadFromFile(path));
    QCOMPARE(target.toJson(), source.toJson());
    QCOMPARE(tableTexts(target, "tblSched"), QStringList({ "12:00 am | 10 %", "12:00 pm | 90 %" }));
    // Loaded is not applied.
    QVERIFY(target.isWindowModified());
}

void tst_BrightnessSetup::garbageFileIsRefusedAndTheScheduleKept_data()
{
    QTest::addColumn<QByteArray>("content"); // empty: no file at all
    QTest::addColumn<QString>("message");
    const QString noInformation
        = "Failed to load schedule. File does not contain required information";
    // The control byte and the unclosed brace make the text invalid JSON.
    QTest::newRow("invalid text") << QByteArray("\x01garbage{") << noInformation;
    QTest::newRow("an array") << QByteArray("[1, 2, 3]") << noInformation;
    QTest::newRow("an empty object") << QByteArray("{}") << noInformation;
    // Empty content means no file is written, so loading fails at opening the file and shows a
    // different message.
    QTest::newRow("missing file") << QByteArray() << "Failed to load schedule.\n";
}

void tst_BrightnessSetup::garbageFileIsRefusedAndTheScheduleKept()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, message);
    QTemporaryDir dir;
    const QString path = dir.filePath("garbage.json");
    if (!content.isEmpty()) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
    }
    BrightnessSetup dialog;
    const QJsonObject setup = json(R"({"type": 0, "schedule": [{"time": 0, "value": 10},
        {"time": 43200000, "value": 90}]})");
    dialog.setData(setup);
    const QJsonObject before = dialog.toJson();

    SeenMessageBox box;
    // The answer must be queued before loadFromFile, because the critical box is modal and would
    // otherwise block the test.
    answerNextMessageBox(QMessageBox::Ok, &box);
    QVERIFY(!dialog.loadFromFile(path));
    QVERIFY(box.seen);
    QCOMPARE(box.icon, QMessageBox::Critical);
    QCOMPARE(box.title, "Load schedule");
    // startsWith leaves room for further text after the message; QVERIFY2 prints the actual text
    // on failure.
    QVERIFY2(box.text.startsWith(message), qPrintable(box.text));
    // A refused load leaves the data, the two-point chart and the unmodified state as they were.
    QCOMPARE(dialog.toJson(), before);
    QCOMPARE(dialog.series()->points().size(), 2);
    QVERIFY(!dialog.isWindowModified());
}

void tst_BrightnessSetup::deviceScheduleIsRequestedAndApplied()
{
    Recorder recorder;
    BrightnessSetup dialog;
    // The message type and operations are set before start; start must then call deviceSchedule
    // with the given IP.
    dialog.setMsgType(BrightnessSetup::DeviceScheduleType);
    dialog.setOperations(recorder.operations());
    QSignalSpy requests(&dialog, &BrightnessSetup::dataRequest);
    dialog.start("127.0.0.5");
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0),
        QVariantList({ "deviceBrightnessSchedule", "request", "127.0.0.5", QJsonObject() }));
    QCOMPARE(recorder.calls, QStringList({ "deviceSchedule 127.0.0.5" }));
    QCOMPARE(tableTexts(dialog, "tblSched"), QStringList({ "6:00 am | 20 %", "6:00 pm | 80 %" }));

    // With the current row at 6:00 pm / 80 %, Add inserts 6:10 pm at 85 %, i.e. 64800000 + 600000
    // = 65400000 ms, as the third point.
    child<QTableWidget>(dialog, "tblSched")->setCurrentCell(1, 0);
    child<QPushButton>(dialog, "btnAdd")->click();
    SeenMessageBox box;
    // Yes to "Apply changes before quit ?" is queued before Close is clicked, since the question
    // is modal.
    answerNextMessageBox(QMessageBox::Yes, &box);
    child<QPushButton>(dialog, "btnClose")->click();
    QCOMPARE(box.title, "Brightness Schedule");
    QCOMPARE(box.text, "Apply changes before quit ?");
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(recorder.calls.last(), "applyDeviceSchedule 127.0.0.5");
    QCOMPARE(recorder.applied.value("schedule").toArray().size(), 3);
    QCOMPARE(recorder.applied.value("schedule").toArray().at(2).toObject(),
        json(R"({"time": 65400000, "value": 85})"));
    // Applying emits a second dataRequest after the first one from start.
    QCOMPARE(requests.size(), 2);
}

void tst_BrightnessSetup::globalScheduleIsRequestedAndApplied()
{
    Recorder recorder;
    BrightnessSetup dialog;
    dialog.setMsgType(BrightnessSetup::GlobalScheduleType);
    // The list item reads serial@label. The combo box stays disabled until a global schedule has
    // been loaded.
    dialog.addDevice("1111-2222", deviceLabel("127.0.0.7", "", "VX600"));
    auto* devices = child<QComboBox>(dialog, "cmbDevices");
    QVERIFY(!devices->isEnabled());
    dialog.setOperations(recorder.operations());
    // The global path takes no IP; only globalSchedule is called.
    dialog.start(QString());
    QCOMPARE(recorder.calls, QStringList({ "globalSchedule" }));
    // The sensor device the schedule names is not in the list: it is added and chosen.
    QCOMPARE(devices->count(), 2);
    QCOMPARE(devices->itemText(0), "1111-2222@127.0.0.7 (VX600)");
    // The unknown serial is added with an empty label, so its text ends at the @.
    QCOMPARE(devices->currentText(), "AAAA-BBBB@");
    QVERIFY(devices->isEnabled());
    QCOMPARE(child<QTabWidget>(dialog, "tabType")->currentIndex(), 1);

    // Choosing the first device is an edit, and the apply then carries that device's serial.
    devices->setCurrentIndex(0);
    QVERIFY(dialog.isWindowModified());
    SeenMessageBox box;
    answerNextMessageBox(QMessageBox::Yes, &box);
    child<QPushButton>(dialog, "btnClose")->click();
    QCOMPARE(recorder.calls.last(), "applyGlobalSchedule");
    QCOMPARE(recorder.applied.value("sensor_serial").toString(), "1111-2222");
    QCOMPARE(recorder.applied.value("type").toInt(), 1);
}

void tst_BrightnessSetup::closeQuestion_data()
{
    QTest::addColumn<bool>("modified");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("asked");
    QTest::addColumn<bool>("applied");
    QTest::addColumn<bool>("open");

    // Columns: modified flag, the queued answer, whether the question is expected, whether an
    // apply is expected, and whether the dialog stays open.
    QTest::newRow("unmodified closes at once")
        << false << int(QMessageBox::Yes) << false << false << false;
    QTest::newRow("no discards") << true << int(QMessageBox::No) << true << false << false;
    QTest::newRow("cancel stays") << true << int(QMessageBox::Cancel) << true << false << true;
    QTest::newRow("yes applies") << true << int(QMessageBox::Yes) << true << true << false;
}

void tst_BrightnessSetup::closeQuestion()
{
    QFETCH(bool, modified);
    QFETCH(int, answer);
    QFETCH(bool, asked);
    QFETCH(bool, applied);
    QFETCH(bool, open);

    Recorder recorder;
    BrightnessSetup dialog;
    dialog.setMsgType(BrightnessSetup::DeviceScheduleType);
    dialog.setOperations(recorder.operations());
    // The dialog is shown so that isVisible tells whether Close really closed it.
    dialog.show();
    dialog.setWindowModified(modified);
    SeenMessageBox box;
    if (asked)
        answerNextMessageBox(QMessageBox::StandardButton(answer), &box);
    child<QPushButton>(dialog, "btnClose")->click();
    QCOMPARE(box.seen, asked);
    // start is never called here, so the apply is logged with an empty IP after the space.
    QCOMPARE(recorder.calls.contains("applyDeviceSchedule "), applied);
    QCOMPARE(dialog.isVisible(), open);
}

void tst_BrightnessSetup::sensorReading()
{
    Recorder recorder;
    BrightnessSetup dialog;
    dialog.setMsgType(BrightnessSetup::DeviceScheduleType);
    dialog.setOperations(recorder.operations());
    dialog.start("127.0.0.9");
    child<QSpinBox>(dialog, "spnPort")->setValue(1);
    child<QSpinBox>(dialog, "spnCard")->setValue(2);
    child<QPushButton>(dialog, "btnReadSensor")->click();
    // In device mode the serial is empty, hence the double space before port 1 and card 2.
    QCOMPARE(recorder.calls.last(), "querySensor 127.0.0.9  1 2");
    dialog.setSensorReading(true, 1234);
    QCOMPARE(child<QLabel>(dialog, "lblLux")->text(), "Current light level: 1234 Lux");
    // A failed reading shows "no reading" instead of a number.
    dialog.setSensorReading(false, 0);
    QCOMPARE(child<QLabel>(dialog, "lblLux")->text(), "Current light level: no reading");
}

void tst_BrightnessSetup::setDataFromAnotherThread()
{
    BrightnessSetup dialog;
    QThread thread;
    QObject worker;
    // invokeMethod with a functor on an object living in another thread queues it there, so
    // setData is called off the GUI thread.
    worker.moveToThread(&thread);
    thread.start();
    QMetaObject::invokeMethod(&worker, [&dialog] {
        dialog.setData(json(R"({"schedule": [{"time": 0, "value": 1},
            {"time": 3600000, "value": 2}]})"));
    });
    // QTRY_COMPARE keeps processing events until the table has two rows, giving any hand-over to
    // the GUI thread time to finish.
    QTRY_COMPARE(child<QTableWidget>(dialog, "tblSched")->rowCount(), 2);
    // The thread is stopped and joined before the QThread is destroyed; destroying a running
    // QThread aborts.
    thread.quit();
    thread.wait();
}

// Looking at the other tab or another sensor device and back is no edit; an interval the spin
// box cannot show (5 s, below its 60 s) is written back as it came unless the user sets one.
void tst_BrightnessSetup::onlyRealEditsCountAndAnUnshownPollIsKept()
{
    BrightnessSetup dialog;
    dialog.setMsgType(BrightnessSetup::GlobalScheduleType);
    dialog.addDevice("1111-2222", "one");
    dialog.addDevice("3333-4444", "two");
    // The setup names the second device and a 5 s poll, below what the spin box can show.
    dialog.setData(json(R"({"type": 1, "sensor": [{"lux": 10, "value": 20}],
        "sensor_poll": 5000, "sensor_serial": "3333-4444"})"));
    QVERIFY(!dialog.isWindowModified());

    // Switching to the schedule tab and back is not counted as an edit.
    child<QTabWidget>(dialog, "tabType")->setCurrentIndex(0);
    QVERIFY(!dialog.isWindowModified());
    child<QTabWidget>(dialog, "tabType")->setCurrentIndex(1);
    auto* devices = child<QComboBox>(dialog, "cmbDevices");
    // Picking another device is an edit; going back to the loaded one clears the flag again, so
    // the check compares with the loaded state.
    devices->setCurrentIndex(0);
    QVERIFY(dialog.isWindowModified());
    devices->setCurrentIndex(1);
    QVERIFY(!dialog.isWindowModified());
    // The spin box was never set, so the loaded 5000 ms is written back rather than the spin box's
    // value.
    QCOMPARE(dialog.toJson().value("sensor_poll").toInt(), 5000);

    // Once the user sets 120 s, that value is written as 120000 ms.
    child<QSpinBox>(dialog, "spnSensorPoll")->setValue(120);
    QVERIFY(dialog.isWindowModified());
    QCOMPARE(dialog.toJson().value("sensor_poll").toInt(), 120000);
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_BrightnessSetup)
#include "tst_brightnesssetup.moc"
