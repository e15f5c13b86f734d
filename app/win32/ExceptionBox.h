#pragma once

#include <string>

#include "app/common/Guarded.h"

// The exception box: a modal message box with the message.
void ShowExceptionBox(const std::string& message);
