/*
 * Shows a text in an ownerless error box until it is dismissed.
 */
#include "app/win32/ExceptionBox.h"

#include <windows.h>

void ShowExceptionBox(const std::string& message) {
  MessageBoxA(nullptr, message.c_str(), "Vela Manager", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}
