#include "testenvironment.h"

#include "platform/commandrunner.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>

namespace {
// Queries run for real, but nothing is ever started detached: the reboot and the installer are
// started that way, and a test process runs as root.
class NoDetachedStartRunner final : public CommandRunner
{
public:
    CommandResult run(const QString& program, const QStringList& arguments, int timeoutMs) override
    {
        return m_processes.run(program, arguments, timeoutMs);
    }
    bool startDetached(const QString& program, const QStringList& arguments) override
    {
        qWarning() << "Test refused to start" << program << arguments
                   << "detached: install a FakeCommandRunner";
        return false;
    }

private:
    ProcessCommandRunner m_processes;
};
} // namespace

QString isolateTestEnvironment()
{
    static NoDetachedStartRunner guard;
    CommandRunner::setDefaultInstance(&guard);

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
