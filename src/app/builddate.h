#pragma once

#include <QString>

// The compile date in the compiler's date-macro form ("May 13 2025", "Jan  5 2025") as
// YYYY/MM/DD; empty when the text does not have three parts.
QString buildDateFromMacro(const QString& macroDate);
