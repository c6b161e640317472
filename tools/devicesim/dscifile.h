#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtGlobal>

#include <functional>

// Writer of "DSCI" screen configuration files, the layout of screens and cabinets that the agent
// reads from a device's data directory (device.scr). Tests and demos describe a layout here and
// put the file where the agent looks for it.

// One grid cell: a cabinet with its receiving card, or an empty cell.
struct DsciCabinet
{
    bool empty = false;
    quint8 port = 0;
    qint16 index = 0; // card index on the port
    qint16 x = 0;
    qint16 y = 0;
    qint16 outX = 0;
    qint16 outY = 0;
    qint16 width = 0;
    qint16 height = 0;
};

struct DsciScreen
{
    quint8 type = 0;
    quint8 virtualMode = 0;
    qint16 x = 0;
    qint16 y = 0;
    qint16 cols = 0;
    qint16 rows = 0;
    QList<DsciCabinet> cells; // row by row, cols × rows of them
};

namespace DsciFile {
// Format bytes: below 235 the cabinet records are 16 bytes long, from 235 on 17.
constexpr quint8 ShortRecordFormat = 200;
constexpr quint8 LongRecordFormat = 240;

QByteArray build(const QList<DsciScreen>& screens, bool longRecords = false);
// Writes the file, creating its directory. False (and a warning) on failure.
bool write(const QString& path, const QList<DsciScreen>& screens, bool longRecords = false);

// A screen of cols × rows cabinets of the given pixel size, placed left to right and top to
// bottom in both the screen and the output; cardAt(col, row) gives each cell's port and index.
DsciScreen grid(qint16 cols, qint16 rows, qint16 cabinetWidth, qint16 cabinetHeight,
    const std::function<DsciCabinet(int col, int row)>& cardAt);
} // namespace DsciFile
