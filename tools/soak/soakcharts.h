#pragma once

#include <QString>

// Draws the PNG charts of a soak run from its samples.csv (Qt Charts, offscreen): memory.png
// (resident memory), threads_fds.png (threads and open descriptors) and latency.png (per sample
// interval: p50 and p99 of the brightness write and of the "deviceinfo" update). Needs a
// QApplication. Returns false when the CSV cannot be read or Qt Charts is missing.
bool drawSoakCharts(const QString& outDir);
