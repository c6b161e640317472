#pragma once

#include <QStringList>

// Trims the entries, drops empty ones, prefixes "wss://" where missing and removes duplicates
// (the first occurrence is kept).
QStringList normaliseServerUrls(const QStringList& urls);
