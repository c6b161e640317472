#pragma once

#include "protocols/rawframetext.h"
#include "ui/commandhistory.h"

#include <QByteArray>
#include <QDialog>
#include <QString>

#include <functional>
#include <memory>

namespace Ui {
class ModbusSender;
}
namespace RawFrameText {
struct Fields;
}

// The raw command sender: an operator composes one 55AA frame (field by field or as hex text),
// sends it to a device through the device's worker and reads the reply field by field. Commands
// that succeed are kept in a history.
class ModbusSender : public QDialog
{
    Q_OBJECT

public:
    // Hands a frame to the device at the address; false when the address has no worker.
    using RawSender = std::function<bool(const QString& ip, const QByteArray& frame)>;

    explicit ModbusSender(QWidget* parent = nullptr);
    ~ModbusSender() override;

    // The device to talk to, by serial: its address and name come from the device data store, and
    // the replies of the workers are listened to from now on.
    void setDevice(const QString& serial);
    QString ip() const { return m_ip; }
    QString serial() const { return m_serial; }

    // Replaces the way frames reach the device (by default: the worker's rawRequest).
    void setRawSender(RawSender sender);
    // Puts a sample's frame into the raw editor and analyses it; false for an unknown label.
    bool applySample(const QString& label);
    const CommandHistory& history() const { return m_history; }

    // A reply of any worker; only those from this dialog's device are shown.
    void on_rawReply(QString ip, QByteArray reply, void* custom);

public slots:
    // Shows a reply (hex text), analyses it, and records the command when it succeeded.
    void setReply(QString reply);

private slots:
    void on_btnAnalyzeRaw_clicked();
    void on_btnToArray_clicked();
    void on_btnSplit_clicked();
    void on_btnText_clicked();
    void on_btnSample_clicked();
    void on_btnSend_clicked();
    void on_btnAnalyzeResponse_clicked();
    void on_btnClear_clicked();
    void on_btnSave_clicked();
    void on_cmbHistory_currentIndexChanged(int index);
    void on_btnClose_clicked();
    void on_btnToHex_clicked();
    void on_btnToRaw_clicked();
    void on_edtDataLen_textChanged(QString arg1);

private:
    // Splits the text into the field widgets.
    void showFields(const QString& hexText);
    // Splits the editor's text into the fields and shows it marked up.
    void analyzeEditor(class QPlainTextEdit* editor);
    void fillHistoryCombo();
    void addToHistory();
    // What the status of a reply means, in words for the operator.
    static QString statusExplanation(const RawFrameText::ReplyStatus& status);

public:
    // Why a command text cannot be sent (hex digits without spaces); empty when it can.
    static QString frameProblem(const QString& hex);

private:
    std::unique_ptr<Ui::ModbusSender> ui;
    QString m_serial;
    QString m_ip;
    CommandHistory m_history;
    RawSender m_sender;
};
