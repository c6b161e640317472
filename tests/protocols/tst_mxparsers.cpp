/*
 * Checks MxParsers, which converts device JSON replies into the app's screen, cabinet and input
 * objects and builds request bodies from a cabinet layout. Replies pass through successData first.
 * screens builds the layout and can carry over details from a previous layout; applyCabinetDetails
 * and applyMonitoring then merge later replies into it by cabinet id. brightnessBody and
 * testModeBody read the same layout to pick the cabinet ids a request names, and give an empty
 * object when none match. Most cases start from the fourCabinets layout and read results through
 * cabinetsOf.
 */
#include "documentpaths.h"
#include "protocols/mxparsers.h"

#include <QJsonDocument>
#include <QtTest>

namespace {
// Text that is invalid or not an object yields an empty object, because QJsonDocument::fromJson
// then returns a null document whose object() is empty.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Same as json, for top-level arrays; a document that is not an array gives an empty array.
QJsonArray array(const char* text)
{
    return QJsonDocument::fromJson(text).array();
}

// One screen, one canvas, four cabinets on ports 0 and 1 (ids 1, 2 on port 0; 11, 12 on 1).
QJsonArray fourCabinets()
{
    // The cabinets already carry the app's own keys (id, port, index) rather than the device's,
    // which is the form the apply and body functions take.
    return array(R"([{"name": "Main", "canvases": [{"id": 1, "cabinets": [
        {"id": 1, "port": 0, "index": 0}, {"id": 2, "port": 0, "index": 1},
        {"id": 11, "port": 1, "index": 0}, {"id": 12, "port": 1, "index": 1}]}]}])");
}
} // namespace

// Each private slot is a test; a slot named X_data fills the rows QtTest runs X with, one run per
// newRow, and QFETCH reads that row's columns.
class tst_MxParsers : public QObject
{
    Q_OBJECT
private slots:
    void successData_data();
    void successData();
    void identity();
    void screensMapThePositionsAndSortCabinets();
    void screensKeepKnownCabinetDetails();
    void cabinetDetails_data();
    void cabinetDetails();
    void cabinetIdsBeyondAnyIntegerStillMatch();
    void inputs();
    void monitoring_data();
    void monitoring();
    void brightnessBody();
    void testModeBody_data();
    void testModeBody();
    void emptyLayoutsGiveNothingToSend();
};

// Only an exact, case-sensitive "Success" message in a JSON object unlocks data; other messages,
// HTML, arrays and empty bodies must all give no value.
void tst_MxParsers::successData_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("used");
    QTest::newRow("success") << QByteArray(R"({"message": "Success", "data": {"a": 1}})") << true;
    QTest::newRow("other message")
        << QByteArray(R"({"message": "Busy", "data": {"a": 1}})") << false;
    QTest::newRow("lower case") << QByteArray(R"({"message": "success", "data": {}})") << false;
    QTest::newRow("no message") << QByteArray(R"({"data": {}})") << false;
    QTest::newRow("not JSON") << QByteArray("<html>busy</html>") << false;
    QTest::newRow("array") << QByteArray("[1, 2]") << false;
    QTest::newRow("empty") << QByteArray() << false;
}

void tst_MxParsers::successData()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, used);
    const std::optional<QJsonValue> data = MxParsers::successData(body);
    QCOMPARE(data.has_value(), used);
    // The payload is checked only for the row that succeeds, since dereferencing an empty optional
    // is undefined.
    if (used)
        QCOMPARE(data->toObject(), json(R"({"a": 1})"));
}

// identity renames sn to serial, modelID to devtype and hwVersion to firmware, and keeps name,
// customName and mac as they are.
void tst_MxParsers::identity()
{
    QCOMPARE(MxParsers::identity(json(R"({"sn": "SN1", "modelID": 6689, "name": "MX40 Pro",
        "customName": "Lobby", "mac": "AA:BB", "hwVersion": "V1.4"})")),
        json(R"({"serial": "SN1", "devtype": 6689, "name": "MX40 Pro", "customName": "Lobby",
        "mac": "AA:BB", "firmware": "V1.4"})"));
    // A model code sent as text, and no serial.
    QCOMPARE(MxParsers::identity(json(R"({"sn": "", "modelID": "0x1A21"})")),
        json(R"({"devtype": 6689})"));
    // Fractions are cut; numbers beyond any int (a fuzzer's find) give no code instead of
    // undefined behaviour.
    QCOMPARE(MxParsers::identity(json(R"({"modelID": 6689.9})")), json(R"({"devtype": 6689})"));
    // An out-of-range code still produces a devtype key, set to 0, whereas an empty sn leaves
    // serial out altogether.
    QCOMPARE(MxParsers::identity(json(R"({"modelID": 6.68e73})")), json(R"({"devtype": 0})"));
    // -3e9 is below the lowest int, about -2.147e9, so the negative side is guarded as well as the
    // positive.
    QCOMPARE(MxParsers::identity(json(R"({"modelID": -3e9})")), json(R"({"devtype": 0})"));
    // No keys in, no keys out: nothing is filled with defaults.
    QCOMPARE(MxParsers::identity(QJsonObject()), QJsonObject());
}

// screens flattens nested position and size objects into x, y, width and height, and renames
// screenID, screenName, canvasID, cabinetID and connectID. A canvas keeps rectSize as width and
// height and its size as s_width and s_height.
void tst_MxParsers::screensMapThePositionsAndSortCabinets()
{
    const QJsonObject data = json(R"({"screens": [{"screenID": 3, "screenName": "Main",
        "position": {"x": 10, "y": 20}, "canvases": [{"canvasID": 7,
        "position": {"x": 1, "y": 2}, "rectSize": {"width": 300, "height": 200},
        "size": {"width": 1920, "height": 1080}, "cabinets": [
          {"cabinetID": 5, "position": {"x": 100, "y": 0}, "size": {"width": 100, "height": 50},
           "connectID": 2}]}]}]})");
    QCOMPARE(MxParsers::screens(data), array(R"([{"screenID": 3, "name": "Main", "x": 10,
        "y": 20, "canvases": [{"id": 7, "x": 1, "y": 2, "width": 300, "height": 200,
        "s_width": 1920, "s_height": 1080, "cabinets": [{"id": 5, "x": 100, "y": 0,
        "width": 100, "height": 50, "connect": 2}]}]}])"));
    // An empty list and a missing screens key both give an empty array rather than an error.
    QCOMPARE(MxParsers::screens(json(R"({"screens": []})")), QJsonArray());
    QCOMPARE(MxParsers::screens(QJsonObject()), QJsonArray());
}

// With the previous layout passed in, details read earlier (port, index, brightness, temperature)
// survive a fresh layout read, matched by cabinet id.
void tst_MxParsers::screensKeepKnownCabinetDetails()
{
    const QJsonObject data = json(R"({"screens": [{"screenID": 1, "canvases": [{"canvasID": 1,
        "cabinets": [{"cabinetID": 2}, {"cabinetID": 1}, {"cabinetID": 9}]}]}]})");
    // The stale x of 999 is absent from the expected result below, so layout fields come only from
    // the new reply.
    const QJsonArray previous = array(R"([{"canvases": [{"cabinets": [
        {"id": 1, "port": 0, "index": 0, "brightness": 50, "temp_value": 30, "x": 999},
        {"id": 2, "port": 0, "index": 1, "brightness": 60}]}]}])");
    const QJsonArray cabinets = cabinetsOf(MxParsers::screens(data, previous));
    // Details come back, the layout's own values do not; the new cabinet has none yet (it
    // counts as port 0, index 0 until its details are read).
    QCOMPARE(cabinets.size(), 3);
    // The reply lists 2, 1, 9 but the result is 1, 9, 2. Cabinets are ordered by port and index,
    // and 9, with neither, counts as port 0, index 0 like cabinet 1; the tie keeps reply order, so
    // 1 comes before 9.
    QCOMPARE(cabinets.at(0).toObject(),
        json(R"({"id": 1, "port": 0, "index": 0, "brightness": 50, "temp_value": 30})"));
    QCOMPARE(cabinets.at(1).toObject(), json(R"({"id": 9})"));
    // Cabinet 2, at index 1, sorts last and keeps its brightness of 60.
    QCOMPARE(cabinets.at(2).toObject().value("brightness").toInt(), 60);
}

void tst_MxParsers::cabinetDetails_data()
{
    // Brightness arrives as a 0 to 1 ratio and is stored as a percent cut, not rounded, to two
    // decimals: 0.123456 gives 12.3456, kept as 12.34 rather than 12.35.
    QTest::addColumn<double>("ratio");
    QTest::addColumn<double>("percent");
    QTest::newRow("0.123456") << 0.123456 << 12.34;
    QTest::newRow("full") << 1.0 << 100.0;
    QTest::newRow("zero") << 0.0 << 0.0;
    QTest::newRow("half") << 0.5 << 50.0;
}

void tst_MxParsers::cabinetDetails()
{
    QFETCH(double, ratio);
    QFETCH(double, percent);
    // outputIndex becomes port, rvCardName becomes name and rvCardInfo.firmware becomes firmware.
    // Id 77 matches no cabinet and must add none.
    QJsonArray data = array(R"([{"id": 12, "outputIndex": 1, "index": 1, "rvCardName": "A10s",
        "rvCardInfo": {"firmware": "4.7"}}, {"id": 77, "outputIndex": 3}])");
    // QJsonArray holds values, so the element is copied out, changed and written back with
    // replace.
    QJsonObject first = data.at(0).toObject();
    first.insert("brightness", ratio);
    data.replace(0, first);

    const QJsonArray result = MxParsers::applyCabinetDetails(fourCabinets(), data);
    const QJsonArray cabinets = cabinetsOf(result);
    QCOMPARE(cabinets.size(), 4);
    // Cabinet 12 is fourth in fourCabinets' order, so its merged object sits at index 3.
    const QJsonObject detailed = cabinets.at(3).toObject();
    QCOMPARE(detailed.value("id").toInt(), 12);
    QCOMPARE(detailed.value("brightness").toDouble(), percent);
    QCOMPARE(detailed.value("name").toString(), "A10s");
    QCOMPARE(detailed.value("firmware").toString(), "4.7");
    QCOMPARE(detailed.value("port").toInt(), 1);
    // Cabinets without an element keep what they had.
    QCOMPARE(cabinets.at(0).toObject(), json(R"({"id": 1, "port": 0, "index": 0})"));
}

void tst_MxParsers::cabinetIdsBeyondAnyIntegerStillMatch()
{
    // Ids are the device's to choose; one beyond qint64 (a fuzzer's find) is matched by its value
    // like any other, not through an undefined conversion.
    const QJsonArray layout = array(R"([{"canvases": [{"cabinets": [
        {"id": 1.5e111, "port": 0, "index": 0}, {"id": 12, "port": 0, "index": 1}]}]}])");
    const QJsonArray details = array(R"([{"id": 2e111, "rvCardName": "other"},
        {"id": 1.5e111, "rvCardName": "far"}, {"id": 12, "rvCardName": "near"}])");
    // Matching uses the double values themselves. 1.5e111 finds its cabinet, and 2e111 equals no
    // cabinet id and is ignored, so only two cabinets come back, each named by its own details.
    const QJsonArray cabinets = cabinetsOf(MxParsers::applyCabinetDetails(layout, details));
    QCOMPARE(cabinets.size(), 2);
    QCOMPARE(cabinets.at(0).toObject().value("name").toString(), "far");
    QCOMPARE(cabinets.at(1).toObject().value("name").toString(), "near");
}

// inputs renames sourceStatus to status and gives width and height only when actualResolution is
// present. Refresh rates are cut to two decimals (59.94056 to 59.94), INTERNAL-source shows as
// Internal, a missing name becomes Unknown and a missing rate becomes 0.
void tst_MxParsers::inputs()
{
    QCOMPARE(MxParsers::inputs(array(R"([
        {"name": "HDMI-1", "sourceStatus": 1, "actualResolution": {"width": 3840,
         "height": 2160}, "actualRefreshRate": 59.94056},
        {"name": "INTERNAL-source", "sourceStatus": 0, "actualRefreshRate": 60},
        {"sourceStatus": 0}])")),
        array(R"([
        {"name": "HDMI-1", "status": 1, "width": 3840, "height": 2160, "refreshRate": 59.94},
        {"name": "Internal", "status": 0, "refreshRate": 60},
        {"name": "Unknown", "status": 0, "refreshRate": 0}])"));
    QCOMPARE(MxParsers::inputs(QJsonArray()), QJsonArray());
}

void tst_MxParsers::monitoring_data()
{
    QTest::addColumn<QJsonObject>("data");
    // Each row checks cabinet 1 after applyMonitoring; a row without usable readings must leave
    // that cabinet's entry exactly as the layout had it.
    QTest::addColumn<QJsonObject>("cabinet1"); // the cabinet with id 1 afterwards

    const QJsonObject untouched = json(R"({"id": 1, "port": 0, "index": 0})");
    // Only the first rvCards entry counts, so the second card's temperature of 99 never reaches
    // the cabinet; voltage 5.126 is cut to 5.12.
    QTest::newRow("first card") << json(R"({"cabinets": [{"cabinetID": 1, "rvCards": [
        {"backupStatus": {"mode": 1, "status": 2}, "temperature": {"value": 36.5},
         "voltage": {"value": 5.126}}, {"temperature": {"value": 99}}]}]})")
                                << json(R"({"id": 1, "port": 0, "index": 0, "backup_mode": 1,
        "backup_status": 2, "temp_value": 36.5, "voltage_value": 5.12})");
    // An empty rvCards list, no cabinets and no data at all must add no keys, not zeros.
    QTest::newRow("empty rvCards")
        << json(R"({"cabinets": [{"cabinetID": 1, "rvCards": []}]})") << untouched;
    QTest::newRow("no cabinets") << json(R"({"cabinets": []})") << untouched;
    QTest::newRow("no data") << QJsonObject() << untouched;
}

void tst_MxParsers::monitoring()
{
    QFETCH(QJsonObject, data);
    QFETCH(QJsonObject, cabinet1);
    const QJsonArray cabinets = cabinetsOf(MxParsers::applyMonitoring(fourCabinets(), data));
    QCOMPARE(cabinets.at(0).toObject(), cabinet1);
}

void tst_MxParsers::brightnessBody()
{
    // All ids go out in layout order, and 50 percent becomes ratio 0.5, sent with nit 0 and
    // ratioCol false.
    QCOMPARE(MxParsers::brightnessBody(fourCabinets(), 50),
        json(R"({"idList": [1, 2, 11, 12], "nit": 0, "ratio": 0.5, "ratioCol": false})"));
}

void tst_MxParsers::testModeBody_data()
{
    QTest::addColumn<int>("port");
    QTest::addColumn<int>("card");
    QTest::addColumn<int>("mode");
    QTest::addColumn<QJsonObject>("body");
    // Port 255 and card 65535 select every port and every card. Modes are sent as other testmode
    // numbers (3 to 5, 9 to 3, 0 to 0, 10 to 4), while mode 11 leaves testmode out yet still lists
    // the ids.
    QTest::newRow("mode 3, port 1, every card")
        << 1 << 65535 << 3 << json(R"({"testmode": 5, "idList": [11, 12]})");
    // card is matched against each cabinet's index, so card 0 on every port picks 1 and 11, the
    // two index-0 cabinets.
    QTest::newRow("mode 9, every port, card 0")
        << 255 << 0 << 9 << json(R"({"testmode": 3, "idList": [1, 11]})");
    QTest::newRow("mode 0, one cabinet")
        << 0 << 1 << 0 << json(R"({"testmode": 0, "idList": [2]})");
    QTest::newRow("mode 10") << 0 << 0 << 10 << json(R"({"testmode": 4, "idList": [1]})");
    QTest::newRow("mode 11 sends no testmode")
        << 255 << 65535 << 11 << json(R"({"idList": [1, 2, 11, 12]})");
    // Port 5 has no cabinets, so no body is built; an empty object means there is nothing to send.
    QTest::newRow("no cabinet on port 5") << 5 << 65535 << 1 << QJsonObject();
}

void tst_MxParsers::testModeBody()
{
    QFETCH(int, port);
    QFETCH(int, card);
    QFETCH(int, mode);
    QFETCH(QJsonObject, body);
    QCOMPARE(MxParsers::testModeBody(fourCabinets(), port, card, mode), body);
}

// The body builders return an empty object for a layout without cabinets, while applyMonitoring
// returns the layout as it was.
void tst_MxParsers::emptyLayoutsGiveNothingToSend()
{
    const QJsonArray noCabinets = array(R"([{"canvases": [{"cabinets": []}]}, {}])");
    QCOMPARE(MxParsers::brightnessBody(QJsonArray(), 50), QJsonObject());
    QCOMPARE(MxParsers::brightnessBody(noCabinets, 50), QJsonObject());
    QCOMPARE(MxParsers::testModeBody(noCabinets, 255, 65535, 1), QJsonObject());
    // Details for a cabinet that does not exist add nothing, so an empty layout stays empty.
    QCOMPARE(MxParsers::applyCabinetDetails(QJsonArray(), array(R"([{"id": 1}])")), QJsonArray());
    // Both screens come back, including the empty object that has no canvases.
    QCOMPARE(MxParsers::applyMonitoring(noCabinets, QJsonObject()).size(), 2);
}

// Runs the tests without creating an application object, since these functions only handle JSON.
QTEST_APPLESS_MAIN(tst_MxParsers)
#include "tst_mxparsers.moc"
