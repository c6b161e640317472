// The pure parts of the transfers: safe names for files a server names, the firmware multipart
// bodies byte for byte, and the progress arithmetic.
#include "firmwareservice.h"
#include "transfer/firmwaremultipart.h"
#include "transfer/transfermessage.h"

#include <QtTest>

// Data-driven QtTest class for the transfer code that needs no network: how TransferMessage cleans
// file names, the exact bytes FirmwareMultipart builds, and upload percentages. Each *_data slot
// feeds its rows to the slot of the same name.
class tst_TransferFormats : public QObject
{
    Q_OBJECT

private slots:
    // Each row pairs a name as a server might send it with the name that should remain. Only the
    // part after the last '/' or '\\' survives. Control characters and ':' are removed, and a run
    // of dots shrinks to one. A name that is only dots, or that ends in a separator, comes back
    // empty.
    void safeFileName_data()
    {
        QTest::addColumn<QString>("given");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "screen.scr"
                               << "screen.scr";
        QTest::newRow("blank inside") << "my file.bin"
                                      << "my file.bin";
        QTest::newRow("parent escape") << "../../etc/passwd"
                                       << "passwd";
        QTest::newRow("absolute") << "/etc/cron.d/job"
                                  << "job";
        QTest::newRow("backslashes") << "..\\..\\windows\\evil.exe"
                                     << "evil.exe";
        QTest::newRow("only dots") << ".."
                                   << "";
        QTest::newRow("dot") << "."
                             << "";
        QTest::newRow("trailing slash") << "dir/"
                                        << "";
        QTest::newRow("empty") << ""
                               << "";
        // The literal is split in two so that \x01 is not read together with the next "c" as the
        // longer hex escape \x01c.
        QTest::newRow("control characters") << QString("a\nb\x01"
                                                       "c.txt")
                                            << "abc.txt";
        QTest::newRow("drive") << "C:evil.exe"
                               << "Cevil.exe";
        QTest::newRow("double dots inside") << "a..b"
                                            << "a.b";
        QTest::newRow("dots only after cut") << "x/...."
                                             << "";
    }
    // Besides the exact value, every row must come back with no separator and no "..", a check
    // that also covers any row added later.
    void safeFileName()
    {
        QFETCH(QString, given);
        QFETCH(QString, expected);
        const QString safe = TransferMessage::safeFileName(given);
        QCOMPARE(safe, expected);
        QVERIFY(!safe.contains('/'));
        QVERIFY(!safe.contains('\\'));
        QVERIFY(!safe.contains(".."));
    }

    // Compares the JSON description part of the firmware upload with a fixed byte string. The
    // boundary line, part headers, CRLF line ends and JSON indentation are all included, so any
    // change to the emitted bytes fails here.
    void descriptionBodyByteForByte()
    {
        const QByteArray expected = "------weasdashDsdesd\r\n"
                                    "Content-Disposition: form-data; name=\"text\"; "
                                    "filename=\"text.text\"\r\n"
                                    "Content-Type: application/json\r\n"
                                    "\r\n"
                                    "[{\n"
                                    "        \"deleteUpgradeFile\": 1,\n"
                                    "        \"deviceId\": 25108,\n"
                                    "        \"filePath\": \"\",\n"
                                    "        \"mainControl\": [\n"
                                    "            {\n"
                                    "                \"modelId\": 29959,\n"
                                    "                \"sections\": [\n"
                                    "                    { \"code\": 0, \"timeout\": 60 },\n"
                                    "                    { \"code\": 0, \"timeout\": 60 }\n"
                                    "                ],\n"
                                    "                \"slotId\": 0\n"
                                    "            }\n"
                                    "        ],\n"
                                    "        \"reboot\": 1,\n"
                                    "        \"upgradeType\": 1\n"
                                    "    }]\r\n";
        // contentType() must name the boundary without the two leading dashes that a multipart
        // delimiter line adds in front of it in the body.
        QCOMPARE(FirmwareMultipart::descriptionBody(), expected);
        QCOMPARE(FirmwareMultipart::contentType(),
            QByteArray("multipart/form-data; boundary=----weasdashDsdesd"));
        // The description is valid JSON as the controller reads it.
        QVERIFY(QJsonDocument::fromJson(FirmwareMultipart::upgradeDescription()).isArray());
    }

    // Round trip for the image part. The 7 payload bytes hold a NUL, a CRLF and "--", which could
    // be mistaken for part ends. The explicit length keeps the NUL and what follows it.
    void imageBodyByteForByte()
    {
        const QByteArray bytes("\x00\x01\r\n--x", 7);
        const QByteArray body
            = FirmwareMultipart::imageHead("image.bin") + bytes + FirmwareMultipart::imageTail();
        const QByteArray expected = QByteArray("------weasdashDsdesd\r\n"
                                               "Content-Disposition: form-data; name=\"file\"; "
                                               "filename=\"image.bin\"\r\n"
                                               "Content-Type: application/octet-stream\r\n"
                                               "\r\n")
            + bytes + "\r\n------weasdashDsdesd--\r\n";
        // The expected body is the head, the raw bytes, then CRLF, the closing delimiter with its
        // trailing "--", and a final CRLF.
        QCOMPARE(body, expected);

        // Parsing the body back must report the closing delimiter through `closed`. It must also
        // yield exactly one part, named "file", whose data equals the payload, CRLF and dashes
        // included.
        bool closed = false;
        const auto parts
            = FirmwareService::parseMultipart(body, FirmwareMultipart::Boundary, &closed);
        QVERIFY(closed);
        QCOMPARE(parts.size(), 1);
        QCOMPARE(parts.at(0).name, QString("file"));
        QCOMPARE(parts.at(0).fileName, QString("image.bin"));
        QCOMPARE(parts.at(0).data, bytes);
    }

    // imageName keeps what follows the last '/', so a path ending in '/' gives an empty name and a
    // bare name passes through unchanged.
    void imageName_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        QTest::newRow("windows style") << "C:/tmp/fw/image.bin"
                                       << "image.bin";
        QTest::newRow("trailing slash") << "C:/tmp/fw/"
                                        << "";
        QTest::newRow("bare") << "image.bin"
                              << "image.bin";
    }
    void imageName()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(FirmwareMultipart::imageName(path), name);
    }

    // Integer percent of sent over total: 333 of 1000 gives 33, with 0 and 100 at the ends. A
    // negative or zero total gives -1 instead of a division.
    void uploadPercent_data()
    {
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("total");
        QTest::addColumn<int>("percent");
        QTest::newRow("third") << qint64(333) << qint64(1000) << 33;
        QTest::newRow("start") << qint64(0) << qint64(1000) << 0;
        QTest::newRow("all") << qint64(1000) << qint64(1000) << 100;
        QTest::newRow("unknown total") << qint64(10) << qint64(-1) << -1;
        QTest::newRow("zero total") << qint64(0) << qint64(0) << -1;
    }
    void uploadPercent()
    {
        QFETCH(qint64, sent);
        QFETCH(qint64, total);
        QFETCH(int, percent);
        QCOMPARE(FirmwareMultipart::uploadPercent(sent, total), percent);
    }
};

// A plain QCoreApplication main, run without isolateTestEnvironment.
QTEST_GUILESS_MAIN(tst_TransferFormats)
#include "tst_transferformats.moc"
