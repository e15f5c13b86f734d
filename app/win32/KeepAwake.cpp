#include "app/win32/KeepAwake.h"

#include <windows.h>

void KeepAwake::Hold(bool hold) {
  if (hold == held_) return;
  // The state holds for the calling thread until it is reset or the thread ends.
  SetThreadExecutionState(hold ? ES_CONTINUOUS | ES_SYSTEM_REQUIRED : ES_CONTINUOUS);
  held_ = hold;
}
