#pragma once

#include <QFont>

// The window's font: Tahoma at 11 pixels. Where the system lacks Tahoma, Wine's copy
// is registered when present; otherwise the default sans font stands in. Needs the
// application object.
QFont FormFont();
