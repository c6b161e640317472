/*
 * Builds a binary DSCI screen-layout file: a 315-byte header carrying the magic, a format byte and
 * a screen count, then one 32-bit little-endian size per screen, then the screen records in the
 * same order. Each record is a 10-byte screen head followed by one fixed-size entry per cell, row
 * by row; grid() lays out cells for a uniform cabinet grid and write() stores the built bytes.
 */
#include "dscifile.h"

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>
#include <QSaveFile>
#include <QtEndian>

// Reuses the category defined with the simulator.
Q_DECLARE_LOGGING_CATEGORY(lcDeviceSim)

namespace {
constexpr char Magic[] = "DSCI";
constexpr int HeaderSize = 315; // magic ... format byte at 182 ... screen count at 314
constexpr int FormatOffset = 182;
constexpr int ScreenCountOffset = 314;
// A non-empty cell is a zero flag byte, the port and seven 16-bit fields, 16 bytes; empty cells
// are padded to the same size.
constexpr int ShortRecordSize = 16;
constexpr char EmptyCell = char(0xFF);
// The extra byte of long records carries nothing the agent reads; a visible filler shows that.
constexpr char LongRecordFiller = char(0xA5);

void append16(QByteArray& bytes, qint16 value)
{
    char raw[2];
    qToLittleEndian(value, raw);
    bytes.append(raw, 2);
}

void append32(QByteArray& bytes, quint32 value)
{
    char raw[4];
    qToLittleEndian(value, raw);
    bytes.append(raw, 4);
}

QByteArray screenRecord(const DsciScreen& screen, bool longRecords)
{
    QByteArray record;
    // The screen head is type, virtual mode, x, y, cols and rows, 10 bytes. A 2x2 screen takes 10
    // + 4*16 = 74 bytes with short records and 78 with long ones.
    record.append(char(screen.type));
    record.append(char(screen.virtualMode));
    append16(record, screen.x);
    append16(record, screen.y);
    append16(record, screen.cols);
    append16(record, screen.rows);
    for (const DsciCabinet& cell : screen.cells) {
        if (cell.empty) {
            QByteArray blank(ShortRecordSize, '\0');
            blank[0] = EmptyCell;
            record.append(blank);
        } else {
            record.append('\0');
            record.append(char(cell.port));
            append16(record, cell.index);
            append16(record, cell.x);
            append16(record, cell.y);
            append16(record, cell.outX);
            append16(record, cell.outY);
            append16(record, cell.width);
            append16(record, cell.height);
        }
        if (longRecords)
            record.append(LongRecordFiller);
    }
    return record;
}
} // namespace

namespace DsciFile {

QByteArray build(const QList<DsciScreen>& screens, bool longRecords)
{
    QByteArray file(HeaderSize, '\0');
    file.replace(0, 4, QByteArray(Magic, 4));
    file[FormatOffset] = char(longRecords ? LongRecordFormat : ShortRecordFormat);
    // A single byte holds the screen count.
    file[ScreenCountOffset] = char(screens.size());

    QList<QByteArray> records;
    for (const DsciScreen& screen : screens)
        records.append(screenRecord(screen, longRecords));
    // The size table comes before all records; one 74-byte screen gives a file of 315 + 4 + 74 =
    // 393 bytes.
    for (const QByteArray& record : records)
        append32(file, quint32(record.size()));
    for (const QByteArray& record : records)
        file.append(record);
    return file;
}

bool write(const QString& path, const QList<DsciScreen>& screens, bool longRecords)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath())) {
        qCWarning(lcDeviceSim) << "Cannot create the directory of" << path;
        return false;
    }
    // QSaveFile writes to a temporary file and replaces the target only on commit, so on failure
    // any existing file at path is left as it was.
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        qCWarning(lcDeviceSim) << "Cannot write" << path << file.errorString();
        return false;
    }
    file.write(build(screens, longRecords));
    return file.commit();
}

DsciScreen grid(qint16 cols, qint16 rows, qint16 cabinetWidth, qint16 cabinetHeight,
    const std::function<DsciCabinet(int col, int row)>& cardAt)
{
    DsciScreen screen;
    screen.cols = cols;
    screen.rows = rows;
    // Cells are row-major with the column varying fastest; non-empty cells are placed at col *
    // cabinetWidth, row * cabinetHeight (column 2 of width 128 gives x 256), with the output
    // position equal to it, and empty cells are kept as cardAt returned them.
    for (int row = 0; row < rows; ++row) {
        for (int col = 0; col < cols; ++col) {
            DsciCabinet cell = cardAt(col, row);
            if (!cell.empty) {
                cell.x = qint16(col * cabinetWidth);
                cell.y = qint16(row * cabinetHeight);
                cell.outX = cell.x;
                cell.outY = cell.y;
                cell.width = cabinetWidth;
                cell.height = cabinetHeight;
            }
            screen.cells.append(cell);
        }
    }
    return screen;
}

} // namespace DsciFile
