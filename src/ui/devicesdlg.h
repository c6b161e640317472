#pragma once

#include "ui/devicelistmodel.h"

#include <QDialog>
#include <QJsonObject>
#include <QList>
#include <QMetaObject>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>

class Client;
class DeviceActions;
class InputButton;
class QMenu;
class QModelIndex;

namespace Ui {
class DevicesDlg;
}

// The operator's view of every controller the agent knows (a DeviceListModel over the device
// documents), with the actions on one of them. It never talks to a device itself: actions go
// through DeviceActions, to the device's worker or to the registry. Created once by the tray
// window, then only shown and hidden.
class DevicesDlg : public QDialog, public DeviceColumns
{
    Q_OBJECT

public:
    // Context menu entry codes (the data of each QAction).
    enum Action {
        ActTestMode = 1,
        ActAddScr = 2,
        ActRemove = 3,
        ActModbus = 4,
        ActChangeSerial = 5,
        ActBrightnessSchedule = 6
    };

    // The dialogs this one opens that live elsewhere. An action without a hook is offered
    // disabled. Each hook runs the dialog modally with `parent` as its parent.
    struct Hooks
    {
        // The raw command sender for a device.
        std::function<void(DevicesDlg* parent, const QString& serial)> modbus;
        // The brightness schedule editor of a device (its registered address given).
        std::function<void(DevicesDlg* parent, const QString& serial, const QString& ip)>
            brightnessSchedule;
        // The editor of the global brightness schedule.
        std::function<void(DevicesDlg* parent)> globalBrightness;
        // The layer and preset editor for a device document; its layer requests go to
        // on_requestLayerData.
        std::function<void(DevicesDlg* parent, const QJsonObject& document)> editPresets;
    };

    // `client` tells of poll results; `actions` does what the operator asks and reads the
    // documents. Both outlive the dialog.
    DevicesDlg(Client* client, DeviceActions* actions, QWidget* parent = nullptr);
    ~DevicesDlg() override;

    void setHooks(const Hooks& hooks);

    // True when the model code belongs to the controllers whose brightness is a raw 0-255
    // value and that have presets.
    static bool isVxFamily(int devtype);
    // True when the device reports its brightness as the raw 0-255 register value (the
    // controllers driven over 55AA: the VX family and the TB family); the others report percent.
    static bool hasRawBrightness(int devtype);
    // The "Size" cell of a document.
    static QString sizeText(const QJsonObject& document);
    // The "Status" cell of a document.
    static QString statusText(const QJsonObject& document);
    // The "Name" cell of a document.
    static QString nameText(const QJsonObject& document);

    // The row of a serial, -1 when it has none.
    int rowOf(const QString& serial) const;
    // Makes the serial's row the current one (none when it has no row).
    void selectSerial(const QString& serial);
    DeviceListModel* model() const { return m_model; }
    const QList<InputButton*>& presetButtons() const { return m_presetButtons; }
    Ui::DevicesDlg* form() const { return ui.get(); }
    // The context menu for the device of a serial, with the keyboard modifiers held as it
    // opens. Owned by the caller.
    QMenu* buildContextMenu(const QString& serial, Qt::KeyboardModifiers modifiers);
    void onContextAction(int code, const QString& serial);
    // Makes a copy of the file the device's command file and has its worker poll, so the next
    // poll reads it (DeviceActions::installCommandFile); errors are shown. Returns whether the
    // file is in place.
    bool installScrFile(const QString& serial, const QString& source);

    void setVisible(bool visible) override;

    // Calls from dialogs opened through the hooks.
    void on_requestLayerData(QString ip, QString serial, QString type, QJsonObject dataObject);

    // Not connected by name: reached through connections made in code.
    void on_monitorChanged(bool checked, QString serial);
    void on_presetClicked();
    void on_modbus();
    void on_changeSerial();
    void on_brightnessSchedule();

public slots:
    void deviceFetched(QString ip, int status);

private slots:
    void on_btnClose_clicked();
    void on_tblDevices_customContextMenuRequested(QPoint pos);
    void on_sldBrightness_valueChanged(int value);
    void on_btnAddDevice_clicked();
    void on_btnEditPresets_clicked();
    void on_btnGlobalBr_clicked();

private:
    void currentRowChanged(const QModelIndex& current);
    // The controls follow the current device when its row changes.
    void rowsChanged(const QModelIndex& topLeft, const QModelIndex& bottomRight);
    void updateControls();
    void updatePresets(const QJsonObject& document);
    // Hides every preset button (a device without presets, offline, or none selected).
    void clearPresets();
    // The serial and address of the current row; empty when there is no current row.
    QString currentSerial() const;
    QString currentIp() const;
    void addScrFile(const QString& serial);
    void removeDevice(const QString& serial);
    void showError(const QString& title, const QString& text);

    std::unique_ptr<Ui::DevicesDlg> ui;
    Client* m_client;
    DeviceActions* m_actions;
    DeviceListModel* m_model; // child of this object
    Hooks m_hooks;
    QList<InputButton*> m_presetButtons;
    QMetaObject::Connection m_fetchedConnection;
    bool m_sizeRestored = false;
};
