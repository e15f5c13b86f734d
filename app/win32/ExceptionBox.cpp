#include "app/win32/ExceptionBox.h"

#include <windows.h>

std::string MessageOf(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return {};
  }
}

void ShowExceptionBox(const std::string& message) {
  MessageBoxA(nullptr, message.c_str(), "Vela Manager", MB_OK | MB_ICONERROR | MB_TASKMODAL);
}
