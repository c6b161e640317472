/*
 * Sets up the one Qt application every fuzz target shares, lazily on the first call to
 * application(). rootDir() and fail() build on it, and fail() aborts so libFuzzer keeps the input.
 */
#include "fuzzsupport.h"

#include <QCoreApplication>
#include <QDir>
#include <QLoggingCategory>
#include <QTemporaryDir>

#include <cstdio>
#include <cstdlib>

namespace FuzzSupport {

namespace {
QString g_root;

// Installed only while logging is off, so every non-fatal message is discarded.
void dropMessage(QtMsgType type, const QMessageLogContext&, const QString& message)
{
    // Fatal messages still end the run, with their text.
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "qFatal: %s\n", qPrintable(message));
        std::abort();
    }
}
} // namespace

QCoreApplication& application()
{
    // Static, so the directory lasts until the process exits.
    static QTemporaryDir root(QDir::tempPath() + QStringLiteral("/tarn-fuzz-XXXXXX"));
    static QCoreApplication* app = [] {
        g_root = root.path();
        for (const char* sub : { "home", "config", "tmp" })
            QDir(g_root).mkpath(QString::fromLatin1(sub));
        qputenv("HOME", (g_root + QStringLiteral("/home")).toLocal8Bit());
        qputenv("XDG_CONFIG_HOME", (g_root + QStringLiteral("/config")).toLocal8Bit());
        qputenv("TMPDIR", (g_root + QStringLiteral("/tmp")).toLocal8Bit());
        if (qgetenv("TARN_FUZZ_LOG") != "1") {
            QLoggingCategory::setFilterRules(QStringLiteral("*=false"));
            qInstallMessageHandler(dropMessage);
        }
        // Static because QCoreApplication keeps references to argc and argv for its whole
        // lifetime.
        static int argc = 1;
        static char name[] = "tarn-fuzz";
        static char* argv[] = { name, nullptr };
        return new QCoreApplication(argc, argv);
    }();
    return *app;
}

QString rootDir()
{
    // g_root is set only inside application()'s first run.
    application();
    return g_root;
}

void fail(const char* what)
{
    std::fprintf(stderr, "fuzz expectation failed: %s\n", what);
    std::abort();
}

} // namespace FuzzSupport
