#pragma once

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QStringList>
#include <QTimer>

#include <functional>
#include <memory>

class LayerWidget;
class QListWidgetItem;

namespace Ui {
class LayerConfiguration;
}

// The picture layers of a video processor: a row per layer on the left and the layers as coloured
// rectangles over the output area on a zoomable canvas, kept in step; position, size, depth order,
// opacity, crop and source; and the presets. It talks to the device only through layerData and
// hears back through updateLayerData.
class QLabel;

class LayerConfiguration : public QDialog
{
    Q_OBJECT

public:
    static constexpr int SendDelayMs = 500;

    // Asks for a preset slot and name (the save-preset dialog by default); false when cancelled.
    using PresetNameAsker
        = std::function<bool(const QStringList& names, int active, int* index, QString* name)>;

    explicit LayerConfiguration(QWidget* parent = nullptr);
    ~LayerConfiguration() override;

    // The device, from its document: "serial", "ip" and "devtype".
    void setDevice(const QJsonObject& document);
    // Builds the layers and asks the device for them, then runs the dialog. A device of unknown
    // type gets an empty dialog.
    int exec() override;
    // The opening work of exec() without running the dialog (tests, screenshots); runs once.
    void prepare();

    QList<LayerWidget*> layers() const { return m_layers; }
    QStringList presetNames() const { return m_presetNames; }
    int activePreset() const { return m_activePreset; }
    void setPresetNameAsker(PresetNameAsker asker) { m_askPresetName = std::move(asker); }
    // The line under the layers that tells what the last preset save came to.
    QString statusText() const;
    // Acts on a choice of the presets menu: 0-9 activates that preset, -1 saves ("Save...").
    void choosePreset(int choice);

    // Widget reports, connected in code.
    void on_updateUI(LayerWidget* wdg);
    void on_updateSelection(LayerWidget* wdg);
    void on_updateTimer();
    void on_requestDeviceUpdate();
    void on_fitToOutput(LayerWidget* me);

signals:
    void layerData(QString ip, QString serial, QString type, QJsonObject dataObject);

public slots:
    void updateLayerData(QJsonObject dataObject, QString msgType, void* custom);

private slots:
    void on_btnClose_clicked();
    void on_btnRefresh_clicked();
    void on_lstLayers_currentItemChanged(QListWidgetItem* current, QListWidgetItem* previous);
    void on_spnLX_valueChanged(int);
    void on_spnLW_valueChanged(int);
    void on_spnOpacity_valueChanged(int);
    void on_chkCrop_stateChanged(int);
    void on_cmbDepth_currentIndexChanged(int);
    void on_btnOnline_clicked();
    void on_spnCropX_valueChanged(int);
    void on_btnPresets_clicked();
    void on_btnSend_clicked();

private:
    // The device's answer to a preset name: the name it now holds for the slot.
    void showSavedPreset(const QJsonObject& answer);
    void buildLayers();
    void sendConfiguration();
    LayerWidget* currentLayer() const;
    LayerWidget* layerAt(int row) const;

    std::unique_ptr<Ui::LayerConfiguration> ui;
    int m_devtype = 0;
    QString m_ip;
    QString m_serial;
    QStringList m_presetNames;
    int m_activePreset = -1;
    QTimer m_sendTimer;
    QList<LayerWidget*> m_layers;
    bool m_opened = false;
    // Edits made, and the edit count the last APPLY carried: the answer to that APPLY clears the
    // modified flag only when no edit came after it.
    quint64 m_edits = 0;
    quint64 m_sentEdits = 0;
    bool m_applyPending = false; // an APPLY went out and its answer has not come
    int m_savingPreset = -1; // the slot of a preset name sent, until the device answers
    QLabel* m_status = nullptr; // what the last preset save came to
    PresetNameAsker m_askPresetName;
};
