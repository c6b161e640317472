/*
 * Keeps the operator's sent commands in memory and reads or writes their texts as a UTF-8 file,
 * one command per line. The constructor, clear and load all start from the placeholder alone and
 * only record appends, so entry 0 is always the empty placeholder, and save starts after it.
 */
#include "ui/commandhistory.h"

#include "common/logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

CommandHistory::CommandHistory()
{
    clear();
}

QString CommandHistory::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::ConfigLocation)
        + QStringLiteral("/command_history.txt");
}

QString CommandHistory::displayText(const QString& command)
{
    // Example: a 130-character command shows as its first 125 characters plus "...", 128
    // characters in all; a command of exactly 128 characters shows whole.
    if (command.size() > MaxShownLength)
        return command.left(ShownPrefixLength) + QStringLiteral("...");
    return command;
}

void CommandHistory::clear()
{
    m_entries = { Entry() };
}

void CommandHistory::load(const QString& path)
{
    clear();
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return;
    while (!file.atEnd()) {
        QString line = QString::fromUtf8(file.readLine());
        // Every line ends with its line feed; a last line without one is kept whole.
        if (line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        // A blank line in the file becomes an entry with an empty command.
        m_entries.append({ line, QString() });
    }
}

bool CommandHistory::save(const QString& path) const
{
    const QString dirPath = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(dirPath)) {
        qCDebug(lcUi) << "Can not save commandshistory. Failed to create" << dirPath;
        return false;
    }
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        qCDebug(lcUi) << "Can not save commandshistory." << path << file.errorString();
        return false;
    }
    for (int i = 1; i < m_entries.size(); ++i) {
        // One command per line: a command typed over several lines is kept on one.
        QString line = m_entries.at(i).command;
        line.replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
        file.write(line.toUtf8() + '\n');
    }
    return true;
}

bool CommandHistory::record(const QString& command, const QString& response, int currentIndex)
{
    // Index 0 or an index outside the list falls back to the last entry.
    const int index = currentIndex > 0 && currentIndex < m_entries.size()
        ? currentIndex
        : int(m_entries.size()) - 1;
    // With only the placeholder present the index is 0, and the `index > 0` test makes even an
    // empty command append a new entry instead of touching the placeholder.
    if (m_entries.at(index).command == command && index > 0) {
        m_entries[index].response = response;
        return false;
    }
    m_entries.append({ command, response });
    return true;
}
