#pragma once

#include <QIcon>

// The program's icon (window and tray) from the resource collection compiled into this library.
// The collection lives in a static library, so nothing would pull its initialiser into the
// program at link time; this call registers it before the first use.
QIcon appIcon();
