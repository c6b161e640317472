/*
 * Builds the server links' TLS configuration from Qt's defaults, trusting the system's authorities
 * plus site CA files, and reports when the active backend lacks TLS 1.3.
 */
#include "app/tlsconfiguration.h"

#include "common/logging.h"

#include <QFile>
#include <QSslCertificate>
#include <QSslSocket>

QSslConfiguration serverLinkTlsConfiguration(const QStringList& extraCaFiles)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setPeerVerifyMode(QSslSocket::VerifyPeer);
    configuration.setProtocol(QSsl::TlsV1_3);
    configuration.setAllowedNextProtocols({ QByteArray(QSslConfiguration::NextProtocolHttp1_1) });
    configuration.setSslOption(QSsl::SslOptionDisableLegacyRenegotiation, true);

    QList<QSslCertificate> authorities = QSslConfiguration::systemCaCertificates();
    for (const QString& path : extraCaFiles) {
        const QList<QSslCertificate> certificates = QSslCertificate::fromPath(
            path, QSsl::Pem, QSslCertificate::PatternSyntax::FixedString);
        // An unreadable or empty file is only warned about; the other files and the system's
        // authorities still apply.
        if (certificates.isEmpty())
            qCWarning(lcLink) << "No certificate could be read from:" << path;
        authorities += certificates;
    }
    // Replaces the default authority list, so the trusted set is the system's plus whatever the
    // files yielded.
    configuration.setCaCertificates(authorities);
    return configuration;
}

QString tls13Unavailable()
{
    if (QSslSocket::isProtocolSupported(QSsl::TlsV1_3))
        return {};
    return QStringLiteral("no TLS 1.3 in the TLS backend \"%1\" (available: %2)")
        .arg(QSslSocket::activeBackend(),
            QSslSocket::availableBackends().join(QStringLiteral(", ")));
}
