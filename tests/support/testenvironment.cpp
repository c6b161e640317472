#include "testenvironment.h"

#include <QDir>
#include <QTemporaryDir>

#include <cstdlib>

QString isolateTestEnvironment()
{
    // Lives to the end of the process; removed then.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tarn-test-XXXXXX"));
    const QString path = root.path();
    for (const char* sub : { "home", "config", "tmp" })
        QDir(path).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", (path + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (path + QStringLiteral("/config")).toLocal8Bit());
    qputenv("TMPDIR", (path + QStringLiteral("/tmp")).toLocal8Bit());
    return path;
}

QString demoCertificateDir()
{
    return QStringLiteral(TARN_DEMO_CERT_DIR);
}
