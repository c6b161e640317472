/*
 * Lets an operator build, check, send and read back a single 55AA frame. Text in the raw or
 * response editor is normalized to upper-case hex by analyzeEditor, split into the field widgets
 * by showFields and shown marked up; on_btnToRaw_clicked goes the other way and composes hex text
 * from the fields. on_btnSend_clicked checks the raw text with frameProblem and hands the bytes to
 * m_sender, which by default reaches the device's worker through FetchController. Replies reach
 * on_rawReply only after setDevice has connected it, are filtered by m_ip and passed to setReply,
 * which records successful commands in m_history and writes the history file at once.
 */
#include "ui/modbussender.h"

#include "ui_modbussender.h"

#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/fetchcontroller.h"
#include "protocols/frame55aa.h"
#include "protocols/rawframetext.h"

#include <QInputDialog>
#include <QRegularExpression>
#include <QSignalBlocker>

namespace {
// Status colours: showFields paints the ERR label green for status 0, yellow for 1 and red for any
// other or unreadable value, and paints the checksum label green only when the computed checksum
// equals the frame's own.
const QString Green = QStringLiteral("background-color: green");
const QString Yellow = QStringLiteral("background-color: yellow");
const QString Red = QStringLiteral("background-color: red");

// A combo entry: text is what the operator sees, and data is the hex code that showFields looks up
// with findData and on_btnToRaw_clicked puts into the frame.
struct Choice
{
    const char* text;
    const char* data;
};
constexpr Choice CardChoices[]
    = { { "Sending", "00" }, { "Receiving", "01" }, { "Function", "02" } };
constexpr Choice CommandChoices[] = { { "Read", "00" }, { "Write", "01" } };

// The default RawSender asks FetchController to run rawRequest on the worker for the address and
// returns withFetcher's result, which the header describes as false when the address has no
// worker.
bool sendThroughWorker(const QString& ip, const QByteArray& frame)
{
    return FetchController::instance()->withFetcher(
        ip, [&frame](DeviceInfoFetcher* worker) { worker->rawRequest(frame, nullptr); });
}
} // namespace

ModbusSender::ModbusSender(QWidget* parent)
    : QDialog(parent)
    , ui(std::make_unique<Ui::ModbusSender>())
    , m_sender(sendThroughWorker)
{
    ui->setupUi(this);
    // The combos are filled in code after setupUi so that each item carries its hex code as item
    // data.
    for (const Choice& choice : CardChoices)
        ui->cmbCard->addItem(QString::fromLatin1(choice.text), QString::fromLatin1(choice.data));
    for (const Choice& choice : CommandChoices)
        ui->cmbCmdType->addItem(QString::fromLatin1(choice.text), QString::fromLatin1(choice.data));
    // The stored history is loaded before the combo is filled, so combo index i always names
    // history entry i.
    m_history.load(CommandHistory::defaultFilePath());
    fillHistoryCombo();
}

ModbusSender::~ModbusSender() = default;

void ModbusSender::setDevice(const QString& serial)
{
    // A serial missing from the store gives an empty m_ip, because a missing JSON key reads as an
    // empty string; on_rawReply then shows only replies whose address is empty too.
    const QJsonObject document = DeviceDataStore::instance().document(serial);
    m_ip = document.value(QStringLiteral("ip")).toString();
    m_serial = serial;
    ui->lblClient->clear();
    // Reads as "<ip>/<name> (<serial>)".
    ui->lblDevice->setText(m_ip + QStringLiteral("/")
        + document.value(QStringLiteral("name")).toString() + QStringLiteral(" (") + serial
        + QStringLiteral(")"));
    // UniqueConnection keeps repeated setDevice calls from connecting twice, which would show
    // every reply twice and could record it twice.
    connect(FetchController::instance(), &FetchController::deviceRawReply, this,
        &ModbusSender::on_rawReply, Qt::UniqueConnection);
}

void ModbusSender::setRawSender(RawSender sender)
{
    m_sender = std::move(sender);
}

// Every worker's replies arrive here; any reply from another address is dropped. The bytes become
// upper-case hex without separators, e.g. bytes 0x55 0xAA become "55AA".
void ModbusSender::on_rawReply(QString ip, QByteArray reply, void* custom)
{
    Q_UNUSED(custom)
    if (ip != m_ip)
        return;
    setReply(QString::fromLatin1(reply.toHex().toUpper()));
}

// The reply is appended as HTML, and then analyzeEditor replaces it with its normalized, marked-up
// form and fills the field widgets from the reply. Only a Success status records the command, so
// empty and refused replies never enter the history.
void ModbusSender::setReply(QString reply)
{
    ui->edtResponse->clear();
    ui->edtResponse->appendHtml(reply);
    analyzeEditor(ui->edtResponse);
    const RawFrameText::ReplyStatus status = RawFrameText::replyStatus(reply);
    ui->lblStatus->setText(RawFrameText::replyStatusText(status));
    ui->lblStatus->setToolTip(statusExplanation(status));
    ui->lblERR->setToolTip(statusExplanation(status));
    if (status.kind == RawFrameText::ReplyKind::Success)
        addToHistory();
}

void ModbusSender::addToHistory()
{
    const QString command = ui->edtRaw->toPlainText();
    // record gets the raw command, the response text and the combo's current index; only when it
    // returns true is a combo item added and the file saved.
    if (m_history.record(command, ui->edtResponse->toPlainText(), ui->cmbHistory->currentIndex())) {
        // On an empty combo addItem makes the new item current; without the blocker
        // on_cmbHistory_currentIndexChanged would then overwrite both editors with the stored
        // entry.
        const QSignalBlocker blocker(ui->cmbHistory);
        ui->cmbHistory->addItem(CommandHistory::displayText(command));
        // Kept at once: a history that lives only until the dialog closes is no history.
        m_history.save(CommandHistory::defaultFilePath());
    }
}

// Success and Empty have fixed texts; Error falls through to one message that shows the device's
// code in decimal and as two hex digits, e.g. code 10 reads "10 (0x0a)".
QString ModbusSender::statusExplanation(const RawFrameText::ReplyStatus& status)
{
    switch (status.kind) {
    case RawFrameText::ReplyKind::Success:
        return QStringLiteral("The device carried the command out (ERR 00).");
    case RawFrameText::ReplyKind::Empty:
        return QStringLiteral("No reply: the device did not answer in time, or it is offline.");
    case RawFrameText::ReplyKind::Error:
        break;
    }
    return QStringLiteral("The device refused the command with its own error code %1 (0x%2): "
                          "check the destination, port and card addresses, the register and "
                          "whether the register may be written.")
        .arg(status.code)
        .arg(status.code, 2, 16, QLatin1Char('0'));
}

// Checks run in order: empty, non-hex characters, odd digit count, then fewer bytes than
// Frame55AA::MinimumFrameSize. Whitespace must already be removed, since a space fails the hex
// check. Example: "55AA0" passes the digit check but is refused as odd.
QString ModbusSender::frameProblem(const QString& hex)
{
    // Compiled once; the "*" would accept empty text, but the empty case is caught just below.
    static const QRegularExpression hexDigits(QStringLiteral("^[0-9A-Fa-f]*$"));
    if (hex.isEmpty())
        return QStringLiteral("Not sent: no command.");
    if (!hexDigits.match(hex).hasMatch())
        return QStringLiteral("Not sent: the command holds characters that are not hexadecimal.");
    if (hex.size() % 2 != 0)
        return QStringLiteral("Not sent: an odd number of hex digits.");
    if (hex.size() / 2 < Frame55AA::MinimumFrameSize)
        return QStringLiteral("Not sent: a frame has at least %1 bytes.")
            .arg(Frame55AA::MinimumFrameSize);
    return {};
}

void ModbusSender::showFields(const QString& hexText)
{
    // Only the field widgets change here; neither editor is touched.
    const RawFrameText::Fields f = RawFrameText::analyzeFrame(hexText);
    ui->lblHead->setText(f.head);
    ui->lblERR->setText(f.status);
    bool ok = false;
    // ERR is read as hex: "00" is green, "01" yellow, and anything else, including text that does
    // not parse such as an empty field, is red.
    const int status = f.status.toInt(&ok, 16);
    ui->lblERR->setStyleSheet(!ok ? Red : status == 0 ? Green : status == 1 ? Yellow : Red);
    ui->edtSeq->setText(f.sequence);
    ui->edtSrc->setText(f.source);
    ui->edtDst->setText(f.destination);
    // A card code that is not among the choices is added with that code as both text and data, so
    // on_btnToRaw_clicked can put it back into a frame; findData finds it the next time, so each
    // code is added only once.
    int card = ui->cmbCard->findData(f.card);
    if (card < 0) {
        ui->cmbCard->addItem(f.card, f.card);
        card = ui->cmbCard->count() - 1;
    }
    ui->cmbCard->setCurrentIndex(card);
    ui->edtPortAddr->setText(f.port);
    ui->edtBoardAddr->setText(f.board);
    // An unknown command type is added as "Rsv(<code>)" and selected.
    int command = ui->cmbCmdType->findData(f.commandType);
    if (command < 0) {
        ui->cmbCmdType->addItem(QStringLiteral("Rsv(%1)").arg(f.commandType));
        command = ui->cmbCmdType->count() - 1;
    }
    ui->cmbCmdType->setCurrentIndex(command);
    ui->edtReserved->setText(f.reserved);
    ui->edtRegister->setText(f.reg);
    ui->edtDataLen->setText(f.length);
    ui->edtCHK->setText(f.checksum);
    ui->lblValidChk->setText(f.computedChecksum);
    // Compares the checksum text in the frame with the one analyzeFrame computed.
    ui->lblValidChk->setStyleSheet(f.computedChecksum == ui->edtCHK->text() ? Green : Red);
    ui->edtPayload->clear();
    ui->edtPayload->appendHtml(RawFrameText::hexDumpHtml(f.payload));
    ui->edtAscii->setPlainText(RawFrameText::asciiColumn(f.payload));
    ui->lblPayload->setText(QStringLiteral("PAYLOAD (%1 bytes)").arg(f.payload.size()));
}

// After this call the editor holds the normalized, marked-up frame in place of what was typed, and
// the fields show the same text.
void ModbusSender::analyzeEditor(QPlainTextEdit* editor)
{
    const QString clean = RawFrameText::normalizeHex(editor->toPlainText()).toUpper();
    showFields(clean);
    editor->clear();
    editor->appendHtml(RawFrameText::markUpFrame(clean));
}

void ModbusSender::on_btnAnalyzeRaw_clicked()
{
    analyzeEditor(ui->edtRaw);
}

void ModbusSender::on_btnAnalyzeResponse_clicked()
{
    analyzeEditor(ui->edtResponse);
}

// This and the next three buttons rewrite the raw editor in place through a RawFrameText
// conversion without analysing the result.
void ModbusSender::on_btnToArray_clicked()
{
    ui->edtRaw->setPlainText(RawFrameText::toArrayText(ui->edtRaw->toPlainText()));
}

void ModbusSender::on_btnSplit_clicked()
{
    ui->edtRaw->setPlainText(RawFrameText::splitPairs(ui->edtRaw->toPlainText()));
}

void ModbusSender::on_btnText_clicked()
{
    ui->edtRaw->setPlainText(RawFrameText::toCharacterText(ui->edtRaw->toPlainText()));
}

void ModbusSender::on_btnToHex_clicked()
{
    ui->edtRaw->setPlainText(RawFrameText::normalizeHex(ui->edtRaw->toPlainText()).toUpper());
}

// Cancelling the choice leaves the editor unchanged.
void ModbusSender::on_btnSample_clicked()
{
    QStringList labels;
    for (const RawFrameText::Sample& sample : RawFrameText::samples())
        labels.append(sample.label);
    bool ok = false;
    const QString label = QInputDialog::getItem(this, QStringLiteral("Sample Command"),
        QStringLiteral("Choose a sample:"), labels, 0, false, &ok);
    if (ok)
        applySample(label);
}

bool ModbusSender::applySample(const QString& label)
{
    // Matches by label, so the first sample with that label wins.
    for (const RawFrameText::Sample& sample : RawFrameText::samples()) {
        if (sample.label == label) {
            ui->edtRaw->setPlainText(sample.frame);
            on_btnAnalyzeRaw_clicked();
            return true;
        }
    }
    return false;
}

void ModbusSender::on_btnSend_clicked()
{
    // Removing all whitespace lets pairs split by spaces or line breaks be sent as one run of
    // digits.
    QString text = ui->edtRaw->toPlainText().trimmed();
    text.remove(QRegularExpression(QStringLiteral("\\s")));
    // A frame the device could not read is not sent (fromHex would quietly drop what it cannot
    // read and send the rest).
    const QString problem = frameProblem(text);
    if (!problem.isEmpty()) {
        ui->lblStatus->setText(problem);
        ui->lblStatus->setToolTip(QString());
        return;
    }
    // The reply of the previous command must not pass for this one's.
    ui->edtResponse->clear();
    // Drops the explanation left from the previous reply.
    ui->lblStatus->setToolTip(QString());
    if (m_sender)
        m_sender(m_ip, QByteArray::fromHex(text.toLatin1()));
    ui->lblStatus->setText(QStringLiteral("Request sent"));
}

void ModbusSender::fillHistoryCombo()
{
    // The blocker stops clear and addItem from loading an entry into the editors.
    const QSignalBlocker blocker(ui->cmbHistory);
    ui->cmbHistory->clear();
    for (const CommandHistory::Entry& entry : m_history.entries())
        ui->cmbHistory->addItem(CommandHistory::displayText(entry.command));
}

void ModbusSender::on_btnClear_clicked()
{
    // Only the memory and the combo are emptied; the file changes on Save or on the next
    // successful reply.
    m_history.clear();
    fillHistoryCombo();
}

void ModbusSender::on_btnSave_clicked()
{
    m_history.save(CommandHistory::defaultFilePath());
}

void ModbusSender::on_cmbHistory_currentIndexChanged(int index)
{
    // Ignores -1, which is sent when the combo is cleared, and any index past the history.
    if (index < 0 || index >= m_history.size())
        return;
    const CommandHistory::Entry entry = m_history.at(index);
    ui->edtRaw->setPlainText(entry.command);
    ui->edtResponse->setPlainText(entry.response);
    // A stored response is analysed when there is one; otherwise the command is.
    analyzeEditor(entry.response.isEmpty() ? ui->edtRaw : ui->edtResponse);
}

void ModbusSender::on_btnClose_clicked()
{
    reject();
}

void ModbusSender::on_btnToRaw_clicked()
{
    RawFrameText::Composition c;
    c.sequence = ui->edtSeq->text();
    c.source = ui->edtSrc->text();
    c.destination = ui->edtDst->text();
    const QVariant cardData = ui->cmbCard->currentData();
    // A card item without data falls back to the combo's text.
    c.card = cardData.isValid() ? cardData.toString() : ui->cmbCard->currentText();
    c.port = ui->edtPortAddr->text();
    c.board = ui->edtBoardAddr->text();
    c.commandType = ui->cmbCmdType->currentData().toString();
    // Read is true only for the first command entry, "Read".
    c.read = ui->cmbCmdType->currentIndex() == 0;
    c.reserved = ui->edtReserved->text();
    c.reg = ui->edtRegister->text();
    c.length = ui->edtDataLen->text();
    c.payload = RawFrameText::payloadFromDump(ui->edtPayload->toPlainText());
    const QString text = RawFrameText::composeFrame(c);
    ui->edtRaw->clear();
    ui->edtRaw->appendHtml(text);
    // The fields are filled again from the composed text, so they show what the frame really
    // holds, including its computed checksum.
    showFields(text);
}

void ModbusSender::on_edtDataLen_textChanged(QString arg1)
{
    // Any negative value from lengthFieldValue is shown as "0 Bytes".
    ui->lblSize->setText(
        QStringLiteral("%1 Bytes").arg(qMax(0, RawFrameText::lengthFieldValue(arg1))));
}
