/*
 * Reads and writes the agent's settings through one QSettings stored under the organisation and
 * application names from the header. Each setter writes its key and calls sync() at once, so the
 * value reaches storage before the call returns. The getters fill gaps with the header's defaults,
 * each by its own rule.
 */
#include "common/settings.h"

ClientSettings::ClientSettings()
    : m_settings(QString::fromLatin1(Organisation), QString::fromLatin1(Application))
{ }

QString ClientSettings::clientName() const
{
    return m_settings.value(QLatin1String(KeyClientName)).toString();
}

void ClientSettings::setClientName(const QString& name)
{
    m_settings.setValue(QLatin1String(KeyClientName), name);
    m_settings.sync();
}

QStringList ClientSettings::serverUrls() const
{
    return m_settings.value(QLatin1String(KeyServerUrls)).toStringList();
}

void ClientSettings::setServerUrls(const QStringList& urls)
{
    m_settings.setValue(QLatin1String(KeyServerUrls), urls);
    m_settings.sync();
}

QStringList ClientSettings::caCertificateFiles() const
{
    // A single path is read back by QSettings as a string, a list as a string list.
    return m_settings.value(QLatin1String(KeyCaCertificates)).toStringList();
}

QByteArray ClientSettings::sharedKey() const
{
    const QString key = m_settings.value(QLatin1String(KeySharedKey)).toString();
    // An empty stored key counts as none: a missing key and "" both give DefaultSharedKey.
    return key.isEmpty() ? QByteArray(DefaultSharedKey) : key.toUtf8();
}

bool ClientSettings::pollSpread() const
{
    return m_settings.value(QLatin1String(KeyPollSpread), true).toBool();
}

int ClientSettings::maxDevices() const
{
    bool ok = false;
    const int count = m_settings.value(QLatin1String(KeyMaxDevices)).toInt(&ok);
    // An unparsable value and a non-positive one both fall back: "abc" fails ok and "0" fails
    // count > 0, each giving DefaultMaxDevices.
    return ok && count > 0 ? count : DefaultMaxDevices;
}

void ClientSettings::setMaxDevices(int count)
{
    m_settings.setValue(QLatin1String(KeyMaxDevices), count);
    m_settings.sync();
}

QString ClientSettings::unicoPassword() const
{
    const QVariant value = m_settings.value(QLatin1String(KeyUnicoPassword));
    // Only a missing key yields the default; a stored empty string is valid and comes back empty.
    return value.isValid() ? value.toString() : QString::fromLatin1(DefaultUnicoPassword);
}

void ClientSettings::setUnicoPassword(const QString& password)
{
    m_settings.setValue(QLatin1String(KeyUnicoPassword), password);
    m_settings.sync();
}
