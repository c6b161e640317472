#include "testenvironment.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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

void writeTestFile(
    const QTemporaryDir& root, const QString& relativePath, const QByteArray& content)
{
    const QString path = root.filePath(relativePath);
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}
