// IMGUploader and IMGReceiver on a real TLS WebSocket against the server's side of the transfer
// protocol: chunking, hash echoes, watchdogs, foreign messages and disconnections.
#include "app/tlsconfiguration.h"
#include "common/settings.h"
#include "demoserver.h"
#include "logcapture.h"
#include "servertransfer.h"
#include "socketport.h"
#include "testenvironment.h"
#include "transfer/imgreceiver.h"
#include "transfer/imguploader.h"
#include "transfer/transfermessage.h"

#include <QBuffer>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QtTest>
#include <QtWebSockets/QWebSocket>

#include <memory>

namespace {
// Deterministic content of `size` bytes, rebuilt from the size alone so senders and checks agree.
// The i/251 term shifts the 7-step sequence every 251 bytes, so the bytes do not repeat with the
// 256-byte period of i*7 alone, and a chunk written at the wrong offset changes the content. Byte
// 1 is 7, byte 251 is (1757 + 1) & 0xff = 222, and byte 256 is 1 where byte 0 is 0.
QByteArray pattern(qint64 size)
{
    // Qt::Uninitialized skips zero-filling because the loop writes every byte; size 0 gives an
    // empty array.
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 7 + i / 251) & 0xff);
    return data;
}

// The server and the transfer helpers both sign and check with the client's default shared key, so
// they agree without configuration.
QByteArray sharedKey()
{
    return QByteArray(ClientSettings::DefaultSharedKey);
}
} // namespace

class tst_TransferLink : public QObject
{
    Q_OBJECT

private:
    // Made fresh in each init() and reset in cleanup(), so every test runs on its own TLS server
    // and connection.
    std::unique_ptr<DemoServer> m_server;
    std::unique_ptr<QWebSocket> m_agent; // the agent's end
    std::unique_ptr<SocketPort> m_port; // the agent's end as the transfers see it
    // Read from the agentConnected argument in init(); it is used only between init() and
    // cleanup().
    QWebSocket* m_serverEnd = nullptr; // the server's end of the same connection
    // One temporary directory for the whole test object. writeFile opens with WriteOnly, which
    // truncates, so a later test reusing a name replaces the earlier content.
    QTemporaryDir m_dir;

    // Returns the full path of the written file, or an empty string when the file cannot be
    // opened.
    QString writeFile(const QString& name, const QByteArray& content)
    {
        QFile file(m_dir.filePath(name));
        if (!file.open(QIODevice::WriteOnly))
            return {};
        file.write(content);
        return file.fileName();
    }

    // Texts the agent end sent, parsed.
    static QList<QJsonObject> texts(const QSignalSpy& spy)
    {
        // Each spy entry's first argument is the message text, parsed as UTF-8 JSON; a text that
        // is not a JSON object becomes an empty object.
        QList<QJsonObject> result;
        for (const QList<QVariant>& arguments : spy)
            result.append(QJsonDocument::fromJson(arguments.at(0).toString().toUtf8()).object());
        return result;
    }

private slots:
    // Starts a TLS demo server with the demo certificate and opens a WebSocket that trusts only
    // the demo CA. It waits up to 20 s for both the server's report and the client's
    // ConnectedState, since the handshake finishes asynchronously.
    void init()
    {
        m_server = std::make_unique<DemoServer>(sharedKey(),
            DemoServer::tlsFromFiles(
                demoCertificateDir() + "/server.pem", demoCertificateDir() + "/server.key"));
        QVERIFY(m_server->listen());
        QSignalSpy connected(m_server.get(), &DemoServer::agentConnected);
        m_agent = std::make_unique<QWebSocket>();
        m_agent->setSslConfiguration(
            serverLinkTlsConfiguration({ demoCertificateDir() + "/ca.pem" }));
        m_agent->open(QUrl(m_server->url()));
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(m_agent->state(), QAbstractSocket::ConnectedState, 20000);
        // The server's end is the first argument of the single agentConnected emission.
        m_serverEnd = connected.at(0).at(0).value<QWebSocket*>();
        // The port wraps the agent's socket; uploaders and receivers are given the port and its
        // route.
        m_port = std::make_unique<SocketPort>(m_agent.get());
    }

    // The port goes before the socket it was given, and the client before the server.
    void cleanup()
    {
        m_port.reset();
        m_agent.reset();
        m_server.reset();
    }

    // Rows give the file size, the chunk sizes the server must record and the progress percents.
    // Chunks are 32000 bytes. An exact multiple ends with an empty chunk, a remainder ends on its
    // short chunk, and 0 bytes sends one empty chunk. For 100000 bytes, 32000, 64000 and 96000
    // sent give 32, 64 and 96, then 100. For 64000 the closing empty chunk adds no percent.
    void uploadChunks_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::addColumn<QList<int>>("chunks");
        QTest::addColumn<QList<int>>("progress");
        // Two full chunks, then an empty one that marks the end.
        QTest::newRow("64000 bytes")
            << qint64(64000) << QList<int> { 32000, 32000, 0 } << QList<int> { 50, 100 };
        QTest::newRow("10 bytes") << qint64(10) << QList<int> { 10 } << QList<int> { 100 };
        QTest::newRow("0 bytes") << qint64(0) << QList<int> { 0 } << QList<int> { 100 };
        QTest::newRow("100000 bytes") << qint64(100000) << QList<int> { 32000, 32000, 32000, 4000 }
                                      << QList<int> { 32, 64, 96, 100 };
    }
    void uploadChunks()
    {
        QFETCH(qint64, size);
        QFETCH(QList<int>, chunks);
        QFETCH(QList<int>, progress);
        const QByteArray content = pattern(size);
        const QString path = writeFile("upload.bin", content);

        // FileCollect acts as the server side: it acknowledges the start message and each chunk,
        // and records what arrived.
        FileCollect collect(m_serverEnd, sharedKey());
        // Address and serial must come back in the start message checked below.
        IMGUploader uploader(m_port.get(), m_port->route(), "127.0.0.21", "SERIAL-1");
        QSignalSpy completed(&uploader, &IMGUploader::transferCompleted);
        QSignalSpy failed(&uploader, &IMGUploader::transferFailed);
        QSignalSpy progressSpy(&uploader, &IMGUploader::transferProgress);
        QVERIFY(uploader.start(path, "SCR"));
        // A second start while the first transfer runs is refused.
        QVERIFY(!uploader.start(path, "SCR")); // one transfer at a time

        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        QCOMPARE(failed.size(), 0);
        QCOMPARE(collect.chunkSizes(), chunks);
        QCOMPARE(collect.data(), content);
        // The start message must carry the action, the bare file name (not the temporary
        // directory), the size, address, serial and the uploader's transfer id.
        const QJsonObject start = collect.startMessage();
        QCOMPARE(start.value("action").toString(), QString("SCR"));
        QCOMPARE(start.value("file").toString(), QString("upload.bin"));
        QCOMPARE(start.value("size").toDouble(), double(size));
        QCOMPARE(start.value("ip").toString(), QString("127.0.0.21"));
        QCOMPARE(start.value("serial").toString(), QString("SERIAL-1"));
        QCOMPARE(start.value("id").toDouble(), double(uploader.transferId()));
        // The final status travels after the result is known here.
        QTRY_VERIFY_WITH_TIMEOUT(collect.finished(), 20000);
        QCOMPARE(collect.finalMessage().value("status").toBool(), true);
        // The percent is the second argument of transferProgress.
        QList<int> percents;
        for (const QList<QVariant>& arguments : progressSpy)
            percents.append(arguments.at(1).toInt());
        QCOMPARE(percents, progress);
    }

    // envelopeReceived's third argument tells whether a message was signed. Exactly two envelopes
    // are expected, the start and the final status, and both must be signed.
    void uploadSignsItsMessages()
    {
        const QString path = writeFile("signed.bin", pattern(10));
        QSignalSpy envelopes(m_server.get(), &DemoServer::envelopeReceived);
        FileCollect collect(m_serverEnd, sharedKey());
        IMGUploader uploader(m_port.get(), m_port->route(), "127.0.0.21", "SERIAL-1");
        QSignalSpy completed(&uploader, &IMGUploader::transferCompleted);
        QVERIFY(uploader.start(path, "MODBUSFILE"));
        QTRY_COMPARE_WITH_TIMEOUT(completed.size(), 1, 20000);
        // Start and final status, both signed with the shared key.
        QTRY_COMPARE_WITH_TIMEOUT(envelopes.size(), 2, 20000);
        for (const QList<QVariant>& arguments : envelopes)
            QVERIFY(arguments.at(2).toBool());
    }

    // No FileCollect here, so the test sends acknowledgements by hand. One with the next id and
    // one with the right id but another action must both be ignored, so no binary chunk leaves
    // within 500 ms. Only the matching id and action release the first chunk. The hash is the
    // SHA-1 of no data, as in the first acknowledgement of a receipt.
    void uploadIgnoresForeignAcknowledgements()
    {
        const QString path = writeFile("foreign.bin", pattern(10));
        IMGUploader uploader(m_port.get(), m_port->route(), "127.0.0.21", "SERIAL-1");
        QSignalSpy binaries(m_serverEnd, &QWebSocket::binaryMessageReceived);
        QSignalSpy completed(&uploader, &IMGUploader::transferCompleted);
        QVERIFY(uploader.start(path, "SCR"));
        const QString emptyHash = QCryptographicHash::hash({}, QCryptographicHash::Sha1).toHex();
        const double id = double(uploader.transferId());
        // Another transfer's acknowledgements on the same connection: other id, other action.
        m_serverEnd->sendTextMessage(QJsonDocument(
            QJsonObject { { "action", "SCR" }, { "id", id + 1 },
                { "hash", emptyHash } }).toJson());
        m_serverEnd->sendTextMessage(QJsonDocument(
            QJsonObject { { "action", "IMG" }, { "id", id },
                { "hash", emptyHash } }).toJson());
        QTest::qWait(500);
        QCOMPARE(binaries.size(), 0);
        // Its own acknowledgement moves it on.
        m_serverEnd->sendTextMessage(QJsonDocument(
            QJsonObject { { "action", "SCR" }, { "id", id },
                { "hash", emptyHash } }).toJson());
        QTRY_COMPARE_WITH_TIMEOUT(binaries.size(), 1, 20000);
        // The one 10-byte chunk has gone out, but no acknowledgement followed it, so there is no
        // completion yet.
        QCOMPARE(completed.size(), 0);
    }

    // Two ways to stall after the first chunk: the server stops acknowledging, or it sends
    // acknowledgements with a corrupted hash. Both must end in the time-out.
    void uploadTimesOut_data()
    {
        QTest::addColumn<bool>("wrongHash");
        QTest::newRow("acknowledgements stop") << false;
        QTest::newRow("wrong hash ignored") << true;
    }
    void uploadTimesOut()
    {
        QFETCH(bool, wrongHash);
        const QString path = writeFile("stall.bin", pattern(100000));
        FileCollect collect(m_serverEnd, sharedKey());
        if (wrongHash)
            collect.corruptHashFrom(2);
        else
            collect.stopAcknowledgingAfter(1);
        IMGUploader uploader(m_port.get(), m_port->route(), "127.0.0.21", "SERIAL-1");
        QSignalSpy failed(&uploader, &IMGUploader::transferFailed);
        QSignalSpy completed(&uploader, &IMGUploader::transferCompleted);
        // The moment the last accepted acknowledgement reaches the uploader.
        QElapsedTimer sinceLastAccepted;
        // Restarts the timer on each hash message that arrives while the server holds fewer than
        // two chunks. It ends up marking the last acknowledgement the uploader could accept, and
        // the time-out is measured from there.
        connect(m_agent.get(), &QWebSocket::textMessageReceived, this, [&](const QString& text) {
            if (QJsonDocument::fromJson(text.toUtf8()).object().contains("hash")
                && collect.chunkSizes().size() < 2)
                sinceLastAccepted.start();
        });
        QVERIFY(uploader.start(path, "SCR"));
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        const qint64 elapsed = sinceLastAccepted.elapsed();
        QCOMPARE(failed.at(0).at(1).toString(), QString("Upload timed out"));
        QCOMPARE(completed.size(), 0);
        // The server holds two chunks: the first, and the one released by the last accepted
        // acknowledgement. A third would mean a bad or missing answer had moved the upload on.
        QCOMPARE(collect.chunkSizes().size(), 2); // nothing more after the last good answer
        // Checked every uploadCheckMs against uploadTimeoutMs: at the time-out, at most one check
        // late, with one more check period of room for a busy machine's late timer.
        const TransferTiming timing;
        QVERIFY2(elapsed >= timing.uploadTimeoutMs, qPrintable(QString::number(elapsed)));
        QVERIFY2(elapsed <= timing.uploadTimeoutMs + 2 * timing.uploadCheckMs,
            qPrintable(QString::number(elapsed)));
    }

    // The server acknowledges only the first chunk, then drops every agent. The failure must come
    // from the disconnection, not the watchdog's time-out. The 3.5 s wait shows no second failure
    // follows once the transfer has ended.
    void uploadDisconnected()
    {
        const QString path = writeFile("cut.bin", pattern(200000));
        FileCollect collect(m_serverEnd, sharedKey());
        collect.stopAcknowledgingAfter(1);
        IMGUploader uploader(m_port.get(), m_port->route(), "127.0.0.21", "SERIAL-1");
        QSignalSpy failed(&uploader, &IMGUploader::transferFailed);
        QVERIFY(uploader.start(path, "SCR"));
        // Waiting for two recorded chunks places the cut mid-transfer; of 200000 bytes, most are
        // still unsent.
        QTRY_COMPARE_WITH_TIMEOUT(collect.chunkSizes().size(), 2, 20000);
        m_server->dropAgents();
        QTRY_COMPARE_WITH_TIMEOUT(failed.size(), 1, 20000);
        QVERIFY(failed.at(0).at(1).toString() != "Upload timed out");
        QTest::qWait(3500); // the watchdog adds no second result
        QCOMPARE(failed.size(), 1);
    }

    // Sizes cover empty, shorter than one chunk, an exact multiple of the chunk and a multiple
    // with a remainder.
    void receive_data()
    {
        QTest::addColumn<qint64>("size");
        QTest::newRow("0 bytes") << qint64(0);
        QTest::newRow("10 bytes") << qint64(10);
        QTest::newRow("64000 bytes") << qint64(64000);
        QTest::newRow("100000 bytes") << qint64(100000);
    }
    void receive()
    {
        QFETCH(qint64, size);
        // Not const: QBuffer takes a non-const pointer to the array it reads.
        QByteArray content = pattern(size);
        QBuffer source(&content);
        QVERIFY(source.open(QIODevice::ReadOnly));
        // The description the server pushes has no size; the receiver's copy below gets the
        // declared size.
        const QJsonObject description { { "action", "SCR" }, { "id", 4711 }, { "file", "cmd.scr" },
            { "serial", "SERIAL-1" }, { "ip", "127.0.0.21" }, { "dev", "VX600" } };

        QSignalSpy acks(m_serverEnd, &QWebSocket::textMessageReceived);
        QJsonObject info = description;
        info.insert("size", double(size));
        IMGReceiver receiver(m_port.get(), m_port->route(), info);
        receiver.setAction("SCR");
        QSignalSpy finished(&receiver, &IMGReceiver::transferFinished);
        QSignalSpy progress(&receiver, &IMGReceiver::progress);
        FilePush push(m_serverEnd, sharedKey());
        // The receiver starts before the push begins.
        QVERIFY(receiver.start());
        push.start(description, &source);

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        {
            // Closed again before the file is discarded: Windows deletes no open file.
            QFile file(receiver.fileName());
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(file.readAll(), content);
        }
        // The received file keeps the server's name.
        QCOMPARE(QFileInfo(receiver.fileName()).fileName(), QString("cmd.scr"));
        // The first acknowledgement carries the SHA-1 of nothing; every one is signed.
        const QList<QJsonObject> sent = texts(acks);
        QVERIFY(!sent.isEmpty());
        QCOMPARE(sent.first().value("hash").toString(),
            QString(QCryptographicHash::hash({}, QCryptographicHash::Sha1).toHex()));
        QVERIFY(sent.first().contains("auth"));
        // An empty file emits no progress at all; otherwise the last progress is 100.
        if (size > 0)
            QCOMPARE(progress.last().at(0).toInt(), 100);
        else
            QCOMPARE(progress.size(), 0);
        // discardReceivedFile removes the file and its directory, so each receipt's file sits in a
        // directory of its own.
        IMGReceiver::discardReceivedFile(receiver.fileName());
        QVERIFY(!QFileInfo::exists(receiver.fileName()));
        QVERIFY(!QFileInfo::exists(QFileInfo(receiver.fileName()).absolutePath()));
    }

    // B on the same connection as A is refused while A runs, and C on a second connection is
    // accepted. All three ask for the same file name, yet A and C get different local paths.
    void receiveOneAtATimePerConnection()
    {
        // A second connection of the same agent to the same server.
        QSignalSpy connected(m_server.get(), &DemoServer::agentConnected);
        QWebSocket otherAgent;
        otherAgent.setSslConfiguration(
            serverLinkTlsConfiguration({ demoCertificateDir() + "/ca.pem" }));
        otherAgent.open(QUrl(m_server->url()));
        QTRY_COMPARE_WITH_TIMEOUT(connected.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(otherAgent.state(), QAbstractSocket::ConnectedState, 20000);
        QWebSocket* otherServerEnd = connected.at(0).at(0).value<QWebSocket*>();
        SocketPort otherPort(&otherAgent);

        // 70000 and 50000 bytes each take several chunks, so both pushes run side by side on their
        // connections.
        QByteArray first = pattern(70000);
        QByteArray other = pattern(50000);
        QBuffer firstSource(&first);
        QBuffer otherSource(&other);
        QVERIFY(firstSource.open(QIODevice::ReadOnly));
        QVERIFY(otherSource.open(QIODevice::ReadOnly));
        const QJsonObject a { { "action", "MODBUSFILE" }, { "id", 1 }, { "file", "same.bin" },
            { "size", 70000 } };
        const QJsonObject b { { "action", "MODBUSFILE" }, { "id", 2 }, { "file", "same.bin" },
            { "size", 20 } };
        const QJsonObject c { { "action", "SCR" }, { "id", 3 }, { "file", "same.bin" },
            { "size", 50000 } };
        IMGReceiver receiverA(m_port.get(), m_port->route(), a);
        IMGReceiver receiverB(m_port.get(), m_port->route(), b);
        IMGReceiver receiverC(&otherPort, otherPort.route(), c);
        receiverA.setAction("MODBUSFILE");
        receiverB.setAction("MODBUSFILE");
        receiverC.setAction("SCR");
        QSignalSpy finishedA(&receiverA, &IMGReceiver::transferFinished);
        QSignalSpy finishedB(&receiverB, &IMGReceiver::transferFinished);
        QSignalSpy finishedC(&receiverC, &IMGReceiver::transferFinished);
        QSignalSpy acks(m_serverEnd, &QWebSocket::textMessageReceived);
        QVERIFY(receiverA.start());
        // Chunks carry no transfer id: a second receipt on that connection would take A's bytes.
        QVERIFY(!receiverB.start());
        // Another connection has a receipt of its own.
        QVERIFY(receiverC.start());
        QVERIFY(receiverA.fileName() != receiverC.fileName());

        FilePush pushA(m_serverEnd, sharedKey());
        FilePush pushC(otherServerEnd, sharedKey());
        pushA.start(a, &firstSource);
        pushC.start(c, &otherSource);
        QTRY_COMPARE_WITH_TIMEOUT(finishedA.size(), 1, 20000);
        QTRY_COMPARE_WITH_TIMEOUT(finishedC.size(), 1, 20000);
        QCOMPARE(finishedA.at(0).at(0).toBool(), true);
        QCOMPARE(finishedC.at(0).at(0).toBool(), true);
        QCOMPARE(finishedB.size(), 0);
        QFile fileA(receiverA.fileName());
        QFile fileC(receiverC.fileName());
        QVERIFY(fileA.open(QIODevice::ReadOnly));
        QVERIFY(fileC.open(QIODevice::ReadOnly));
        QCOMPARE(fileA.readAll(), first);
        QCOMPARE(fileC.readAll(), other);
        // Only A was acknowledged on its connection.
        for (const QJsonObject& ack : texts(acks))
            QCOMPARE(ack.value("id").toInt(), 1);

        // Once A is over, the connection takes a new receipt.
        IMGReceiver receiverD(m_port.get(), m_port->route(), b);
        receiverD.setAction("MODBUSFILE");
        // D reuses description b; now that A has finished, the same connection accepts a receipt
        // again.
        QVERIFY(receiverD.start());
        // Ends D unsuccessfully at once, then discards every file this test left.
        receiverD.finishTransfer(false);
        for (const IMGReceiver* receiver : { &receiverA, &receiverC, &receiverD })
            IMGReceiver::discardReceivedFile(receiver->fileName());
    }

    // Rows give the declared size, the bytes sent and the bytes left on disk. With 40000 declared,
    // the first 32000-byte chunk fits and the second would reach 64000, so 32000 stay. With 10
    // declared, the 100-byte first chunk already overshoots. A missing or negative size admits
    // nothing.
    void receiveStopsAtTheDeclaredSize_data()
    {
        QTest::addColumn<QJsonValue>("declared");
        QTest::addColumn<qint64>("sent");
        QTest::addColumn<qint64>("kept");
        // The first chunk fits, the second would pass the declared size.
        QTest::newRow("second chunk too much")
            << QJsonValue(40000) << qint64(64000) << qint64(32000);
        QTest::newRow("first chunk too much") << QJsonValue(10) << qint64(100) << qint64(0);
        QTest::newRow("no size declared") << QJsonValue() << qint64(10) << qint64(0);
        QTest::newRow("negative size") << QJsonValue(-5) << qint64(10) << qint64(0);
    }
    void receiveStopsAtTheDeclaredSize()
    {
        QFETCH(QJsonValue, declared);
        QFETCH(qint64, sent);
        QFETCH(qint64, kept);
        QByteArray content = pattern(sent);
        QBuffer source(&content);
        QVERIFY(source.open(QIODevice::ReadOnly));
        QJsonObject description { { "action", "SCR" }, { "id", 77 }, { "file", "big.scr" } };
        if (!declared.isUndefined())
            description.insert("size", declared);
        IMGReceiver receiver(m_port.get(), m_port->route(), description);
        receiver.setAction("SCR");
        QSignalSpy finished(&receiver, &IMGReceiver::transferFinished);
        QSignalSpy acks(m_serverEnd, &QWebSocket::textMessageReceived);
        // LogCapture records log output so the overshoot warning can be counted.
        LogCapture log;
        QVERIFY(receiver.start());
        // The server declares one size (or none) and sends more.
        FilePush push(m_serverEnd, sharedKey());
        push.start(description, &source);

        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        // Overshooting the declared size ends the receipt as failed.
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(QFileInfo(receiver.fileName()).size(), kept);
        QCOMPARE(log.count("more data than the declared size"), 1);
        // The chunk that did not fit is not acknowledged: the first acknowledgement, then one per
        // kept chunk.
        QTRY_COMPARE_WITH_TIMEOUT(acks.size(), 1 + int(kept / FilePush::ChunkSize), 20000);
        // With 32000-byte chunks, the expected count is 1 + 32000 / 32000 = 2 acknowledgements for
        // the first row and 1 for the others. The push never ends because its overshooting chunk
        // was never acknowledged.
        QVERIFY(!push.hasEnded());
        IMGReceiver::discardReceivedFile(receiver.fileName());
    }

    // The push waits 2000 ms before its chunk at index 2. The receiver's watchdog must end the
    // receipt as failed during that pause.
    void receiveEndsOnPause()
    {
        QByteArray content = pattern(100000);
        QBuffer source(&content);
        QVERIFY(source.open(QIODevice::ReadOnly));
        const QJsonObject description { { "action", "IMG" }, { "id", 9 }, { "file", "fw.bin" },
            { "size", 100000 } };
        IMGReceiver receiver(m_port.get(), m_port->route(), description);
        receiver.setAction("IMG");
        QSignalSpy finished(&receiver, &IMGReceiver::transferFinished);
        FilePush push(m_serverEnd, sharedKey());
        push.pauseBeforeChunk(2, 2000);
        QVERIFY(receiver.start());
        push.start(description, &source);
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        // Only the two chunks before the pause, 64000 bytes, had been sent when the receipt
        // failed.
        QCOMPARE(push.bytesSent(), qint64(64000));
        IMGReceiver::discardReceivedFile(receiver.fileName());
    }

    // One chunk arrives, then the server drops the connection. The receipt must fail once, and 2 s
    // more show the watchdog does not report again.
    void receiveDisconnected()
    {
        const QJsonObject description { { "action", "SCR" }, { "id", 5 }, { "file", "x.scr" },
            { "size", 100000 } };
        IMGReceiver receiver(m_port.get(), m_port->route(), description);
        receiver.setAction("SCR");
        QSignalSpy finished(&receiver, &IMGReceiver::transferFinished);
        QVERIFY(receiver.start());
        // A bare 32000-byte binary chunk with no push, so the receiver is mid-file when the link
        // drops.
        m_serverEnd->sendBinaryMessage(pattern(32000));
        m_server->dropAgents();
        QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QTest::qWait(2000); // the watchdog adds no second result
        QCOMPARE(finished.size(), 1);
        IMGReceiver::discardReceivedFile(receiver.fileName());
    }

    // Server-given names are cleaned as in safeFileName, and a name that cleans to nothing falls
    // back to "received.bin".
    void receivedNamesStayInPlace_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("expected");
        QTest::newRow("parent escape") << "../../escape.bin"
                                       << "escape.bin";
        QTest::newRow("absolute") << "/tmp/abs.bin"
                                  << "abs.bin";
        QTest::newRow("backslashes") << "..\\..\\win.bin"
                                     << "win.bin";
        QTest::newRow("dots") << ".."
                              << "received.bin";
        QTest::newRow("empty") << ""
                               << "received.bin";
    }
    void receivedNamesStayInPlace()
    {
        QFETCH(QString, name);
        QFETCH(QString, expected);
        // Only file, id and size are given. start() alone fixes the local path; no data is pushed.
        IMGReceiver receiver(m_port.get(), m_port->route(),
            QJsonObject { { "file", name }, { "id", 1 }, { "size", 1 } });
        receiver.setAction("SCR");
        QVERIFY(receiver.start());
        const QFileInfo local(receiver.fileName());
        QCOMPARE(local.fileName(), expected);
        // Whatever the name, the file lands below the temporary location, which
        // isolateTestEnvironment redirects through TMPDIR.
        QVERIFY(local.absolutePath().startsWith(
            QStandardPaths::writableLocation(QStandardPaths::TempLocation)));
        // Ends the receipt before its file is discarded.
        receiver.finishTransfer(false);
        IMGReceiver::discardReceivedFile(receiver.fileName());
    }
};

// QCoreApplication main in an isolated environment, so settings and temporary files stay private
// to this run.
TARN_ISOLATED_TEST_MAIN(tst_TransferLink)
#include "tst_transferlink.moc"
