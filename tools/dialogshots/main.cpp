// Renders the editor dialogs with demo content to PNG files, for the documentation. Runs on any Qt
// platform; scripts call it with QT_QPA_PLATFORM=offscreen. Usage: tarn-dialog-shots [directory]
#include "protocols/rawframetext.h"
#include "ui/brightnesssetup.h"
#include "ui/layerconfiguration.h"
#include "ui/modbussender.h"
#include "ui/savepreset.h"

#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStandardPaths>
#include <QTextStream>

namespace {
// Input that is not valid JSON gives an empty object, and a dialog fed that object shows no demo
// content.
QJsonObject json(const char* text)
{
    return QJsonDocument::fromJson(text).object();
}

// The widget is shown and pending events are processed before grab(), so the layout and paint are
// done when the image is taken. The result is reported on stdout either way.
bool save(QWidget& widget, const QString& directory, const QString& name)
{
    widget.show();
    QApplication::processEvents();
    const QString path = QDir(directory).filePath(name);
    const bool saved = widget.grab().save(path);
    QTextStream(stdout) << (saved ? "wrote " : "failed to write ") << path << '\n';
    widget.hide();
    return saved;
}

bool brightness(const QString& directory)
{
    BrightnessSetup dialog;
    dialog.setMsgType(BrightnessSetup::DeviceScheduleType);
    // Schedule times are milliseconds since midnight: 21600000 is 6:00 and 82800000 is 23:00.
    dialog.setData(json(R"({"type": 0, "schedule": [
        {"time": 0, "value": 10}, {"time": 21600000, "value": 30},
        {"time": 28800000, "value": 80}, {"time": 64800000, "value": 100},
        {"time": 75600000, "value": 60}, {"time": 82800000, "value": 20}],
        "sensor": [{"lux": 0, "value": 20}, {"lux": 1000, "value": 50},
        {"lux": 10000, "value": 100}], "sensor_poll": 60000})"));
    return save(dialog, directory, QStringLiteral("brightness-schedule.png"));
}

bool rawSender(const QString& directory)
{
    ModbusSender dialog;
    dialog.applySample(QStringLiteral("[READ] Send Card Serial in 16000000"));
    const QString reply = QStringLiteral("AA550013FE000000000000001600000008001122334455667788");
    // The sample reply only gets its trailing checksum here, computed from the text before it.
    dialog.setReply(reply + RawFrameText::checksumText(reply));
    return save(dialog, directory, QStringLiteral("raw-command-sender.png"));
}

bool layers(const QString& directory)
{
    LayerConfiguration dialog;
    dialog.setDevice(json(R"({"ip": "127.0.0.10", "serial": "1122-3344-5566-7788",
        "devtype": 25100})"));
    // The dialog is prepared, sized and shown first, so the answer below arrives in a dialog that
    // is already laid out.
    dialog.prepare();
    dialog.resize(1024, 768);
    dialog.show();
    QApplication::processEvents();
    QJsonObject answer = json(R"({"out_w": 1920, "out_h": 1080, "presets": [
        {"name": "Opening", "valid": true}, {"name": "Show", "valid": true, "on": true}]})");
    // Only the first layer carries crop fields; the other two omit them.
    answer.insert(QStringLiteral("layers"),
        QJsonDocument::fromJson(R"([
        {"on": true, "prio": 0, "src": 0, "x": 0, "y": 0, "w": 1920, "h": 1080,
         "opacity": 255, "crop_on": false, "crop_x": 0, "crop_y": 0, "crop_w": 1920,
         "crop_h": 1080},
        {"on": true, "prio": 1, "src": 2, "x": 1100, "y": 80, "w": 720, "h": 405,
         "opacity": 230},
        {"on": true, "prio": 2, "src": 4, "x": 120, "y": 620, "w": 640, "h": 360,
         "opacity": 200}])")
            .array());
    dialog.updateLayerData(answer, QStringLiteral("request"), nullptr);
    return save(dialog, directory, QStringLiteral("layer-configuration.png"));
}

bool savePreset(const QString& directory)
{
    SavePreset dialog;
    dialog.setNames(
        { QStringLiteral("Opening"), QStringLiteral("Show"), QStringLiteral("Preset 3") });
    // Index 1 selects "Show" among the three names.
    dialog.setCurrentIndex(1);
    return save(dialog, directory, QStringLiteral("save-preset.png"));
}
} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    // Never the operator's own command history.
    QStandardPaths::setTestModeEnabled(true);
    const QString directory
        = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("docs/screenshots");
    // If the output directory cannot be created, the program exits with 1 before any dialog is
    // rendered.
    if (!QDir().mkpath(directory))
        return 1;
    const bool ok
        = brightness(directory) & rawSender(directory) & layers(directory) & savePreset(directory);
    return ok ? 0 : 1;
}
