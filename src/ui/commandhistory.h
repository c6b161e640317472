#pragma once

#include <QList>
#include <QString>

// The raw commands an operator sent successfully, with the last response of each. Entry 0 is an
// empty placeholder (the "nothing chosen" line of the history list). Only commands are kept on
// disk, one per line; responses live for the session.
class CommandHistory
{
public:
    struct Entry
    {
        QString command;
        QString response;
    };

    // How many characters of a command the history list shows before cutting it.
    static constexpr int MaxShownLength = 128;
    static constexpr int ShownPrefixLength = 125;

    CommandHistory();

    // The history file in the user's configuration location.
    static QString defaultFilePath();
    // The text the history list shows for a command: cut to 125 characters and "..." when it is
    // longer than 128.
    static QString displayText(const QString& command);

    // Replaces the entries with the placeholder and the file's lines; a missing file gives an
    // empty history.
    void load(const QString& path);
    // Writes every command after the placeholder, each followed by a line feed, creating the
    // directory when needed. False (with a log line) when the file cannot be written.
    bool save(const QString& path) const;
    // Back to the placeholder alone.
    void clear();

    // Records a command that succeeded. The entry at `currentIndex` (0, the placeholder, means
    // the last entry) keeps its place and takes the response when it holds the same command;
    // otherwise a new entry is appended. True when an entry was appended.
    bool record(const QString& command, const QString& response, int currentIndex);

    const QList<Entry>& entries() const { return m_entries; }
    int size() const { return int(m_entries.size()); }
    Entry at(int index) const { return m_entries.value(index); }

private:
    QList<Entry> m_entries;
};
