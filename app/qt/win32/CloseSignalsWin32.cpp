#include "app/qt/CloseSignals.h"

// A Windows window program gets no such signals: logging off or shutting down
// reaches it as a close request through the toolkit.
struct CloseSignals::Watch {};

CloseSignals::CloseSignals() : watch_(std::make_unique<Watch>()) {}

CloseSignals::~CloseSignals() = default;
