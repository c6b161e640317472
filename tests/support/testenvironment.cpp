#include "testenvironment.h"

#include "platform/commandrunner.h"
#include "platform/processexit.h"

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

// The isolated environment: lives to the end of the process.
QTemporaryDir& isolationRoot()
{
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tarn-test-XXXXXX"));
    return root;
}
} // namespace

QString isolateTestEnvironment()
{
    static NoDetachedStartRunner guard;
    CommandRunner::setDefaultInstance(&guard);

    const QString path = isolationRoot().path();
    for (const char* sub : { "home", "config", "tmp" })
        QDir(path).mkpath(QString::fromLatin1(sub));
    qputenv("HOME", (path + QStringLiteral("/home")).toLocal8Bit());
    qputenv("XDG_CONFIG_HOME", (path + QStringLiteral("/config")).toLocal8Bit());
    qputenv("TMPDIR", (path + QStringLiteral("/tmp")).toLocal8Bit());
    return path;
}

int leaveTestMain(int result)
{
    // Removed here: where the process ends without destroying its statics, the directory's own
    // destructor never runs.
    isolationRoot().remove();
    return leaveMain(result);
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
