#pragma once

#include "app/common/WindowController.h"

// The event handlers the skins raise outside a button press, under the
// components' designer names; each hands the event to the window's
// controller, whatever the toolkit that raised it. A button press goes to
// WindowController::Press with the button's name.
class FormHandlers {
 public:
  virtual ~FormHandlers() = default;

  void FormActivate() { Controller().Start(); }
  // Abort, raised by a signal as by its button.
  void BitBtn6Click() { Controller().Press("BitBtn6"); }
  void Memo1Change() { Controller().LogChanged(); }

 protected:
  virtual WindowController& Controller() = 0;
};
