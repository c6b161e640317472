/*
 * Handles the transfer commands for the demo server's command feed: pushing a file or generated
 * bytes to an agent, asking an agent to upload a file, relaying an HTTP request through the agent,
 * and offering an installer served locally. It learns device serials by IP from every deviceinfo
 * envelope the server receives and fills them into push and fetch requests, so an IP never
 * reported gets an empty serial. Push and fetch-file go to the first authenticated agent, through
 * a FilePush or FileCollect that deletes itself once it ends. Relay and installandrun are sent
 * with no agent named, so they go to every authenticated agent.
 */
#include "transfercommands.h"

#include "demoserver.h"
#include "httpservice.h"
#include "servertransfer.h"

#include <QBuffer>
#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QtWebSockets/QWebSocket>

#include <cstdio>

namespace {
constexpr quint16 InstallerPort = 8444;

void say(const QString& text)
{
    std::printf("%s\n", qPrintable(text));
    std::fflush(stdout);
}

// The same size always gives the same bytes: i=1 gives 31 and i=2 gives 62, and the i/509 term
// shifts the pattern every 509 bytes.
QByteArray generated(qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char((i * 31 + i / 509) & 0xff);
    return data;
}

const char* const kDemoInstaller = "#!/bin/sh\necho \"Tarn demo installer ran with: $*\"\n";
} // namespace

TransferCommands::TransferCommands(DemoServer* server, QByteArray sharedKey, QObject* parent)
    : QObject(parent)
    , m_server(server)
    , m_sharedKey(std::move(sharedKey))
{
    // Every envelope is scanned, whether or not its signature checked out.
    connect(server, &DemoServer::envelopeReceived, this,
        [this](QWebSocket*, const QJsonObject& message, bool) { learnSerials(message); });
}

void TransferCommands::learnSerials(const QJsonObject& message)
{
    // A later deviceinfo for the same IP overwrites its serial; devices lacking either an ip or a
    // serial are skipped.
    if (message.value(QLatin1String("messageType")).toString() != QLatin1String("deviceinfo"))
        return;
    const QJsonArray devices
        = message.value(QLatin1String("data")).toObject().value(QLatin1String("devices")).toArray();
    for (const QJsonValue& each : devices) {
        const QJsonObject device = each.toObject();
        const QString ip = device.value(QLatin1String("ip")).toString();
        const QString serial = device.value(QLatin1String("serial")).toString();
        if (!ip.isEmpty() && !serial.isEmpty())
            m_serials.insert(ip, serial);
    }
}

// The first entry of authenticatedAgents() is used; when the list is empty this prints a notice
// and returns null.
QWebSocket* TransferCommands::firstAgent() const
{
    const QList<QWebSocket*> agents = m_server->authenticatedAgents();
    if (agents.isEmpty())
        say(QStringLiteral("No authenticated agent."));
    return agents.value(0);
}

// Returns true for any of the four commands, usage errors included, and false for anything else.
bool TransferCommands::run(const QStringList& words, const QString& line)
{
    const QString command = words.value(0);
    if (command == QLatin1String("push"))
        push(words);
    else if (command == QLatin1String("fetch-file"))
        fetchFile(words);
    else if (command == QLatin1String("relay"))
        relay(words, line);
    else if (command == QLatin1String("offer-installer"))
        offerInstaller(words);
    else
        return false;
    return true;
}

void TransferCommands::push(const QStringList& words)
{
    if (words.size() < 4) {
        say(QStringLiteral(
            "Usage: push <SCR|MODBUSFILE|IMG> <ip> <file|generated:<bytes>> [name]"));
        return;
    }
    QWebSocket* agent = firstAgent();
    if (!agent)
        return;
    const QString action = words.at(1);
    const QString ip = words.at(2);
    const QString source = words.at(3);
    QByteArray content;
    QString name = words.value(4);
    // "generated:100000" pushes 100000 generated bytes; mid(10) skips the prefix, and a
    // non-numeric count gives 0 bytes.
    if (source.startsWith(QLatin1String("generated:"))) {
        content = generated(source.mid(10).toLongLong());
        if (name.isEmpty())
            name = action == QLatin1String("IMG") ? QStringLiteral("firmware.img")
                                                  : QStringLiteral("demo.scr");
    } else {
        QFile file(source);
        if (!file.open(QIODevice::ReadOnly)) {
            say(QStringLiteral("Cannot read %1").arg(source));
            return;
        }
        content = file.readAll();
        if (name.isEmpty())
            name = QFileInfo(source).fileName();
    }
    // The buffer is reparented to the push so it is freed together with it.
    auto* buffer = new QBuffer(this);
    buffer->setData(content);
    buffer->open(QIODevice::ReadOnly);
    auto* push = new FilePush(agent, m_sharedKey, this);
    buffer->setParent(push);
    // m_nextId is shared with relay, so every push and relay gets a new id; an unknown IP sends an
    // empty serial.
    QJsonObject description { { QStringLiteral("action"), action },
        { QStringLiteral("id"), m_nextId++ }, { QStringLiteral("file"), name },
        { QStringLiteral("ip"), ip }, { QStringLiteral("serial"), m_serials.value(ip) } };
    // deleteLater rather than delete, because the push is still emitting this signal when the slot
    // runs.
    connect(push, &FilePush::ended, this, [push, name](bool status) {
        say(QStringLiteral("push of %1 ended (%2 bytes, status %3)")
                .arg(name)
                .arg(push->bytesSent())
                .arg(status ? QStringLiteral("true") : QStringLiteral("false")));
        push->deleteLater();
    });
    // This sends only the start message; chunks follow the agent's acknowledgements.
    push->start(description, buffer);
    say(QStringLiteral("-> push %1 %2 to %3 (%4, %5 bytes)")
            .arg(action, name, ip, m_serials.value(ip, QStringLiteral("serial unknown")))
            .arg(content.size()));
}

void TransferCommands::fetchFile(const QStringList& words)
{
    if (words.size() < 3) {
        say(QStringLiteral("Usage: fetch-file <ip> <file> [type]"));
        return;
    }
    QWebSocket* agent = firstAgent();
    if (!agent)
        return;
    const QString ip = words.at(1);
    const QString file = words.at(2);
    // The collector listens before the request goes out, so the agent's start message cannot
    // arrive unseen.
    auto* collect = new FileCollect(agent, m_sharedKey, this);
    // The SHA-1 printed is computed over the kept data, which FileCollect keeps by default.
    connect(collect, &FileCollect::transferFinished, this, [collect, file](bool status) {
        say(QStringLiteral("received %1: %2 bytes, sha1 %3, status %4")
                .arg(file)
                .arg(collect->bytesReceived())
                .arg(QString::fromLatin1(
                    QCryptographicHash::hash(collect->data(), QCryptographicHash::Sha1).toHex()))
                .arg(status ? QStringLiteral("true") : QStringLiteral("false")));
        collect->deleteLater();
    });
    m_server->send(QStringLiteral("file"), QStringLiteral("request"),
        QJsonObject { { QStringLiteral("serial"), m_serials.value(ip) },
            { QStringLiteral("file"), file }, { QStringLiteral("ip"), ip },
            { QStringLiteral("type"), words.value(3, QStringLiteral("SCR")) } },
        agent);
    say(QStringLiteral("-> file/request %1 of %2").arg(file, ip));
}

void TransferCommands::relay(const QStringList& words, const QString& line)
{
    if (words.size() < 3) {
        say(QStringLiteral("Usage: relay <METHOD> <url> [json body]"));
        return;
    }
    // The body is the text after the URL; missing, invalid or non-object JSON gives an empty
    // object, as in "relay POST /api {\"a\":1}".
    const int bodyStart = line.indexOf(words.at(2)) + words.at(2).size();
    const QJsonObject body
        = QJsonDocument::fromJson(line.mid(bodyStart).trimmed().toUtf8()).object();
    // Gives ids such as "demo-5", taken from the same counter as push ids.
    const QString requestId = QStringLiteral("demo-%1").arg(m_nextId++);
    m_server->send(QStringLiteral("http"), QStringLiteral("request"),
        QJsonObject { { QStringLiteral("method"), words.at(1) },
            { QStringLiteral("url"), words.at(2) }, { QStringLiteral("requestId"), requestId },
            { QStringLiteral("data"), body } });
    say(QStringLiteral("-> http/request %1 %2 (%3)").arg(words.at(1), words.at(2), requestId));
}

void TransferCommands::offerInstaller(const QStringList& words)
{
    const QByteArray installer(kDemoInstaller);
    // The service is created once and reused; when listening fails it is discarded, so a later
    // offer-installer tries again.
    if (!m_installerService) {
        m_installerService = new HttpService(
            [installer](const HttpService::Request&) {
                HttpService::Response response;
                response.contentType = "application/octet-stream";
                response.body = installer;
                return response;
            },
            m_server->tlsConfiguration(), this);
        if (!m_installerService->listen(QHostAddress::LocalHost, InstallerPort)) {
            say(QStringLiteral("Cannot serve the installer: %1")
                    .arg(m_installerService->errorString()));
            delete m_installerService;
            m_installerService = nullptr;
            return;
        }
    }
    // "offer-installer quit" sets the request's quit flag to true; any other argument, or none,
    // sets false.
    const bool quit = words.value(1) == QLatin1String("quit");
    // The sha256 is computed over the same bytes the service returns, and the URL's path encodes
    // its space as %20.
    const QJsonObject request {
        { QStringLiteral("url"),
            QStringLiteral("https://localhost:%1/Demo%20Setup.sh").arg(InstallerPort) },
        { QStringLiteral("params"),
            QJsonArray { QStringLiteral("--silent"), QString(), QStringLiteral("--demo") } },
        { QStringLiteral("quit"), quit },
        { QStringLiteral("sha256"),
            QString::fromLatin1(
                QCryptographicHash::hash(installer, QCryptographicHash::Sha256).toHex()) }
    };
    m_server->send(QStringLiteral("installandrun"), QStringLiteral("now"), request);
    say(QStringLiteral("-> installandrun/now %1").arg(request.value("url").toString()));
}
