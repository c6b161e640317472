// The agent as a person runs it on a desktop: a real X server (Xvfb) with a window manager,
// the agent with its tray and dialogs, driven with keys the way a user presses them.

#include "agentprocess.h"
#include "testenvironment.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QtTest>

#include <memory>

namespace {

// Every wait below is bounded by this: generous for a loaded machine and for sanitizers.
constexpr int stepTimeoutMs = 20000;

const QString secondStartAnswer = QStringLiteral("The running instance shows its devices dialog.");

// A helper program run to its end with the display given; its standard output.
QByteArray runOnDisplay(
    const QString& display, const QString& program, const QStringList& arguments, int* exitCode)
{
    QProcess process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("DISPLAY"), display);
    process.setProcessEnvironment(env);
    process.start(program, arguments);
    if (!process.waitForFinished(stepTimeoutMs)) {
        process.kill();
        process.waitForFinished();
        *exitCode = -1;
        return {};
    }
    *exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    return process.readAllStandardOutput();
}

// An X server of its own with a window manager on it, ended with the test.
class Desktop
{
public:
    ~Desktop()
    {
        for (QProcess* process : { &m_windowManager, &m_server }) {
            if (process->state() != QProcess::NotRunning) {
                process->terminate();
                if (!process->waitForFinished(5000))
                    process->kill();
                process->waitForFinished();
            }
        }
    }

    // Empty when it could not be started (the reason then in `error`).
    QString start(QString* error)
    {
        const QString xvfb = QStandardPaths::findExecutable(QStringLiteral("Xvfb"));
        const QString openbox = QStandardPaths::findExecutable(QStringLiteral("openbox"));
        if (xvfb.isEmpty() || openbox.isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty()
            || QStandardPaths::findExecutable(QStringLiteral("xprop")).isEmpty()) {
            *error = QStringLiteral("Xvfb, openbox, xdotool or xprop is not installed "
                                    "(scripts/install-deps.sh installs them)");
            return {};
        }
        // The first display number whose lock file no other server holds.
        for (int number = 60; number < 100; ++number) {
            if (QFile::exists(QStringLiteral("/tmp/.X%1-lock").arg(number)))
                continue;
            m_display = QStringLiteral(":%1").arg(number);
            break;
        }
        m_server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_server.start(xvfb,
            { m_display, QStringLiteral("-screen"), QStringLiteral("0"),
                QStringLiteral("1280x800x24"), QStringLiteral("-nolisten"),
                QStringLiteral("tcp") });
        if (!m_server.waitForStarted(stepTimeoutMs) || !waitFor({ QStringLiteral("-root") })) {
            *error = QStringLiteral("Xvfb did not start on ") + m_display;
            return {};
        }
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_display);
        m_windowManager.setProcessEnvironment(env);
        m_windowManager.start(openbox, { QStringLiteral("--sm-disable") });
        // The window manager announces itself on the root window.
        if (!m_windowManager.waitForStarted(stepTimeoutMs)
            || !waitFor({ QStringLiteral("-root"), QStringLiteral("_NET_SUPPORTING_WM_CHECK") },
                "window id")) {
            *error = QStringLiteral("openbox did not start");
            return {};
        }
        return m_display;
    }

private:
    // Runs xprop until it succeeds (and prints `expected`, when given).
    bool waitFor(const QStringList& xpropArguments, const QByteArray& expected = {})
    {
        QDeadlineTimer deadline(stepTimeoutMs);
        while (!deadline.hasExpired()) {
            int exitCode = -1;
            const QByteArray out
                = runOnDisplay(m_display, QStringLiteral("xprop"), xpropArguments, &exitCode);
            if (exitCode == 0 && (expected.isEmpty() || out.contains(expected)))
                return true;
            QTest::qWait(100);
        }
        return false;
    }

    QString m_display;
    QProcess m_server;
    QProcess m_windowManager;
};

} // namespace

class tst_DesktopSession : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase()
    {
        if (!AgentProcess::supported())
            QSKIP(AgentProcess::unsupportedReason);
    }

    void textOptionsNeedNoDisplay_data();
    void textOptionsNeedNoDisplay();
    void closingTheDevicesDialogKeepsTheAgent_data();
    void closingTheDevicesDialogKeepsTheAgent();

private:
    // A second start beside the running agent; true when it asked that one to show its devices
    // and ended.
    bool secondStart(const AgentProcess& agent);
    // The id of the visible devices window, empty when none shows up within the step time-out.
    QString devicesWindow(const QString& display);
    bool devicesWindowGone(const QString& display);
};

void tst_DesktopSession::textOptionsNeedNoDisplay_data()
{
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("expected");
    QTest::newRow("help") << "--help"
                          << "--headless";
    QTest::newRow("version") << "--version" << QStringLiteral(TARN_VERSION);
}

// Run by a service or over ssh: no display at all, and only a text to print.
void tst_DesktopSession::textOptionsNeedNoDisplay()
{
    QFETCH(QString, option);
    QFETCH(QString, expected);
    AgentProcess agent;
    agent.setHeadless(false);
    for (const char* name : { "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM" })
        agent.unsetEnvironment(QString::fromLatin1(name));
    QVERIFY(agent.start({ option }));
    QVERIFY2(agent.waitForExit(stepTimeoutMs), agent.output().constData());
    QCOMPARE(agent.exitStatus(), QProcess::NormalExit);
    QCOMPARE(agent.exitCode(), 0);
    QVERIFY2(agent.output().contains(expected.toUtf8()), agent.output().constData());
}

bool tst_DesktopSession::secondStart(const AgentProcess& agent)
{
    QProcess second;
    second.setProcessChannelMode(QProcess::MergedChannels);
    second.setProcessEnvironment(agent.environment());
    second.start(QStringLiteral(TARN_CLIENT_BINARY), QStringList());
    if (!second.waitForFinished(stepTimeoutMs)) {
        // It did not end: it took the lock, so no agent was running any more.
        second.kill();
        second.waitForFinished();
        return false;
    }
    const QByteArray out = second.readAll();
    if (!out.contains(secondStartAnswer.toUtf8()))
        qWarning().noquote() << "Second start said:" << out;
    return second.exitCode() == 0 && out.contains(secondStartAnswer.toUtf8());
}

QString tst_DesktopSession::devicesWindow(const QString& display)
{
    QDeadlineTimer deadline(stepTimeoutMs);
    while (!deadline.hasExpired()) {
        int exitCode = -1;
        const QByteArray out = runOnDisplay(display, QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Devices$") },
            &exitCode);
        if (exitCode == 0 && !out.trimmed().isEmpty())
            return QString::fromLatin1(out.trimmed().split('\n').value(0));
        QTest::qWait(100);
    }
    return {};
}

bool tst_DesktopSession::devicesWindowGone(const QString& display)
{
    QDeadlineTimer deadline(stepTimeoutMs);
    while (!deadline.hasExpired()) {
        int exitCode = -1;
        runOnDisplay(display, QStringLiteral("xdotool"),
            { QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                QStringLiteral("^Devices$") },
            &exitCode);
        if (exitCode == 1)
            return true;
        QTest::qWait(100);
    }
    return false;
}

void tst_DesktopSession::closingTheDevicesDialogKeepsTheAgent_data()
{
    QTest::addColumn<QString>("keys");
    QTest::newRow("Escape") << "Escape";
    QTest::newRow("window close (Alt+F4 of the window manager)") << "alt+F4";
}

void tst_DesktopSession::closingTheDevicesDialogKeepsTheAgent()
{
    QFETCH(QString, keys);
    Desktop desktop;
    QString error;
    const QString display = desktop.start(&error);
    if (display.isEmpty())
        QSKIP(qPrintable(error));

    AgentProcess agent;
    agent.setHeadless(false);
    agent.setEnvironment(QStringLiteral("DISPLAY"), display);
    agent.setEnvironment(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    agent.unsetEnvironment(QStringLiteral("WAYLAND_DISPLAY"));
    // libxkbcommon-x11 hands unterminated X atom names to strndup, which AddressSanitizer's strict
    // string checks report inside that library at start-up; the agent's own code stays checked.
    const QString asanOptions = qEnvironmentVariable("ASAN_OPTIONS");
    if (!asanOptions.isEmpty())
        agent.setEnvironment(QStringLiteral("ASAN_OPTIONS"),
            QString(asanOptions)
                .replace(QStringLiteral("strict_string_checks=1"),
                    QStringLiteral("strict_string_checks=0")));
    QVERIFY(agent.start());
    QVERIFY2(agent.waitForOutput("Listening for a second start on", stepTimeoutMs),
        agent.output().constData());

    // Twice: the dialog closed the first time must come back, from the same running agent.
    for (int round = 0; round < 2; ++round) {
        QVERIFY2(secondStart(agent), agent.output().constData());
        const QString window = devicesWindow(display);
        QVERIFY2(!window.isEmpty(), "the devices dialog did not show");
        int exitCode = -1;
        runOnDisplay(display, QStringLiteral("xdotool"),
            { QStringLiteral("windowactivate"), QStringLiteral("--sync"), window,
                QStringLiteral("key"), QStringLiteral("--clearmodifiers"), keys },
            &exitCode);
        QCOMPARE(exitCode, 0);
        QVERIFY2(devicesWindowGone(display), "the devices dialog did not close");
        QVERIFY2(agent.isRunning(), agent.output().constData());
    }
    QVERIFY(agent.terminate(stepTimeoutMs) >= 0);
    QCOMPARE(agent.exitCode(), 0);
}

TARN_ISOLATED_TEST_MAIN(tst_DesktopSession)

#include "tst_desktopsession.moc"
