// What a server sends back during a file transfer: the acknowledgements an upload waits for and
// the chunks and final status of a receipt. The input is a sequence of lines; each line is one
// message. For the upload of a 70 000-byte file (three chunks), "@ID" in a line becomes the
// transfer's id and "@H0" to "@H3" the SHA-1 of the first 0 to 3 chunks, so the fuzzer reaches
// the later states. For the receipt, the first line is the start message; later lines that begin
// with "B:" are binary chunks, the others text.
#include "fuzzsupport.h"
#include "transfer/imgreceiver.h"
#include "transfer/imguploader.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QStandardPaths>

namespace {
constexpr int ChunkCount = 3;
constexpr qint64 FileSize = 2 * IMGUploader::ChunkSize + 6000;

QString g_uploadPath;
QStringList g_hashes; // hex SHA-1 of the first 0..ChunkCount chunks

QString uploadFile()
{
    const QString path = QDir(FuzzSupport::rootDir()).filePath(QStringLiteral("upload.bin"));
    QByteArray content(FileSize, '\0');
    for (qint64 i = 0; i < FileSize; ++i)
        content[i] = char(i * 31 % 251);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
        FuzzSupport::fail("cannot write the upload file");
    for (int chunks = 0; chunks <= ChunkCount; ++chunks) {
        g_hashes.append(QString::fromLatin1(QCryptographicHash::hash(
            content.left(chunks * IMGUploader::ChunkSize), QCryptographicHash::Sha1)
                                                .toHex()));
    }
    return path;
}

void upload(const QList<QByteArray>& lines)
{
    IMGUploader uploader(
        nullptr, ReplyRoute(), QStringLiteral("127.0.0.1"), QStringLiteral("SERIAL"));
    int results = 0;
    int lastPercent = -1;
    bool completed = false;
    QObject::connect(&uploader, &IMGUploader::transferCompleted, [&] {
        ++results;
        completed = true;
    });
    QObject::connect(&uploader, &IMGUploader::transferFailed, [&] { ++results; });
    QObject::connect(&uploader, &IMGUploader::transferProgress,
        [&](qulonglong, int percent) { lastPercent = percent; });
    FUZZ_EXPECT(uploader.start(g_uploadPath, QStringLiteral("IMG")));
    const QString id = QString::number(uploader.transferId());
    for (const QByteArray& line : lines) {
        QString message = QString::fromUtf8(line);
        message.replace(QLatin1String("@ID"), id);
        for (int i = 0; i <= ChunkCount; ++i)
            message.replace(QStringLiteral("@H%1").arg(i), g_hashes.at(i));
        uploader.on_textMessage(message);
        QCoreApplication::processEvents();
    }
    uploader.on_socketDisconnected(QString());
    FUZZ_EXPECT(results <= 1);
    // Success only once every byte went out.
    FUZZ_EXPECT(!completed || lastPercent == 100);
}

void receive(const QList<QByteArray>& lines)
{
    if (lines.isEmpty())
        return;
    const QJsonObject info = QJsonDocument::fromJson(lines.first()).object();
    IMGReceiver receiver(nullptr, ReplyRoute(), info);
    receiver.setAction(info.value(QLatin1String("action")).toString());
    int finished = 0;
    QObject::connect(&receiver, &IMGReceiver::transferFinished, [&] { ++finished; });
    if (!receiver.start())
        return;
    // The file stays inside a directory of its own below the temporary directory.
    const QString temp
        = QDir(QStandardPaths::writableLocation(QStandardPaths::TempLocation)).absolutePath()
        + QLatin1Char('/');
    const QString file = QDir::cleanPath(receiver.fileName());
    FUZZ_EXPECT(file.startsWith(temp));
    FUZZ_EXPECT(!file.mid(temp.size()).contains(QLatin1String("..")));
    FUZZ_EXPECT(file.mid(temp.size()).count(QLatin1Char('/')) == 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray& line = lines.at(i);
        if (line.startsWith("B:"))
            receiver.on_binaryMessage(line.mid(2));
        else
            receiver.on_textMessage(QString::fromUtf8(line));
    }
    receiver.on_socketDisconnected();
    FUZZ_EXPECT(finished == 1);
    IMGReceiver::discardReceivedFile(receiver.fileName());
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    FuzzSupport::application();
    g_uploadPath = uploadFile();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray input = FuzzSupport::bytes(data, size);
    const QList<QByteArray> lines = input.split('\n');
    upload(lines);
    receive(lines);
    return 0;
}
