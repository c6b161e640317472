/*
 * Exercises the layer editor LayerConfiguration and its preset-name dialog SavePreset. Most tests
 * build the editor alone: setDevice() and prepare() build rows for the model, updateLayerData()
 * feeds canned answers typed "request", "configure" or "presetName", and a QSignalSpy on layerData
 * captures what the editor sends as (address, serial, type, data). While the editor is online,
 * edits go out after SendDelayMs; while it is offline, they wait for the Apply button. The
 * window-modified flag stays set until a "configure" answer arrives with no edit made after the
 * last Apply. The last test wires the editor to a simulated VX controller through the worker pool,
 * as the devices dialog does, and checks the controller's stored blocks.
 */
#include "clientfixture.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devicesim/vxcontroller.h"
#include "drivers/drivercandidates.h"
#include "protocols/vxdecoders.h"
#include "ui/layercanvas.h"
#include "ui/layerconfiguration.h"
#include "ui/layerwidget.h"
#include "ui/savepreset.h"
#include "ui/switchbutton.h"
#include "widgettest.h"
#include "workerpoolfixture.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGraphicsSceneMouseEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QStandardPaths>
#include <QToolButton>

namespace {
// Milliseconds for each QTRY wait and for tearing down the pool.
constexpr int Timeout = 20000;
constexpr int Vx600 = 0x620E;
constexpr int Vx1000 = 0x620C; // three layers
// Model whose first layer is fixed on and cannot be fitted, with the depth box disabled (see
// layersAndDepthEntriesOfTheModel).
constexpr int Vx4sN = 0x612A;

// The first request carries this ip and serial; without serial and devtype the editor opens empty
// (unknownDeviceOpensEmpty).
QJsonObject device(int devtype)
{
    return QJsonObject {
        { "ip", "127.0.0.70" },
        { "serial", "AAAA-BBBB" },
        { "devtype", devtype },
    };
}

// An answer of message type "request" with one layer per object.
QJsonObject answer(const QJsonArray& layers)
{
    // The second preset is marked on, so activePreset() is 1; the third is not valid, so its name
    // "x" is replaced by "Preset 3".
    QJsonObject result = json(R"({"presets": [{"name": "Opening", "valid": true},
        {"name": "Show", "valid": true, "on": true}, {"name": "x", "valid": false}],
        "out_w": 1920, "out_h": 1080})");
    result.insert("layers", layers);
    return result;
}

// A full-output layer on source 1 with the crop on; tests copy it and change single keys.
const QJsonObject MainLayer = json(R"({"on": true, "prio": 0, "src": 1, "x": 0, "y": 0,
    "w": 1920, "h": 1080, "opacity": 255, "crop_on": true, "crop_x": 10, "crop_y": 20,
    "crop_w": 1900, "crop_h": 1060})");

// Argument 2 of a spied layerData call is the message type and argument 3 its JSON data.
QList<QJsonObject> sentOfType(const QSignalSpy& spy, const QString& type)
{
    QList<QJsonObject> sent;
    for (const QList<QVariant>& call : spy) {
        if (call.at(2).toString() == type)
            sent.append(call.at(3).toJsonObject());
    }
    return sent;
}

void sendMouse(QGraphicsItem* item, QEvent::Type type, const QPointF& scenePos)
{
    QGraphicsSceneMouseEvent event(type);
    event.setScenePos(scenePos);
    // Press and release carry the left button as the one that changed, a move carries none; the
    // held set is the left button except on release, as in a real drag.
    event.setButton(type == QEvent::GraphicsSceneMouseMove ? Qt::NoButton : Qt::LeftButton);
    event.setButtons(type == QEvent::GraphicsSceneMouseRelease ? Qt::NoButton : Qt::LeftButton);
    item->scene()->sendEvent(item, &event);
}

// Answers the next save-preset dialog with a slot and a name.
void answerNextSavePreset(int index, const QString& name, QStringList* entries)
{
    // Captures by value, so entries must outlive the dialog; every combo entry is recorded before
    // the choice, so tests can check how the slots were labelled.
    whenModal<SavePreset>([=](SavePreset* dialog) {
        auto* combo = child<QComboBox>(*dialog, "cmbIndex");
        for (int i = 0; i < combo->count(); ++i)
            entries->append(combo->itemText(i));
        combo->setCurrentIndex(index);
        child<QLineEdit>(*dialog, "edtName")->setText(name);
        child<QPushButton>(*dialog, "btnOk")->click();
    });
}
} // namespace

class tst_LayerConfiguration : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void savePresetDialog();

    void layersAndDepthEntriesOfTheModel_data();
    void layersAndDepthEntriesOfTheModel();
    void unknownDeviceOpensEmpty();
    void answerFillsRowsCanvasAndPresets();
    void unknownSourceIsShownInHexAndSentAsZero();
    void onlineEditsGoOutOnceAfterTheLastChange();
    void draggingTheRightEdgeWidensTheLayer();
    void offlineEditsWaitForApply();
    void switchingALayerOffHidesItsRectangle();
    void cropBoxesFollowTheCrop();
    void fitToOutputAndZoom();
    void closeAfterApplyStillAsks_data();
    void closeAfterApplyStillAsks();
    void presetsMenuChoices();
    void answeredApplyClosesWithoutAsking();
    void savedPresetNameIsShown();

    void layersAndPresetsOnTheSimulatedController();

private:
    std::unique_ptr<VxController> m_device;
};

void tst_LayerConfiguration::initTestCase()
{
    // Qt's test mode moves the writable standard locations to test folders, so the files these
    // tests cause stay apart from a user's own.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_LayerConfiguration::init()
{
    // Each test gets a fresh pool with the real driver candidates and short timings; the
    // simulated-controller test needs these to reach its device.
    WorkerPoolFixture::setUp(driverCandidates(WorkerPoolFixture::shortDriverTimings()));
}

void tst_LayerConfiguration::cleanup()
{
    cancelModalWatches();
    // The pool is torn down before the simulated controller is destroyed, so no worker is left
    // talking to a device that is gone.
    QVERIFY(WorkerPoolFixture::tearDown(Timeout));
    m_device.reset();
}

void tst_LayerConfiguration::savePresetDialog()
{
    QStringList names;
    for (int i = 1; i <= 10; ++i)
        names << QString("Scene %1").arg(i);
    SavePreset dialog;
    dialog.setNames(names);
    // -1 is not an entry; the dialog falls back to index 0.
    dialog.setCurrentIndex(-1);
    auto* combo = child<QComboBox>(dialog, "cmbIndex");
    QCOMPARE(combo->count(), 10);
    QCOMPARE(combo->itemText(0), "1 (Scene 1)");
    QCOMPARE(combo->itemText(9), "10 (Scene 10)");
    QCOMPARE(dialog.index(), 0);
    // Entries are numbered from 1 with the name in parentheses, while index() stays zero-based: "4
    // (Scene 4)" is index 3, and choosing it fills in its name.
    combo->setCurrentIndex(3);
    QCOMPARE(dialog.name(), "Scene 4");
    dialog.setCurrentIndex(10); // not an entry: nothing changes
    QCOMPARE(dialog.index(), 3);
    // An empty name does not block OK: the dialog is accepted and name() is empty, so callers must
    // handle that case.
    child<QLineEdit>(dialog, "edtName")->clear();
    child<QPushButton>(dialog, "btnOk")->click();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.name(), QString());
}

void tst_LayerConfiguration::layersAndDepthEntriesOfTheModel_data()
{
    QTest::addColumn<int>("devtype");
    QTest::addColumn<QStringList>("depth");
    QTest::addColumn<bool>("depthEnabled");
    // One depth entry per layer, with the first and last labelled; VX4S-N lists two entries even
    // though its depth box is off.
    QTest::newRow("VX1000: three layers")
        << Vx1000 << QStringList { "1-Most Back", "2", "3-Most Front" } << true;
    QTest::newRow("VX600: one layer") << Vx600 << QStringList { "1-Most Back" } << true;
    QTest::newRow("VX4S-N: fixed first layer")
        << Vx4sN << QStringList { "1-Most Back", "2-Most Front" } << false;
}

void tst_LayerConfiguration::layersAndDepthEntriesOfTheModel()
{
    QFETCH(int, devtype);
    QFETCH(QStringList, depth);
    QFETCH(bool, depthEnabled);

    LayerConfiguration dialog;
    dialog.setDevice(device(devtype));
    QSignalSpy requests(&dialog, &LayerConfiguration::layerData);
    // prepare() emits exactly one "request" with empty data for the device's ip and serial, and
    // builds one row per layer of the model.
    dialog.prepare();
    QCOMPARE(requests.size(), 1);
    QCOMPARE(requests.at(0), QVariantList({ "127.0.0.70", "AAAA-BBBB", "request", QJsonObject() }));
    auto* combo = child<QComboBox>(dialog, "cmbDepth");
    QStringList entries;
    for (int i = 0; i < combo->count(); ++i)
        entries << combo->itemText(i);
    QCOMPARE(entries, depth);
    QCOMPARE(dialog.layers().size(), depth.size());
    QCOMPARE(child<QListWidget>(dialog, "lstLayers")->currentRow(), 0);
    // The depth box is off only for VX4S-N.
    QCOMPARE(combo->isEnabled(), depthEnabled);
    LayerWidget* first = dialog.layers().first();
    // Each layer's rectangle is placed on the scene of the grView canvas.
    QCOMPARE(first->rect()->scene(), child<CustomView>(dialog, "grView")->scene());
    QCOMPARE(first->canFit(), devtype != Vx4sN);
    // On VX4S-N the first layer's switch is forced on and cannot be changed.
    if (devtype == Vx4sN) {
        QVERIFY(first->switchButton()->value());
        QVERIFY(!first->switchButton()->isEnabled());
    }
}

void tst_LayerConfiguration::unknownDeviceOpensEmpty()
{
    LayerConfiguration dialog;
    // With only an ip, prepare() sends nothing and builds no rows.
    dialog.setDevice(QJsonObject { { "ip", "127.0.0.70" } });
    QSignalSpy requests(&dialog, &LayerConfiguration::layerData);
    dialog.prepare();
    QCOMPARE(requests.size(), 0);
    QVERIFY(dialog.layers().isEmpty());
}

void tst_LayerConfiguration::answerFillsRowsCanvasAndPresets()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx1000));
    dialog.prepare();
    // Marked modified first, so the test can see that a "configure" answer leaves the flag set and
    // a "request" answer clears it.
    dialog.setWindowModified(true);
    QJsonObject pip = MainLayer;
    pip.insert("x", 100);
    pip.insert("w", 640);
    pip.insert("prio", 2);
    pip.insert("opacity", 200);
    // Four objects for three rows: the third is empty, so its rectangle stays hidden, and the
    // fourth has no row.
    QJsonArray layers { MainLayer, pip, QJsonObject(), QJsonObject() };

    // Answers of other types are ignored.
    dialog.updateLayerData(answer(layers), "configure", nullptr);
    QVERIFY(dialog.presetNames().isEmpty());
    QVERIFY(dialog.isWindowModified());

    dialog.updateLayerData(answer(layers), "request", nullptr);
    QVERIFY(!dialog.isWindowModified());
    QCOMPARE(dialog.presetNames(), QStringList({ "Opening", "Show", "Preset 3" }));
    QCOMPARE(dialog.activePreset(), 1);
    auto* view = child<CustomView>(dialog, "grView");
    QCOMPARE(view->outputRect()->text(), "Output (1920x1080)");
    QCOMPARE(view->outputRect()->rect(), QRectF(0, 0, 1920, 1080));

    LayerWidget* second = dialog.layers().at(1);
    // Width and height come from w and h, the position from x and y, and the z value equals prio,
    // here 2.
    QCOMPARE(second->sizeText(), "640x1080");
    QCOMPARE(second->rect()->pos(), QPointF(100, 0));
    QCOMPARE(second->rect()->rect(), QRectF(0, 0, 640, 1080));
    QCOMPARE(second->rect()->zValue(), 2.0);
    QVERIFY(second->rect()->isVisible());
    QCOMPARE(second->sourceBox()->currentText(), "HDMI-2");
    QCOMPARE(second->rect()->text(), "(2) HDMI-2");
    QVERIFY(!dialog.layers().at(2)->rect()->isVisible());

    // Choosing the row shows its values; the rectangle is selected with it.
    child<QListWidget>(dialog, "lstLayers")->setCurrentRow(1);
    QVERIFY(second->rect()->isSelected());
    QVERIFY(!dialog.layers().at(0)->rect()->isSelected());
    // Opacity is shown as a percentage of 255: 200 * 100 / 255 = 78.4, shown as 78; depth index 2
    // matches prio 2.
    QCOMPARE(child<QSpinBox>(dialog, "spnLX")->value(), 100);
    QCOMPARE(child<QSpinBox>(dialog, "spnLW")->value(), 640);
    QCOMPARE(child<QSpinBox>(dialog, "spnOpacity")->value(), 78);
    QCOMPARE(child<QComboBox>(dialog, "cmbDepth")->currentIndex(), 2);
    // Showing a row's values is not an edit.
    QVERIFY(!dialog.isWindowModified());

    // Selecting a rectangle on the canvas makes its row current.
    dialog.layers().at(0)->rect()->setSelected(true);
    QCOMPARE(child<QListWidget>(dialog, "lstLayers")->currentRow(), 0);
    QCOMPARE(child<QSpinBox>(dialog, "spnLW")->value(), 1920);

    // More layers in the answer than the model has rows: logged and skipped.
    dialog.updateLayerData(
        answer(QJsonArray { MainLayer, MainLayer, MainLayer, MainLayer }), "request", nullptr);
    QCOMPARE(dialog.layers().size(), 3);
}

void tst_LayerConfiguration::unknownSourceIsShownInHexAndSentAsZero()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx600));
    dialog.prepare();
    QJsonObject layer = MainLayer;
    // Source 10 is not a listed source: the box shows it as the hex "0a", and toLayerObject sends
    // both src and input as 0 for it.
    layer.insert("src", 10);
    dialog.updateLayerData(answer(QJsonArray { layer }), "request", nullptr);
    LayerWidget* first = dialog.layers().first();
    QCOMPARE(first->sourceBox()->currentText(), "0a");
    QCOMPARE(first->toLayerObject().value("src").toInt(), 0);
    QCOMPARE(first->toLayerObject().value("input").toInt(), 0);
    // A listed source goes out with its source and input codes.
    first->sourceBox()->setCurrentText("OPT-1");
    // OPT-1 goes out as src 4 with input -23, and the rectangle's label follows the new source.
    QCOMPARE(first->toLayerObject().value("src").toInt(), 4);
    QCOMPARE(first->toLayerObject().value("input").toInt(), -23);
    QCOMPARE(first->rect()->text(), "(1) OPT-1");
}

void tst_LayerConfiguration::onlineEditsGoOutOnceAfterTheLastChange()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx600));
    dialog.prepare();
    dialog.updateLayerData(answer(QJsonArray { MainLayer }), "request", nullptr);
    // Attached after the answer, so the first request is not counted.
    QSignalSpy sent(&dialog, &LayerConfiguration::layerData);
    auto* x = child<QSpinBox>(dialog, "spnLX");
    // Five x changes (2, 4, 6, 8, 10) and one height change come within one delay; a single
    // "configure" must follow, carrying the last values, x 10 and h 720.
    for (int value = 2; value <= 10; value += 2)
        x->setValue(value);
    child<QSpinBox>(dialog, "spnLH")->setValue(720);
    QVERIFY(child<QToolButton>(dialog, "btnSend")->isEnabled());
    QVERIFY(dialog.isWindowModified());
    // Nothing goes out at the moment of an edit.
    QCOMPARE(sent.size(), 0);
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, Timeout);
    // Three more delays pass, which shows that no second send follows.
    QTest::qWait(3 * LayerConfiguration::SendDelayMs);
    QCOMPARE(sent.size(), 1);
    const QJsonObject data = sent.at(0).at(3).toJsonObject();
    QCOMPARE(sent.at(0).at(2).toString(), "configure");
    const QJsonObject layer = data.value("layers").toArray().at(0).toObject();
    QCOMPARE(layer.value("x").toInt(), 10);
    QCOMPARE(layer.value("h").toInt(), 720);
    // The canvas follows the spin boxes: position (10, 0) and a size of 1920x720.
    QCOMPARE(dialog.layers().first()->rect()->pos(), QPointF(10, 0));
    QCOMPARE(dialog.layers().first()->sizeText(), "1920x720");
    // Sending does not count as applied.
    QVERIFY(dialog.isWindowModified());
}

void tst_LayerConfiguration::draggingTheRightEdgeWidensTheLayer()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx600));
    dialog.prepare();
    QJsonObject layer = MainLayer;
    layer.insert("x", 100);
    layer.insert("y", 50);
    layer.insert("w", 800);
    layer.insert("h", 600);
    dialog.updateLayerData(answer(QJsonArray { layer }), "request", nullptr);
    QSignalSpy sent(&dialog, &LayerConfiguration::layerData);
    LayerItemRect* rect = dialog.layers().first()->rect();

    // The layer spans x 100 to 900, so x 899 is on its right edge; three moves of 10 px end at
    // 929, widening it by 30 to 830 with the position unchanged.
    sendMouse(rect, QEvent::GraphicsSceneMousePress, QPointF(899, 300));
    for (int step = 1; step <= 3; ++step)
        sendMouse(rect, QEvent::GraphicsSceneMouseMove, QPointF(899 + 10 * step, 305));
    sendMouse(rect, QEvent::GraphicsSceneMouseRelease, QPointF(929, 305));

    QCOMPARE(rect->pos(), QPointF(100, 50));
    QCOMPARE(rect->rect(), QRectF(0, 0, 830, 600));
    QCOMPARE(dialog.layers().first()->sizeText(), "830x600");
    QCOMPARE(child<QSpinBox>(dialog, "spnLW")->value(), 830);
    // A resize leaves the layer movable.
    QVERIFY(rect->flags() & QGraphicsItem::ItemIsMovable);
    // The whole drag yields one "configure" after the delay, with w 830.
    QTRY_COMPARE_WITH_TIMEOUT(sent.size(), 1, Timeout);
    QTest::qWait(2 * LayerConfiguration::SendDelayMs);
    QCOMPARE(sent.size(), 1);
    QCOMPARE(
        sent.at(0).at(3).toJsonObject()["layers"].toArray().at(0).toObject()["w"].toInt(), 830);

    // The top-left corner moves the layer and shrinks it.
    sendMouse(rect, QEvent::GraphicsSceneMousePress, QPointF(101, 51));
    // (101, 51) is just inside the top-left corner at (100, 50); moving by (+20, -10) puts the
    // corner at (120, 40) and changes the size the other way: 830 - 20 = 810 wide, 600 + 10 = 610
    // high.
    sendMouse(rect, QEvent::GraphicsSceneMouseMove, QPointF(121, 41));
    sendMouse(rect, QEvent::GraphicsSceneMouseRelease, QPointF(121, 41));
    QCOMPARE(rect->pos(), QPointF(120, 40));
    QCOMPARE(rect->rect(), QRectF(0, 0, 810, 610));
    QCOMPARE(child<QSpinBox>(dialog, "spnLX")->value(), 120);
    QCOMPARE(child<QSpinBox>(dialog, "spnLH")->value(), 610);
}

void tst_LayerConfiguration::offlineEditsWaitForApply()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx600));
    dialog.prepare();
    dialog.updateLayerData(answer(QJsonArray { MainLayer }), "request", nullptr);
    auto* online = child<QToolButton>(dialog, "btnOnline");
    // The editor starts online; this click turns that off.
    online->click();
    QVERIFY(!online->isChecked());
    QSignalSpy sent(&dialog, &LayerConfiguration::layerData);
    child<QSpinBox>(dialog, "spnLY")->setValue(40);
    auto* apply = child<QToolButton>(dialog, "btnSend");
    QVERIFY(apply->isEnabled());
    // Two send delays pass with nothing sent, since offline edits wait for Apply.
    QTest::qWait(2 * LayerConfiguration::SendDelayMs);
    QCOMPARE(sent.size(), 0);
    apply->click();
    // Apply sends at once, without the delay.
    QCOMPARE(sentOfType(sent, "configure").size(), 1);
    // Going online sends what is pending at once.
    online->click();
    // The count is two right after the click, with no wait.
    QCOMPARE(sentOfType(sent, "configure").size(), 2);
    QCOMPARE(
        sentOfType(sent, "configure").last()["layers"].toArray().at(0).toObject()["y"].toInt(), 40);
}

void tst_LayerConfiguration::switchingALayerOffHidesItsRectangle()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx1000));
    dialog.prepare();
    dialog.updateLayerData(answer(QJsonArray { MainLayer, MainLayer }), "request", nullptr);
    LayerWidget* second = dialog.layers().at(1);
    QVERIFY(second->rect()->isVisible());
    // A real mouse click, so the switch reacts as it does for a user.
    QTest::mouseClick(second->switchButton(), Qt::LeftButton);
    QVERIFY(!second->rect()->isVisible());
    // A layer that is switched off keeps its row; only its rectangle hides, and "on" goes out
    // false.
    QCOMPARE(child<QListWidget>(dialog, "lstLayers")->count(), 3);
    QVERIFY(dialog.isWindowModified());
    QCOMPARE(second->toLayerObject().value("on").toBool(), false);
}

void tst_LayerConfiguration::cropBoxesFollowTheCrop()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx1000));
    dialog.prepare();
    QJsonObject noCrop = MainLayer;
    // noCrop has no crop keys at all; cropOff keeps the crop rectangle but has crop_on false.
    for (const char* key : { "crop_on", "crop_x", "crop_y", "crop_w", "crop_h" })
        noCrop.remove(key);
    QJsonObject cropOff = MainLayer;
    cropOff.insert("crop_on", false);
    dialog.updateLayerData(answer(QJsonArray { MainLayer, noCrop, cropOff }), "request", nullptr);
    auto* list = child<QListWidget>(dialog, "lstLayers");
    auto* crop = child<QCheckBox>(dialog, "chkCrop");
    auto* cropX = child<QSpinBox>(dialog, "spnCropX");

    list->setCurrentRow(0);
    QVERIFY(crop->isEnabled());
    QVERIFY(crop->isChecked());
    QVERIFY(cropX->isEnabled());
    QCOMPARE(cropX->value(), 10);
    QCOMPARE(child<QSpinBox>(dialog, "spnCropH")->value(), 1060);

    // Without a crop rectangle the layer cannot be cropped.
    list->setCurrentRow(1);
    QVERIFY(!crop->isEnabled());
    QVERIFY(!crop->isChecked());
    QVERIFY(!cropX->isEnabled());

    list->setCurrentRow(2);
    QVERIFY(crop->isEnabled());
    QVERIFY(!crop->isChecked());
    QVERIFY(!cropX->isEnabled());
    // Checking the box enables the crop spin boxes; crop_w keeps 1900 from the answer while crop_x
    // becomes 64.
    crop->setChecked(true);
    QVERIFY(cropX->isEnabled());
    cropX->setValue(64);
    const QJsonObject sent = dialog.layers().at(2)->toLayerObject();
    QCOMPARE(sent.value("crop_on").toBool(), true);
    QCOMPARE(sent.value("crop_x").toInt(), 64);
    QCOMPARE(sent.value("crop_w").toInt(), 1900);

    // No current row: the editors are off.
    list->setCurrentRow(-1);
    QVERIFY(!child<QSpinBox>(dialog, "spnLX")->isEnabled());
    QVERIFY(!crop->isEnabled());
}

void tst_LayerConfiguration::fitToOutputAndZoom()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx1000));
    dialog.prepare();
    QJsonObject small = MainLayer;
    small.insert("x", 300);
    small.insert("w", 200);
    small.insert("h", 100);
    dialog.updateLayerData(answer(QJsonArray { small }), "request", nullptr);
    LayerWidget* first = dialog.layers().first();
    // Moves the layer to (0, 0) with the output size 1920x1080 from out_w and out_h, and marks the
    // window modified.
    first->on_fitToOutput();
    QCOMPARE(first->rect()->pos(), QPointF(0, 0));
    QCOMPARE(first->sizeText(), "1920x1080");
    QCOMPARE(child<QSpinBox>(dialog, "spnLW")->value(), 1920);
    QVERIFY(dialog.isWindowModified());

    auto* view = child<CustomView>(dialog, "grView");
    // Reset to identity so the zoom factors below are exact.
    view->setTransform(QTransform::fromScale(1.0, 1.0));
    // One wheel step of 120 up scales by 1.1; each step down divides by 1.1, so two give 1.1 / 1.1
    // / 1.1 = 1 / 1.1.
    QWheelEvent up(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, 120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &up);
    QCOMPARE(view->transform().m11(), 1.1);
    QCOMPARE(view->transform().m22(), 1.1);
    QWheelEvent down(QPointF(10, 10), QPointF(10, 10), QPoint(), QPoint(0, -120), Qt::NoButton,
        Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(view->viewport(), &down);
    QApplication::sendEvent(view->viewport(), &down);
    QCOMPARE(view->transform().m11(), 1.0 / 1.1);
}

void tst_LayerConfiguration::closeAfterApplyStillAsks_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("open");
    // The answer given to the close question, and whether the editor must still be open
    // afterwards.
    QTest::newRow("no keeps it open") << int(QMessageBox::No) << true;
    QTest::newRow("yes closes") << int(QMessageBox::Yes) << false;
}

void tst_LayerConfiguration::closeAfterApplyStillAsks()
{
    QFETCH(int, answer);
    QFETCH(bool, open);
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx600));
    dialog.prepare();
    dialog.show();
    // Offline, so the edit waits for Apply; Apply sends it, but no "configure" answer arrives
    // here, so the window stays modified and closing must ask.
    child<QToolButton>(dialog, "btnOnline")->click();
    child<QSpinBox>(dialog, "spnLX")->setValue(8);
    child<QToolButton>(dialog, "btnSend")->click();
    SeenMessageBox box;
    // Set before the close click, because the question box opens modally inside it.
    answerNextMessageBox(QMessageBox::StandardButton(answer), &box);
    child<QToolButton>(dialog, "btnClose")->click();
    QVERIFY(box.seen);
    QCOMPARE(box.title, "Close");
    QCOMPARE(box.text, "Changes were not applied to the device. Close anyway ?");
    QCOMPARE(dialog.isVisible(), open);
}

// The controller's answer to APPLY means the edits are on it; an edit made after the APPLY is
// not covered by that answer.
void tst_LayerConfiguration::answeredApplyClosesWithoutAsking()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx600));
    dialog.prepare();
    dialog.show();
    // Online here, so the edit can also go out after the send delay; the test relies only on the
    // answers below.
    child<QSpinBox>(dialog, "spnLX")->setValue(8);
    child<QToolButton>(dialog, "btnSend")->click();
    // This edit comes after the Apply, so the next "configure" answer does not clear the flag.
    child<QSpinBox>(dialog, "spnLX")->setValue(9);
    dialog.updateLayerData(answer(QJsonArray { MainLayer }), "configure", nullptr);
    QVERIFY(dialog.isWindowModified());

    child<QToolButton>(dialog, "btnSend")->click();
    // No edit follows the second Apply, so its answer clears the flag and disables Apply.
    dialog.updateLayerData(answer(QJsonArray { MainLayer }), "configure", nullptr);
    QVERIFY(!dialog.isWindowModified());
    QVERIFY(!child<QToolButton>(dialog, "btnSend")->isEnabled());
    SeenMessageBox box;
    // The watch would answer No; it stays unseen because closing a clean editor asks nothing.
    answerNextMessageBox(QMessageBox::No, &box);
    child<QToolButton>(dialog, "btnClose")->click();
    QVERIFY(!box.seen);
    QVERIFY(!dialog.isVisible());
}

// Save Preset tells the name limit, and the dialog shows the name the device now holds.
void tst_LayerConfiguration::savedPresetNameIsShown()
{
    SavePreset ask;
    // The label text is a literal here, so it must change together with MaxNameLength.
    QCOMPARE(child<QLineEdit>(ask, "edtName")->maxLength(), SavePreset::MaxNameLength);
    QCOMPARE(child<QLabel>(ask, "lblNameLimit")->text(), "At most 20 characters.");

    LayerConfiguration dialog;
    dialog.setDevice(device(Vx600));
    dialog.prepare();
    dialog.updateLayerData(answer(QJsonArray { MainLayer }), "request", nullptr);
    // The asker takes the place of the save dialog: it picks index 2 with the name "Stage" and
    // returns true to go ahead.
    dialog.setPresetNameAsker([](const QStringList&, int, int* index, QString* name) {
        *index = 2;
        *name = QStringLiteral("Stage");
        return true;
    });
    // choosePreset(-1) saves rather than activates; the status shows index 2 as preset 3.
    dialog.choosePreset(-1);
    QCOMPARE(dialog.statusText(), "Saving preset 3...");
    // A "presetName" answer replaces the names, and the preset marked on becomes the active one.
    dialog.updateLayerData(json(R"({"presets": [{"name": "Opening", "valid": true},
        {"name": "Show", "valid": true}, {"name": "Stage", "valid": true, "on": true}]})"),
        "presetName", nullptr);
    QCOMPARE(dialog.statusText(), QString::fromUtf8("Preset 3 saved as \u201cStage\u201d."));
    QCOMPARE(dialog.presetNames().value(2), "Stage");
    QCOMPARE(dialog.activePreset(), 2);
}

void tst_LayerConfiguration::presetsMenuChoices()
{
    LayerConfiguration dialog;
    dialog.setDevice(device(Vx600));
    dialog.prepare();
    dialog.updateLayerData(answer(QJsonArray { MainLayer }), "request", nullptr);
    QSignalSpy sent(&dialog, &LayerConfiguration::layerData);

    // A non-negative choice activates the preset: one "setPreset" whose num is the zero-based
    // index.
    dialog.choosePreset(2);
    QCOMPARE(sent.size(), 1); // nothing modified: no configuration first
    QCOMPARE(sent.at(0).at(2).toString(), "setPreset");
    QCOMPARE(sent.at(0).at(3).toJsonObject(), json(R"({"num": 2})"));

    // Edits go out before the preset request.
    child<QToolButton>(dialog, "btnOnline")->click();
    // Offline, so the x edit is still pending when the save starts, and it goes out as "configure"
    // before the name.
    child<QSpinBox>(dialog, "spnLX")->setValue(4);
    QStringList entries;
    // Without an asker set, saving opens SavePreset modally; it is answered with slot 2 and
    // "Stage".
    answerNextSavePreset(2, "Stage", &entries);
    dialog.choosePreset(-1);
    // Slot labels use the answer's names, "Preset 3" included.
    QCOMPARE(entries, QStringList({ "1 (Opening)", "2 (Show)", "3 (Preset 3)" }));
    QCOMPARE(sent.at(1).at(2).toString(), "configure");
    QCOMPARE(sent.at(2).at(2).toString(), "presetName");
    QCOMPARE(sent.at(2).at(3).toJsonObject(), json(R"({"num": 2, "name": "Stage"})"));

    // A cancelled save sends no name.
    dialog.setPresetNameAsker([](const QStringList&, int, int*, QString*) { return false; });
    // An asker that returns false cancels the save.
    dialog.choosePreset(-1);
    QCOMPARE(sentOfType(sent, "presetName").size(), 1);
}

void tst_LayerConfiguration::layersAndPresetsOnTheSimulatedController()
{
    const QString ip = QStringLiteral("127.0.0.75");
    // A simulated controller with the VX600 profile, served on a loopback address from its own
    // thread.
    m_device = std::make_unique<VxController>(VxProfiles::vx600());
    QVERIFY(m_device->startInThread(QHostAddress(ip)));
    // Spied before setDevices, so an early update cannot be missed.
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceRegistry::instance().addNamed(ip, QStringLiteral("test"));
    FetchController::instance()->setDevices({ ip });
    // Waits for a deviceUpdated for this ip whose second argument is 0; the serial and the
    // document are read only after that.
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            for (const QList<QVariant>& update : updates) {
                if (update.at(0).toString() == ip && update.at(1).toInt() == 0)
                    return true;
            }
            return false;
        }(),
        Timeout);
    const QString serial = DeviceRegistry::instance().serialForIp(ip);
    const QJsonObject document = DeviceDataStore::instance().document(serial);
    QCOMPARE(document.value("devtype").toInt(), Vx600);

    // Wired as the devices dialog wires it: requests to the worker, answers back.
    LayerConfiguration dialog;
    dialog.setDevice(document);
    // Each layerData request goes to the worker of its address, and each presetsInformationReady
    // comes back into updateLayerData.
    connect(&dialog, &LayerConfiguration::layerData, this,
        [](const QString& address, const QString&, const QString& type, const QJsonObject& data) {
            FetchController::instance()->withFetcher(address, [&](DeviceInfoFetcher* worker) {
                worker->presetsInformation(type, data, nullptr);
            });
        });
    connect(FetchController::instance(), &FetchController::presetsInformationReady, &dialog,
        &LayerConfiguration::updateLayerData);
    dialog.prepare();
    LayerWidget* layer = dialog.layers().first();
    // The answer to the request from prepare() arrives asynchronously, hence the wait.
    QTRY_COMPARE_WITH_TIMEOUT(layer->sizeText(), "1920x1080", Timeout);
    QCOMPARE(dialog.presetNames().at(0), "Opening");
    QCOMPARE(dialog.activePreset(), 1);
    QCOMPARE(layer->sourceBox()->currentText(), "HDMI-1");

    // Offline edits, then APPLY: the layer and crop registers hold the written blocks.
    child<QToolButton>(dialog, "btnOnline")->click();
    // The editor is offline, so these edits all go out together on Apply.
    child<QSpinBox>(dialog, "spnLX")->setValue(100);
    child<QSpinBox>(dialog, "spnLY")->setValue(50);
    child<QSpinBox>(dialog, "spnLW")->setValue(1280);
    child<QSpinBox>(dialog, "spnLH")->setValue(720);
    child<QSpinBox>(dialog, "spnOpacity")->setValue(50);
    child<QSpinBox>(dialog, "spnCropX")->setValue(32);
    child<QComboBox>(dialog, "cmbDepth")->setCurrentIndex(0);
    layer->sourceBox()->setCurrentText("SDI");
    QVERIFY(dialog.isWindowModified());
    child<QToolButton>(dialog, "btnSend")->click();
    // Opacity 50 % becomes 50 * 255 / 100 = 127.5, sent as 128; depth entry 0 gives prio 0 and SDI
    // gives src 3.
    const QJsonObject expected = json(R"({"on": true, "prio": 0, "src": 3, "x": 100, "y": 50,
        "w": 1280, "h": 720, "opacity": 128})");
    // Waits until the controller holds the written layer block, decoded back to JSON.
    QTRY_COMPARE_WITH_TIMEOUT(VxDecoders::decodeLayer(m_device->layerBlock(0)), expected, Timeout);
    QCOMPARE(quint8(m_device->layerBlock(0).at(4)), quint8(48)); // the SDI input code
    // The controller's answer to the APPLY: the edits are on it, nothing is left to apply.
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isWindowModified(), Timeout);
    // Only crop_x was edited; crop_y, crop_w and crop_h keep the values the editor read from the
    // controller.
    const QJsonObject crop = VxDecoders::decodeCrop(m_device->cropBlock(0));
    QCOMPARE(crop, json(R"({"crop_on": true, "crop_x": 32, "crop_y": 20, "crop_w": 1900,
            "crop_h": 1060})"));
    QCOMPARE(layer->sizeText(), "1280x720");
    QCOMPARE(layer->sourceBox()->currentText(), "SDI");

    // Save as preset 3 named "Stage": the device stores it and makes it current.
    dialog.setPresetNameAsker([](const QStringList& names, int active, int* index, QString* name) {
        // The asker checks that it got all ten preset names and active 1; otherwise it cancels,
        // and the wait for preset 2 below fails.
        if (names.size() != 10 || active != 1)
            return false;
        *index = 2;
        *name = QStringLiteral("Stage");
        return true;
    });
    dialog.choosePreset(-1);
    // The controller makes the saved preset current.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->currentPreset(), 2, Timeout);
    // Refresh asks for the presets again, so the new name shows up in the editor.
    child<QToolButton>(dialog, "btnRefresh")->click();
    QTRY_COMPARE_WITH_TIMEOUT(dialog.presetNames().value(2), "Stage", Timeout);
    // Block 3 holds the name from byte 1, ended by a zero byte.
    QCOMPARE(m_device->presetBlock(3).mid(1, 6), QByteArray("Stage\0", 6));
    QCOMPARE(dialog.activePreset(), 2);

    // Activating the first preset brings its layers back.
    dialog.choosePreset(0);
    // Activation is confirmed by the controller's answer, hence the wait before checking the
    // controller itself.
    QTRY_COMPARE_WITH_TIMEOUT(dialog.activePreset(), 0, Timeout);
    QCOMPARE(m_device->currentPreset(), 0);
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_LayerConfiguration)
#include "tst_layerconfiguration.moc"
