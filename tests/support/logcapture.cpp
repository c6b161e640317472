/*
 * Routes every Qt log message to the one live LogCapture. The constructor installs a static
 * handler and remembers the handler it replaced, and the destructor puts that one back. The
 * handler appends each message under the capture's own mutex and then forwards it, while a
 * file-wide mutex guards which capture is current. Queries copy the lines under the lock and
 * search the copy.
 */
#include "logcapture.h"

#include <QMutexLocker>

namespace {
LogCapture* g_current = nullptr;
QMutex g_currentMutex;
} // namespace

LogCapture::LogCapture()
{
    QMutexLocker locker(&g_currentMutex);
    g_current = this;
    m_previous = qInstallMessageHandler(&LogCapture::handler);
}

LogCapture::~LogCapture()
{
    QMutexLocker locker(&g_currentMutex);
    qInstallMessageHandler(m_previous);
    g_current = nullptr;
}

void LogCapture::handler(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    QMutexLocker locker(&g_currentMutex);
    if (!g_current)
        return;
    {
        QMutexLocker lineLocker(&g_current->m_mutex);
        g_current->m_lines.append(message);
    }
    if (g_current->m_previous)
        g_current->m_previous(type, context, message);
}

QStringList LogCapture::lines() const
{
    QMutexLocker locker(&m_mutex);
    return m_lines;
}

QString LogCapture::text() const
{
    return lines().join(QLatin1Char('\n'));
}

bool LogCapture::contains(const QString& fragment) const
{
    return count(fragment) > 0;
}

int LogCapture::count(const QString& fragment) const
{
    int n = 0;
    // A line counts once however often the fragment appears in it, so the result is a number of
    // lines, not of occurrences.
    for (const QString& line : lines())
        n += line.contains(fragment) ? 1 : 0;
    return n;
}

void LogCapture::clear()
{
    QMutexLocker locker(&m_mutex);
    m_lines.clear();
}
