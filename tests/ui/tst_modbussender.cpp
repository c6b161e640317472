/*
 * Tests the ModbusSender dialog: splitting a raw frame into fields, building a frame back from
 * them, showing reply status, keeping command history in a file, its sample list, and sending
 * through the fetch controller to a simulated controller. The helpers find widgets by object name,
 * and text() reads whichever label, line edit, combo box or plain text edit has that name. Every
 * test starts with the history file deleted, the data store and registry cleared, and a worker
 * pool built from the driver candidates with short timings. Most tests call setReply directly, so
 * reply handling is tested without a device.
 */
#include "clientfixture.h"
#include "devices/devicedatastore.h"
#include "devices/deviceinfofetcher.h"
#include "devices/deviceregistry.h"
#include "devices/fetchcontroller.h"
#include "devicesim/vxcontroller.h"
#include "drivers/drivercandidates.h"
#include "protocols/edid.h"
#include "protocols/rawframetext.h"
#include "ui/commandhistory.h"
#include "ui/modbussender.h"
#include "widgettest.h"
#include "workerpoolfixture.h"

#include <QComboBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QStandardPaths>

namespace {
// Used for the pool tear-down and for every wait on the simulated device.
constexpr int Timeout = 20000;
// A frame of 20 byte pairs with no payload; its expected field values are the "serial read" row of
// analyzeShowsTheFields_data.
const QString SerialRead
    = QStringLiteral("55 AA 00 13 FE 00 00 00 00 00 00 00 16 00 00 00 08 00 84 56");
// A frame of 25 byte pairs; its expected fields show a write carrying 5 payload bytes.
const QString BrightnessWrite
    = QStringLiteral("55 AA 00 15 FE 00 01 00 FF FF 01 00 01 00 00 02 05 00 80 80 80 80 80 F0 5A");

// Looks for a label, then a line edit, then a combo box, and otherwise reads the plain text edit
// of that name.
QString text(const ModbusSender& dialog, const char* name)
{
    if (auto* label = dialog.findChild<QLabel*>(QString::fromLatin1(name)))
        return label->text();
    if (auto* edit = dialog.findChild<QLineEdit*>(QString::fromLatin1(name)))
        return edit->text();
    if (auto* combo = dialog.findChild<QComboBox*>(QString::fromLatin1(name)))
        return combo->currentText();
    return child<QPlainTextEdit>(dialog, name)->toPlainText();
}

void click(const ModbusSender& dialog, const char* name)
{
    child<QPushButton>(dialog, name)->click();
}

void typeRaw(const ModbusSender& dialog, const QString& frame)
{
    child<QPlainTextEdit>(dialog, "edtRaw")->setPlainText(frame);
}

QStringList shownFields(const ModbusSender& dialog)
{
    QStringList fields;
    // The 16 names are read in this fixed order, which is the order of the expected lists in
    // analyzeShowsTheFields_data.
    for (const char* name : { "lblHead", "lblERR", "edtSeq", "edtSrc", "edtDst", "cmbCard",
             "edtPortAddr", "edtBoardAddr", "cmbCmdType", "edtReserved", "edtRegister",
             "edtDataLen", "edtCHK", "lblValidChk", "lblPayload", "lblSize" })
        fields.append(text(dialog, name));
    return fields;
}
} // namespace

class tst_ModbusSender : public QObject
{
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();

    void analyzeShowsTheFields_data();
    void analyzeShowsTheFields();
    void toRawBuildsTheFrameFromTheFields();
    void checksumMismatchIsMarked();
    void replyStatuses_data();
    void replyStatuses();
    void historyKeepsOneEntryPerCommandAndIsReadBack();
    void commandTypedOverSeveralLinesIsSavedOnOne();
    void historyEntryShowsItsCommandAndResponse();
    void edidSampleCarriesAValidEdid();
    void sendReachesTheSimulatedControllerAndTheReplyIsAnalysed();
    void sendChecksTheHexFirst_data();
    void sendChecksTheHexFirst();
    void errorCodeIsExplainedAndHistoryKept();

private:
    // Used only by the send test; reset in cleanup after the pool has been torn down, so the
    // workers stop before the device goes away.
    std::unique_ptr<VxController> m_device;
};

// Each bad row shows which check rejects it: non-hex characters (FE replaced by XZ), an odd digit
// count (one extra digit), fewer than 20 bytes, or no text at all.
void tst_ModbusSender::sendChecksTheHexFirst_data()
{
    QTest::addColumn<QString>("raw");
    QTest::addColumn<QString>("status");
    QTest::newRow("a frame") << SerialRead << "Request sent";
    QTest::newRow("not hex") << QString(SerialRead).replace("FE", "XZ")
                             << "Not sent: the command holds characters that are not hexadecimal.";
    QTest::newRow("odd digits") << SerialRead + "5"
                                << "Not sent: an odd number of hex digits.";
    QTest::newRow("too short") << "55 AA 00 13"
                               << "Not sent: a frame has at least 20 bytes.";
    QTest::newRow("nothing") << ""
                             << "Not sent: no command.";
}

// Only a readable frame goes out, and the reply of the command before is gone once it does.
void tst_ModbusSender::sendChecksTheHexFirst()
{
    QFETCH(QString, raw);
    QFETCH(QString, status);
    ModbusSender dialog;
    QList<QByteArray> sent;
    // The stub records each frame and reports success, so sending needs no device.
    dialog.setRawSender([&sent](const QString&, const QByteArray& frame) {
        sent.append(frame);
        return true;
    });
    // A previous command and its reply fill edtResponse first. The last check shows that the
    // response is cleared only when the new frame actually goes out.
    typeRaw(dialog, SerialRead);
    dialog.setReply("AA551213FE00000000000000160000000000ABCD");
    typeRaw(dialog, raw);
    click(dialog, "btnSend");
    QCOMPARE(text(dialog, "lblStatus"), status);
    const bool goes = status == "Request sent";
    QCOMPARE(sent.size(), goes ? 1 : 0);
    QCOMPARE(child<QPlainTextEdit>(dialog, "edtResponse")->toPlainText().isEmpty(), goes);
}

// The inner block destroys the first dialog before the second is built, so the count of 2 comes
// from the file. As replyStatuses shows, the history holds one entry before any command, so one
// saved success gives a size of 2.
void tst_ModbusSender::errorCodeIsExplainedAndHistoryKept()
{
    {
        ModbusSender dialog;
        typeRaw(dialog, SerialRead);
        dialog.setReply("AA551213FE00000000000000160000000000ABCD");
        QCOMPARE(text(dialog, "lblStatus"), "ERROR: 18");
        // The tooltip gives the code in decimal and in hex; QVERIFY2 prints the whole tooltip if
        // the check fails.
        QVERIFY2(child<QLabel>(dialog, "lblStatus")->toolTip().contains("error code 18 (0x12)"),
            qPrintable(child<QLabel>(dialog, "lblStatus")->toolTip()));
        // A success is written to the history file at once, without Save.
        dialog.setReply("AA550013FE000000000000001600000008001122334455667788A5A5");
        QVERIFY(QFile::exists(CommandHistory::defaultFilePath()));
    }
    ModbusSender again;
    QCOMPARE(again.history().size(), 2);
}

void tst_ModbusSender::initTestCase()
{
    // Test mode moves the standard locations, so defaultFilePath points away from the user's real
    // history.
    QStandardPaths::setTestModeEnabled(true);
}

void tst_ModbusSender::init()
{
    WorkerPoolFixture::setUp(driverCandidates(WorkerPoolFixture::shortDriverTimings()));
    // Every test starts with no saved history.
    QFile::remove(CommandHistory::defaultFilePath());
    DeviceDataStore::instance().clear();
    DeviceRegistry::instance().resetForTests();
}

void tst_ModbusSender::cleanup()
{
    QVERIFY(WorkerPoolFixture::tearDown(Timeout));
    m_device.reset();
}

// Values are in shownFields order. The lower-case row with blanks must parse to the same fields.
// The data length text 0800 gives "8 Bytes" and 0500 gives "5 Bytes". The last row shows unknown
// values as raw: card "07" and command type "Rsv(09)". Its edtCHK shows the frame's own 55AB,
// while lblValidChk shows the computed 6456.
void tst_ModbusSender::analyzeShowsTheFields_data()
{
    QTest::addColumn<QString>("frame");
    QTest::addColumn<QStringList>("fields");

    const QStringList serialRead { "55AA", "00", "13", "FE", "00", "Sending", "00", "0000", "Read",
        "00", "16000000", "0800", "8456", "8456", "PAYLOAD (0 bytes)", "8 Bytes" };
    QTest::newRow("serial read") << SerialRead << serialRead;
    QTest::newRow("same frame in lower case with blanks") << SerialRead.toLower() << serialRead;
    QTest::newRow("brightness write")
        << BrightnessWrite
        << QStringList { "55AA", "00", "15", "FE", "00", "Receiving", "00", "FFFF", "Write", "00",
               "01000002", "0500", "F05A", "F05A", "PAYLOAD (5 bytes)", "5 Bytes" };
    QTest::newRow("unknown card and command type")
        << "55AA0001FE0007000000090000000000000055AB"
        << QStringList { "55AA", "00", "01", "FE", "00", "07", "00", "0000", "Rsv(09)", "00",
               "00000000", "0000", "55AB", "6456", "PAYLOAD (0 bytes)", "0 Bytes" };
}

void tst_ModbusSender::analyzeShowsTheFields()
{
    QFETCH(QString, frame);
    QFETCH(QStringList, fields);

    ModbusSender dialog;
    typeRaw(dialog, frame);
    click(dialog, "btnAnalyzeRaw");
    QCOMPARE(shownFields(dialog), fields);
    // The raw text is shown again byte by byte, upper case.
    QCOMPARE(text(dialog, "edtRaw"), RawFrameText::splitPairs(frame.toUpper().remove(' ')));
}

void tst_ModbusSender::toRawBuildsTheFrameFromTheFields()
{
    ModbusSender dialog;
    // Start from a read, turn it into a write of the payload the dump shows.
    typeRaw(dialog, BrightnessWrite);
    click(dialog, "btnAnalyzeRaw");
    // With checksum and data length set to zero, To Raw has to recompute both to reproduce the
    // original write frame.
    child<QLineEdit>(dialog, "edtCHK")->setText("0000");
    child<QLineEdit>(dialog, "edtDataLen")->setText("0000");
    click(dialog, "btnToRaw");
    // Both sides are normalised, so spacing and letter case do not affect the comparison.
    QCOMPARE(RawFrameText::normalizeHex(text(dialog, "edtRaw")),
        RawFrameText::normalizeHex(BrightnessWrite));
    QCOMPARE(text(dialog, "edtCHK"), "F05A");
    QCOMPARE(text(dialog, "lblValidChk"), "F05A");
    QCOMPARE(child<QLabel>(dialog, "lblValidChk")->styleSheet(), "background-color: green");

    // A read keeps the length as typed and carries no data.
    child<QComboBox>(dialog, "cmbCmdType")->setCurrentIndex(0);
    child<QComboBox>(dialog, "cmbCard")->setCurrentIndex(0);
    child<QLineEdit>(dialog, "edtSeq")->setText("13");
    child<QLineEdit>(dialog, "edtBoardAddr")->setText("0000");
    child<QLineEdit>(dialog, "edtRegister")->setText("16000000");
    child<QLineEdit>(dialog, "edtDataLen")->setText("0800");
    click(dialog, "btnToRaw");
    QCOMPARE(
        RawFrameText::normalizeHex(text(dialog, "edtRaw")), RawFrameText::normalizeHex(SerialRead));
    QCOMPARE(text(dialog, "lblSize"), "8 Bytes");
}

// With the checksum bytes replaced by 00 00, edtCHK shows the frame's value, while lblValidChk
// shows the computed one on red.
void tst_ModbusSender::checksumMismatchIsMarked()
{
    ModbusSender dialog;
    typeRaw(dialog, QString(SerialRead).replace("84 56", "00 00"));
    click(dialog, "btnAnalyzeRaw");
    QCOMPARE(text(dialog, "edtCHK"), "0000");
    QCOMPARE(text(dialog, "lblValidChk"), "8456");
    QCOMPARE(child<QLabel>(dialog, "lblValidChk")->styleSheet(), "background-color: red");
}

// Successful replies are green and add one history entry, giving a size of 2. Status 1 shows
// yellow, status 0x12 shows red as "ERROR: 18", and an empty reply shows "EMPTY REPLY" on red;
// none of these three adds an entry.
void tst_ModbusSender::replyStatuses_data()
{
    QTest::addColumn<QString>("reply");
    QTest::addColumn<QString>("status");
    QTest::addColumn<QString>("errStyle");
    QTest::addColumn<int>("historySize");

    QTest::newRow("read reply") << "AA550013FE000000000000001600000008001122334455667788A5A5"
                                << "SUCCESS"
                                << "background-color: green" << 2;
    QTest::newRow("write acknowledgement") << "AA550015FE000100FFFF0100010000020500E7B5"
                                           << "SUCCESS"
                                           << "background-color: green" << 2;
    QTest::newRow("status 1") << "AA550113FE00000000000000160000000000ABCD"
                              << "ERROR: 1"
                              << "background-color: yellow" << 1;
    QTest::newRow("status 0x12") << "AA551213FE00000000000000160000000000ABCD"
                                 << "ERROR: 18"
                                 << "background-color: red" << 1;
    QTest::newRow("nothing") << ""
                             << "EMPTY REPLY"
                             << "background-color: red" << 1;
}

void tst_ModbusSender::replyStatuses()
{
    QFETCH(QString, reply);
    QFETCH(QString, status);
    QFETCH(QString, errStyle);
    QFETCH(int, historySize);

    ModbusSender dialog;
    typeRaw(dialog, SerialRead);
    dialog.setReply(reply);
    QCOMPARE(text(dialog, "lblStatus"), status);
    QCOMPARE(child<QLabel>(dialog, "lblERR")->styleSheet(), errStyle);
    QCOMPARE(dialog.history().size(), historySize);
    // The history combo must hold one item per history entry.
    QCOMPARE(child<QComboBox>(dialog, "cmbHistory")->count(), historySize);
}

void tst_ModbusSender::historyKeepsOneEntryPerCommandAndIsReadBack()
{
    // 130 characters, longer than the 125 the combo shows before cutting the text off.
    const QString longCommand = QString(130, 'A');
    {
        ModbusSender dialog;
        typeRaw(dialog, SerialRead);
        dialog.setReply("AA550013FE00000000000000160000000000FFFF");
        // The same command again: one entry, the newer response.
        typeRaw(dialog, SerialRead);
        // The same command again replaces the response in place; the new reply appears in it as
        // spaced byte pairs.
        dialog.setReply("AA550013FE00000000000000160000000100FFAAFF");
        QCOMPARE(dialog.history().size(), 2);
        QVERIFY(dialog.history().at(1).response.contains("FF AA FF"));

        typeRaw(dialog, longCommand);
        dialog.setReply("AA550013FE00000000000000160000000000FFFF");
        QCOMPARE(dialog.history().size(), 3);
        auto* combo = child<QComboBox>(dialog, "cmbHistory");
        // The long command is cut to 125 characters plus "...".
        QCOMPARE(combo->itemText(2), QString(125, 'A') + "...");
        click(dialog, "btnSave");

        // Clear leaves only the starting entry in memory and the combo but keeps the file, which
        // the block after it reads back.
        click(dialog, "btnClear");
        QCOMPARE(dialog.history().size(), 1);
        QCOMPARE(combo->count(), 1);
    }
    // Clearing does not touch the file; the next dialog reads the commands back.
    QFile file(CommandHistory::defaultFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The file holds one command per line and no responses, so the reopened dialog gets empty
    // responses.
    QCOMPARE(file.readAll(), (SerialRead + "\n" + longCommand + "\n").toUtf8());
    ModbusSender dialog;
    QCOMPARE(dialog.history().size(), 3);
    QCOMPARE(dialog.history().at(1).command, SerialRead);
    QCOMPARE(dialog.history().at(1).response, QString());
    QCOMPARE(dialog.history().at(2).command, longCommand);
}

void tst_ModbusSender::commandTypedOverSeveralLinesIsSavedOnOne()
{
    ModbusSender dialog;
    // The line break becomes a space next to the one already there, giving the two spaces expected
    // below; the command is stored on one line and reads back as one entry.
    typeRaw(dialog, "55 AA 00 13\n FE 00");
    dialog.setReply("AA550013FE00000000000000160000000000FFFF");
    click(dialog, "btnSave");
    ModbusSender reopened;
    QCOMPARE(reopened.history().size(), 2);
    QCOMPARE(reopened.history().at(1).command, "55 AA 00 13  FE 00");
}

void tst_ModbusSender::historyEntryShowsItsCommandAndResponse()
{
    ModbusSender dialog;
    typeRaw(dialog, SerialRead);
    dialog.setReply("AA550013FE000000000000001600000008001122334455667788A5A5");
    auto* combo = child<QComboBox>(dialog, "cmbHistory");
    // Switching away and back makes sure the change handling runs for entry 1.
    combo->setCurrentIndex(0);
    combo->setCurrentIndex(1);
    QCOMPARE(text(dialog, "edtRaw"), SerialRead);
    // With a response, the fields show the response.
    QCOMPARE(text(dialog, "lblHead"), "AA55");
    QCOMPARE(text(dialog, "lblPayload"), "PAYLOAD (8 bytes)");
}

void tst_ModbusSender::edidSampleCarriesAValidEdid()
{
    ModbusSender dialog;
    // An unknown sample name returns false and applies nothing.
    QVERIFY(!dialog.applySample("no such sample"));
    QVERIFY(dialog.applySample("[WRITE] Send Card EDID (1920x1080p60)"));
    QCOMPARE(text(dialog, "lblPayload"), "PAYLOAD (256 bytes)");
    QCOMPARE(text(dialog, "lblSize"), "256 Bytes");
    QCOMPARE(child<QLabel>(dialog, "lblValidChk")->styleSheet(), "background-color: green");
    // The payload dump is parsed back into bytes, which must form a valid EDID equal to the 60 Hz
    // full-HD one.
    const QByteArray edid
        = RawFrameText::payloadFromDump(child<QPlainTextEdit>(dialog, "edtPayload")->toPlainText());
    QVERIFY(Edid::isValid(edid));
    QCOMPARE(edid, Edid::fullHd(60));
}

void tst_ModbusSender::sendReachesTheSimulatedControllerAndTheReplyIsAnalysed()
{
    const QString ip = QStringLiteral("127.0.0.61");
    // The simulated controller runs in its own thread on a loopback address; it is registered by
    // name and handed to the fetch controller, which polls it.
    m_device = std::make_unique<VxController>(VxProfiles::vx600());
    QVERIFY(m_device->startInThread(QHostAddress(ip)));
    QSignalSpy updates(FetchController::instance(), &FetchController::deviceUpdated);
    DeviceRegistry::instance().addNamed(ip, QStringLiteral("test"));
    FetchController::instance()->setDevices({ ip });
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            // Waits for a deviceUpdated signal for this address whose second argument is 0; only
            // after that does the registry hold the serial reported by the device.
            for (const QList<QVariant>& update : updates) {
                if (update.at(0).toString() == ip && update.at(1).toInt() == 0)
                    return true;
            }
            return false;
        }(),
        Timeout);
    const QString serial = DeviceRegistry::instance().serialForIp(ip);
    QCOMPARE(serial, "1122-3344-5566-7788");

    ModbusSender dialog;
    // The dialog is set by serial and finds the address itself; the label shows address, model and
    // serial.
    dialog.setDevice(serial);
    QCOMPARE(dialog.ip(), ip);
    QCOMPARE(text(dialog, "lblDevice"), ip + "/VX600 (" + serial + ")");

    QVERIFY(dialog.applySample("[READ] Send Card Serial in 16000000"));
    click(dialog, "btnSend");
    // "Request sent" is shown at once; SUCCESS comes only when the reply arrives.
    QCOMPARE(text(dialog, "lblStatus"), "Request sent");
    QTRY_COMPARE_WITH_TIMEOUT(text(dialog, "lblStatus"), "SUCCESS", Timeout);
    QCOMPARE(text(dialog, "lblHead"), "AA55");
    QCOMPARE(text(dialog, "lblPayload"), "PAYLOAD (8 bytes)");
    QVERIFY(text(dialog, "edtPayload").contains("11 22 33 44 55 66 77 88"));
    QCOMPARE(dialog.history().size(), 2);

    // A write: the test pattern of the first card turns blue, and the acknowledgement says Write.
    QVERIFY(dialog.applySample("[WRITE] Receive Card Test: Blue"));
    click(dialog, "btnSend");
    // Waits first on the device's state and then on the history growing, because the reply is
    // handled after the device acts.
    QTRY_COMPARE_WITH_TIMEOUT(m_device->cardTestMode(0, 0), quint8(4), Timeout);
    QTRY_COMPARE_WITH_TIMEOUT(dialog.history().size(), 3, Timeout);
    QCOMPARE(text(dialog, "lblStatus"), "SUCCESS");
    QCOMPARE(text(dialog, "cmbCmdType"), "Write");
    QCOMPARE(text(dialog, "lblPayload"), "PAYLOAD (0 bytes)");

    // Replies of other devices are not shown.
    dialog.on_rawReply("127.0.0.99", QByteArray::fromHex("AA551213"), nullptr);
    QCOMPARE(text(dialog, "lblStatus"), "SUCCESS");
}

TARN_ISOLATED_WIDGET_TEST_MAIN(tst_ModbusSender)
#include "tst_modbussender.moc"
