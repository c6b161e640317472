#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

// Reads a .scr command file: a sequence of 55AA request frames, possibly with other bytes between
// them. Every frame found is cut from the file (head, 18-byte header and, for a write, its data;
// the file's own checksum is dropped), re-addressed to the destination, port and card chosen at
// run time, and given a fresh checksum. Malformed content is reported in error(); a file with
// any error is not to be executed.
class BinFileParser
{
public:
    // Reads the file and parses it. A file that cannot be opened gives no commands and no error
    // (see openFailed()).
    QList<QByteArray> load(const QString& path, quint8 dest, quint8 port, quint16 card);
    // Parses file content already in memory.
    QList<QByteArray> parse(const QByteArray& content, quint8 dest, quint8 port, quint16 card);

    // The next raw command from the read position, or an empty array at the end of the data or
    // on a malformed end (which adds to error()).
    QByteArray nextCommand();

    QList<QByteArray> commands() const { return m_commands; }
    // The accumulated error text; empty when the file was accepted.
    QString error() const { return m_error; }
    bool openFailed() const { return m_openFailed; }

    // The checked, re-addressed command with its checksum, or an empty array when the raw command
    // is too short to be one (the reason is appended to `error`). `number` is 1-based.
    static QByteArray patchCommand(
        const QByteArray& raw, int number, quint8 dest, quint8 port, quint16 card, QString* error);
    // How long to wait after the reply to a command before the next one, by its register (ms).
    static int delayAfter(const QByteArray& command);

private:
    QByteArray m_data;
    int m_pos = 0;
    QList<QByteArray> m_commands;
    QString m_error;
    bool m_openFailed = false;
};
