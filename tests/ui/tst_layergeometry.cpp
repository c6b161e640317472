/*
 * Checks the plain helpers of LayerGeometry that a layer editor relies on. They find the edge or
 * corner under a point and its cursor, resize a rectangle by a drag, step the zoom, label depths
 * and convert opacity. They also read and write layer, preset and output JSON objects. Each case
 * calls a helper directly with fixed numbers, so no widget is involved. The send case also depends
 * on the source and input tables ModelTables gives for one model code.
 */
#include "protocols/modeltables.h"
#include "ui/layergeometry.h"

#include <QJsonDocument>
#include <QtTest>

using namespace LayerGeometry;

namespace {
// Turns literal JSON into expected values; text that fails to parse, or is not an object, yields
// an empty object.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// Model code handed to ModelTables in sentLayerObject; the expected src and input numbers there
// hold only for the tables it selects.
constexpr int Vx600 = 0x620E;
} // namespace

// Each private slot is one case, and a slot ending in _data supplies the rows QtTest runs its
// namesake with.
class tst_LayerGeometry : public QObject
{
    Q_OBJECT
private slots:
    void handles_data();
    void handles();
    void resizing_data();
    void resizing();
    void zoomSteps();
    void depthEntries_data();
    void depthEntries();
    void opacityScale_data();
    void opacityScale();
    void receivedLayerObject();
    void sentLayerObject_data();
    void sentLayerObject();
    void presetsAndOutput();
};

void tst_LayerGeometry::handles_data()
{
    QTest::addColumn<QPointF>("point");
    QTest::addColumn<int>("handle");
    QTest::addColumn<int>("cursor");

    // The layer at (100, 100), 400 x 300.
    QTest::newRow("top left") << QPointF(105, 105) << int(TopLeft) << int(Qt::SizeFDiagCursor);
    // (300, 81) is 19 units above the top edge and (520, 250) is 20 units right of it, yet both
    // still pick an edge. 21 units inside the left edge is already Inside.
    QTest::newRow("top") << QPointF(300, 81) << int(Top) << int(Qt::SizeVerCursor);
    QTest::newRow("top right") << QPointF(495, 110) << int(TopRight) << int(Qt::SizeBDiagCursor);
    QTest::newRow("right, 20 units out")
        << QPointF(520, 250) << int(Right) << int(Qt::SizeHorCursor);
    QTest::newRow("bottom right") << QPointF(490, 390) << int(BottomRight)
                                  << int(Qt::SizeFDiagCursor);
    QTest::newRow("bottom") << QPointF(300, 405) << int(Bottom) << int(Qt::SizeVerCursor);
    QTest::newRow("bottom left") << QPointF(110, 395) << int(BottomLeft)
                                 << int(Qt::SizeBDiagCursor);
    QTest::newRow("left") << QPointF(85, 250) << int(Left) << int(Qt::SizeHorCursor);
    QTest::newRow("inside") << QPointF(300, 250) << int(Inside) << int(Qt::SizeAllCursor);
    QTest::newRow("21 units inside the left edge")
        << QPointF(121, 250) << int(Inside) << int(Qt::SizeAllCursor);
}

void tst_LayerGeometry::handles()
{
    QFETCH(QPointF, point);
    QFETCH(int, handle);
    QFETCH(int, cursor);
    // The rectangle is local, (0, 0, 400, 300), and the first argument places it at (100, 100);
    // the test points are in the outer coordinates.
    const Handle found = handleAt(QPointF(100, 100), QRectF(0, 0, 400, 300), point);
    QCOMPARE(int(found), handle);
    // Opposite corners share a cursor: TopLeft and BottomRight give SizeFDiagCursor, TopRight and
    // BottomLeft SizeBDiagCursor.
    QCOMPARE(int(cursorFor(found)), cursor);
}

void tst_LayerGeometry::resizing_data()
{
    QTest::addColumn<int>("handle");
    QTest::addColumn<QRectF>("result");

    // From (100, 100, 400, 300), dragged by (30, 10).
    QTest::newRow("inside: no change") << int(Inside) << QRectF(100, 100, 400, 300);
    // A handle moves only its own edges. TopLeft shifts left by 30 and top by 10, so 400 x 300
    // becomes 370 x 290 while right and bottom stay at 500 and 400.
    QTest::newRow("top left") << int(TopLeft) << QRectF(130, 110, 370, 290);
    QTest::newRow("top") << int(Top) << QRectF(100, 110, 400, 290);
    QTest::newRow("top right") << int(TopRight) << QRectF(100, 110, 430, 290);
    QTest::newRow("right") << int(Right) << QRectF(100, 100, 430, 300);
    QTest::newRow("bottom right") << int(BottomRight) << QRectF(100, 100, 430, 310);
    QTest::newRow("bottom") << int(Bottom) << QRectF(100, 100, 400, 310);
    QTest::newRow("bottom left") << int(BottomLeft) << QRectF(130, 100, 370, 310);
    QTest::newRow("left") << int(Left) << QRectF(130, 100, 370, 300);
}

void tst_LayerGeometry::resizing()
{
    QFETCH(int, handle);
    QFETCH(QRectF, result);
    QCOMPARE(resized(QRectF(100, 100, 400, 300), Handle(handle), 30, 10), result);
    // No minimum: a drag past the opposite edge gives a negative size.
    QCOMPARE(resized(QRectF(0, 0, 10, 10), Left, 30, 0), QRectF(30, 0, -20, 10));
}

void tst_LayerGeometry::zoomSteps()
{
    // Each 120 wheel units multiply or divide by 1.1, and QCOMPARE on doubles is fuzzy, so 1.1 /
    // 1.1 matches 1.0. A delta of 0 counts as zooming out.
    QCOMPARE(zoomed(1.0, 120), 1.1);
    QCOMPARE(zoomed(1.1, -120), 1.0);
    QCOMPARE(zoomed(2.0, 0), 2.0 / 1.1);
}

void tst_LayerGeometry::depthEntries_data()
{
    QTest::addColumn<int>("count");
    QTest::addColumn<QStringList>("labels");
    // With one layer only the back label appears; middle depths carry just their number.
    QTest::newRow("one layer") << 1 << QStringList { "1-Most Back" };
    QTest::newRow("two layers") << 2 << QStringList { "1-Most Back", "2-Most Front" };
    QTest::newRow("three layers") << 3 << QStringList { "1-Most Back", "2", "3-Most Front" };
}

void tst_LayerGeometry::depthEntries()
{
    QFETCH(int, count);
    QFETCH(QStringList, labels);
    QCOMPARE(depthLabels(count), labels);
}

void tst_LayerGeometry::opacityScale_data()
{
    QTest::addColumn<int>("opacity");
    QTest::addColumn<int>("percent");
    QTest::addColumn<int>("back");
    QTest::newRow("opaque") << 255 << 100 << 255;
    QTest::newRow("clear") << 0 << 0 << 0;
    // 200 * 100 / 255 = 78.4 gives 78, and back 78 * 255 / 100 = 198.9 gives 199, so the round
    // trip loses one step. 300 clamps to 100 percent.
    QTest::newRow("200") << 200 << 78 << 199;
    QTest::newRow("out of range") << 300 << 100 << 255;
}

void tst_LayerGeometry::opacityScale()
{
    QFETCH(int, opacity);
    QFETCH(int, percent);
    QFETCH(int, back);
    QCOMPARE(opacityPercent(opacity), percent);
    QCOMPARE(opacityFromPercent(percent), back);
}

void tst_LayerGeometry::receivedLayerObject()
{
    LayerState state;
    state.apply(json(R"({"on": true, "prio": 2, "src": 4, "x": -10, "y": 20, "w": 640,
        "h": 360, "opacity": 128, "crop_on": true, "crop_x": 1, "crop_y": 2, "crop_w": 300,
        "crop_h": 200})"));
    QVERIFY(state.on);
    QCOMPARE(state.priority, 2);
    QCOMPARE(state.source, 4);
    QCOMPARE(QRect(state.x, state.y, state.width, state.height), QRect(-10, 20, 640, 360));
    QCOMPARE(state.opacity, 128);
    QVERIFY(state.cropOn);
    QCOMPARE(state.crop, QRect(1, 2, 300, 200));

    // Missing keys are 0 or false; a crop of nothing is a null rectangle.
    state.apply(QJsonObject());
    // Fields missing from the object are reset, not kept. The crop becomes QRect(0, 0, 0, 0),
    // which isNull reports as null.
    QVERIFY(!state.on);
    QCOMPARE(state.width, 0);
    QVERIFY(state.crop.isNull());
}

void tst_LayerGeometry::sentLayerObject_data()
{
    QTest::addColumn<QString>("sourceText");
    QTest::addColumn<int>("src");
    QTest::addColumn<int>("input");

    // src and input are both looked up from the text in the two tables of the Vx600 model.
    QTest::newRow("HDMI-1") << "HDMI-1" << 0 << 17;
    QTest::newRow("SDI") << "SDI" << 3 << 48;
    // Codes of 128 and more go out as negative signed bytes.
    QTest::newRow("OPT-1") << "OPT-1" << 4 << -23;
    QTest::newRow("MOSAIC") << "MOSAIC" << 6 << -32;
    // Text found in neither table sends 0 for both.
    QTest::newRow("a source the tables lack") << "0a" << 0 << 0;
}

void tst_LayerGeometry::sentLayerObject()
{
    QFETCH(QString, sourceText);
    QFETCH(int, src);
    QFETCH(int, input);

    LayerState state;
    state.index = 2;
    state.on = true;
    state.priority = 1;
    state.x = 8;
    state.y = 16;
    state.width = 1280;
    state.height = 720;
    state.opacity = 255;
    state.cropOn = false;
    state.crop = QRect(0, 0, 64, 64);
    // Fields go out under the keys apply reads, with index added as num. Crop values are sent even
    // while crop_on is false.
    const QJsonObject object = state.toObject(
        sourceText, ModelTables::layerSources(Vx600), ModelTables::inputNames(Vx600));
    QCOMPARE(object.value("src").toInt(), src);
    QCOMPARE(object.value("input").toInt(), input);
    // Only src and input change per row, so they are dropped before comparing the rest.
    QJsonObject rest = object;
    rest.remove("src");
    rest.remove("input");
    QCOMPARE(rest, json(R"({"num": 2, "on": true, "prio": 1, "x": 8, "y": 16, "w": 1280, "h": 720,
            "opacity": 255, "crop_x": 0, "crop_y": 0, "crop_w": 64, "crop_h": 64,
            "crop_on": false})"));
    // 10 becomes "0a", the text the last row uses for a source absent from the tables.
    QCOMPARE(unknownSourceText(10), "0a");
}

void tst_LayerGeometry::presetsAndOutput()
{
    // An entry with valid false is named Preset plus its 1-based position, here Preset 2. A valid
    // entry keeps its name even when empty.
    const Presets presets = presetsFrom(QJsonDocument::fromJson(R"([
        {"name": "Opening", "valid": true, "on": true},
        {"name": "Hidden", "valid": false, "on": true},
        {"name": "Show", "valid": true, "on": true},
        {"name": "", "valid": true}])")
                                            .array());
    QCOMPARE(presets.names, QStringList({ "Opening", "Preset 2", "Show", "" }));
    // With on set in entries 0, 1 and 2, active comes out as 2; an empty array gives -1.
    QCOMPARE(presets.active, 2);
    QCOMPARE(presetsFrom(QJsonArray()).active, -1);
    // Missing out_x and out_y count as 0.
    QCOMPARE(outputArea(json(R"({"out_w": 1920, "out_h": 1080})")), QRect(0, 0, 1920, 1080));
    QCOMPARE(
        outputArea(json(R"({"out_x": 5, "out_y": 6, "out_w": 7, "out_h": 8})")), QRect(5, 6, 7, 8));
}

QTEST_MAIN(tst_LayerGeometry)
#include "tst_layergeometry.moc"
