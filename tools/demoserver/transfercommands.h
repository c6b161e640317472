#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

class DemoServer;
class HttpService;
class QWebSocket;

// The demo server's console commands that move requests, files and code through an agent:
//     push <SCR|MODBUSFILE|IMG> <ip> <file|generated:<bytes>> [name]
//     fetch-file <ip> <file> [type]
//     relay <METHOD> <url> [json body]
//     offer-installer [quit]
// Device serials are taken from the device reports the agent sent.
class TransferCommands : public QObject
{
    Q_OBJECT

public:
    TransferCommands(DemoServer* server, QByteArray sharedKey, QObject* parent = nullptr);

    // True when the line was one of these commands (handled, or its usage printed).
    bool run(const QStringList& words, const QString& line);

private:
    void push(const QStringList& words);
    void fetchFile(const QStringList& words);
    void relay(const QStringList& words, const QString& line);
    void offerInstaller(const QStringList& words);
    QWebSocket* firstAgent() const;
    void learnSerials(const QJsonObject& message);

    DemoServer* m_server;
    QByteArray m_sharedKey;
    QHash<QString, QString> m_serials; // device address -> serial, from the agent's reports
    HttpService* m_installerService = nullptr;
    int m_nextId = 1000;
};
