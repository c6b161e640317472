#pragma once

#include <QSettings>
#include <QStringList>

// The agent's QSettings ("Morvane" / "Tarn-Client") and the names and defaults of its keys.
class ClientSettings
{
public:
    static constexpr const char* Organisation = "Morvane";
    static constexpr const char* Application = "Tarn-Client";

    static constexpr const char* KeyClientName = "clientName";
    static constexpr const char* KeyServerUrls = "serverUrls";
    static constexpr const char* KeyCaCertificates = "caCertificates";
    static constexpr const char* KeySharedKey = "sharedKey";
    static constexpr const char* KeyMaxDevices = "maxDevices";
    static constexpr const char* KeyUnicoPassword = "unicoPassword";
    // Not shown anywhere: false makes every poll pass start all polls at once, as the agent
    // once did, so a soak run can compare the two.
    static constexpr const char* KeyPollSpread = "pollSpread";
    // The size the user last gave the devices window.
    static constexpr const char* KeyDevicesWindowSize = "devicesWindowSize";

    // The key the servers share with every agent; a site may replace it with its own.
    static constexpr const char* DefaultSharedKey = "Tq7Lm^x3Rb9WkZp2Hv6Nd8";
    static constexpr const char* DefaultServerUrl = "wss://localhost:8443/";
    // Each device costs a worker thread; discovery stops adding devices at this many.
    static constexpr int DefaultMaxDevices = 1024;
    // The factory password of the Unico controllers' "admin" account.
    static constexpr const char* DefaultUnicoPassword = "ping42";

    ClientSettings();

    QString clientName() const;
    void setClientName(const QString& name);

    // The stored list, empty when none is stored.
    QStringList serverUrls() const;
    void setServerUrls(const QStringList& urls);

    // PEM files with extra certificate authorities (or self-signed server certificates) trusted
    // besides the system's.
    QStringList caCertificateFiles() const;

    QByteArray sharedKey() const;

    // The most devices discovery (announcements and scans) may register; addresses a server or
    // the user gives are not counted against it. A missing or non-positive value means the
    // default.
    int maxDevices() const;
    void setMaxDevices(int count);

    // The plain password the Unico driver logs in with (the default when none is stored). It is
    // sent only Base64-encoded, as the controllers expect, and never written to a log.
    QString unicoPassword() const;
    void setUnicoPassword(const QString& password);

    // Whether the polls of a pass are spread over the poll period (the default) or all start at
    // once.
    bool pollSpread() const;

    QSettings& raw() { return m_settings; }

private:
    QSettings m_settings;
};
